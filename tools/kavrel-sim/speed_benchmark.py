#!/usr/bin/python3
"""How fast does kavrel-sim run?  RXTEST takes COUNT bytes at 115200 bit/s
with RTS/CTS from the streaming peer, once without a trace and once with
the trace written to a file; the script prints, for each, the simulated
seconds the run covered, the wall seconds it took (the best of --repeat
runs) and their ratio, the simulated seconds per wall second.

    speed_benchmark.py [--sim build/kavrel-sim] [--count 1000000]
                       [--repeat 3] [--trace-file /tmp/kavrel-sim-speed.trace]

(the defaults shown).  The simulated time of a run is the time of the last
line of its trace (the program's exit).  Both runs must end with RXTEST's
count and the peer's CRC-32.  Not a test: a measurement, run by hand, on a
machine that is otherwise idle; with the default count the trace file takes
about 1.5 GB while it lasts, and it is removed at the end.
"""

import argparse
import os
import re
import subprocess
import sys
import time


def run(args, traced):
    """Wall seconds of one run, and its standard output and error."""
    command = [args.sim, "--program=rxtest", f"--peer=115200:2:{args.count}"]
    if traced:
        command.append(f"--trace={args.trace_file}")
    command += ["1", "115200", "2", str(args.count), "0"]
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, timeout=3600)
    wall = time.monotonic() - start
    out = done.stdout.decode(errors="replace")
    err = done.stderr.decode(errors="replace")
    peer = re.search(r"peer: (\d+) bytes sent, CRC-32 ([0-9A-F]{8})", err)
    if done.returncode != 0 or not peer or out.split() != [peer.group(1), peer.group(2)]:
        sys.exit(f"speed_benchmark: the run did not take the stream whole: {out!r} {err!r}")
    return wall


def last_time_s(path):
    """The time of the trace's last line, in seconds."""
    with open(path, "rb") as trace:
        trace.seek(max(0, os.path.getsize(path) - 4096))
        last = trace.read().splitlines()[-1].decode()
    return float(last.split()[0]) / 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", default="build/kavrel-sim")
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--trace-file", default="/tmp/kavrel-sim-speed.trace")
    args = parser.parse_args()
    try:
        traced = min(run(args, True) for _ in range(args.repeat))
        simulated = last_time_s(args.trace_file)
    finally:
        if os.path.exists(args.trace_file):
            os.remove(args.trace_file)
    untraced = min(run(args, False) for _ in range(args.repeat))
    print(f"RXTEST, {args.count} bytes at 115200 bit/s with RTS/CTS: "
          f"{simulated:.1f} simulated seconds")
    print("| run | wall seconds | simulated seconds per wall second |")
    print("|---|---|---|")
    print(f"| without a trace | {untraced:.2f} | {simulated / untraced:.0f} |")
    print(f"| with --trace=FILE | {traced:.2f} | {simulated / traced:.1f} |")


if __name__ == "__main__":
    main()
