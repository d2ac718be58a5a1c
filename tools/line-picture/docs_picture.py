#!/usr/bin/python3
"""docs/kavrel-line.svg, the README's picture of KAVREL's line.

    docs_picture.py KAVREL_SIM OUTPUT.svg

Runs `kavrel-sim 1 2400 --trace` (no carrier: KAVREL makes the modem busy)
and draws the trace with line_picture.py. The simulated PC runs on a
virtual clock, so the same program gives the same picture, byte for byte;
`cmake --build build --target line_picture_docs` writes it into docs/.
"""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import line_picture  # noqa: E402

WORDS = ["1", "2400"]
TITLE = "KAVREL 1 2400 with no carrier, on the simulated PC (kavrel-sim 1 2400 --trace)"


def make(sim, output):
    """Runs kavrel-sim and draws its trace into `output`."""
    with tempfile.TemporaryDirectory(prefix="kavrel-line-") as folder:
        trace = os.path.join(folder, "trace.txt")
        subprocess.run([sim] + WORDS + ["--trace=" + trace], stdout=subprocess.DEVNULL,
                       check=True, timeout=30)
        line_picture.render(trace, output, TITLE)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: " + __doc__.strip().splitlines()[2].strip())
    make(sys.argv[1], sys.argv[2])
