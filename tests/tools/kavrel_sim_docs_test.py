#!/usr/bin/python3
"""kavrel-sim's options are described once, in docs/KAVREL-SIM.md: every
option `kavrel-sim --help` lists (from the table the parser reads) has its
entry there, and every program the help names is one --program takes.

    kavrel_sim_docs_test.py KAVREL_SIM DOCS_PAGE
"""

import re
import subprocess
import sys


def main():
    sim, page = sys.argv[1], sys.argv[2]
    usage = subprocess.run([sim, "--help"], capture_output=True, check=True, timeout=30).stdout
    usage = usage.decode()
    with open(page, encoding="utf-8") as f:
        docs = f.read()
    options = re.findall(r"^  (-[-a-z]+)", usage, re.MULTILINE)
    failures = [f"{name} is not described in {page}" for name in options
                if name != "-h" and f"`{name}" not in docs]
    programs = re.search(r"Programs \(--program=NAME\): (.*)\.", usage).group(1)
    for name in re.split(r", | or ", programs):
        run = subprocess.run([sim, f"--program={name}", "--time-limit=0.1"],
                             capture_output=True, timeout=30)
        if run.returncode == 2:
            failures.append(f"--program={name} is refused: {run.stderr!r}")
    if not usage.rstrip().endswith("docs/KAVREL-SIM.md") or len(options) < 20:
        failures.append(f"--help does not list the options and point to the page: {usage!r}")
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print(f"ok: {len(options)} options described, programs {programs}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
