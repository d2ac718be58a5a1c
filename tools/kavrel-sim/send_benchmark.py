#!/usr/bin/python3
"""How fast and how obediently does a program on the serial port layer send?
Measured on the simulated PC with kavrel-sim: TXTEST sends a seeded stream
(64 KiB at 115200 bit/s by default) to the receiving device on COM1
(--receiver), for each controller kind and each way of holding it off: no
holds, CTS dropped, XOFF and XON, both, each time for a few milliseconds
after every few thousand bytes, and full duplex with XON/XOFF (the device
sends a stream of its own the same length). For each run the script checks
that the device got TXTEST's stream whole (its count and CRC-32 equal
TXTEST's "sent" line) and TXTEST the device's, and prints the share of the
line rate from the first byte to the last, the holds and the bytes that
started on the line beyond what a hold allows (two; with the 16550A's FIFO,
the 16 it holds).

    send_benchmark.py [--sim build/kavrel-sim] [--kinds 8250,16450,16550a]
                      [--speed 115200] [--count 65536] [--every 4000]
                      [--hold-ms 5] [--seed 1]

(the defaults shown). Not a test: a measurement, run by hand; with a
kavrel-sim built without the sanitizers (README, "How late may the
processor be?") the default table takes about half a minute.
"""

import argparse
import re
import subprocess
import sys

REPORT = re.compile(r"receiver: (\d+) bytes received, CRC-32 ([0-9A-F]{8}); (\d+) holds, "
                    r"(\d+) bytes beyond what a hold allows; first to last byte ([0-9.]+) ms "
                    r"\(([0-9.]+) of the line rate\); (\d+) bytes sent, CRC-32 ([0-9A-F]{8}); "
                    r"COM1: (\d+) overruns")

# (name, TXTEST's handshake, the device's HOLD, whether the device sends too)
RUNS = [("no holds", 0, "none", False),
        ("CTS holds", 2, "cts", False),
        ("XOFF holds", 1, "xoff", False),
        ("both holds", 3, "both", False),
        ("full duplex, XON/XOFF", 1, "none", True)]


def txtest(sim, kind, receiver, speed, handshake, count, more=()):
    """Runs TXTEST on kavrel-sim with the receiving device `receiver` (the
    value of --receiver) and the options `more`; returns the match of the
    device's report and the words TXTEST printed."""
    command = [sim, "--program=txtest", f"--uart=1:{kind}", f"--receiver={receiver}", *more,
               "1", str(speed), str(handshake), str(count)]
    done = subprocess.run(command, capture_output=True, timeout=3600)
    report = done.stderr.decode(errors="replace")
    m = REPORT.search(report)
    if done.returncode != 0 or not m:
        sys.exit(f"kavrel-sim failed: {' '.join(command)}\n{report}")
    return m, done.stdout.decode(errors="replace").split()


def run(args, kind, handshake, hold, duplex):
    send = args.count if duplex else 0
    receiver = (f"{args.speed}:{handshake}:{hold}:{args.every}:{args.hold_ms}:"
                f"{send}:{args.seed}")
    m, printed = txtest(args.sim, kind, receiver, args.speed, handshake, args.count)
    exact = (printed == ["sent", str(args.count), m.group(2), "received", m.group(7), m.group(8)]
             and int(m.group(1)) == args.count and int(m.group(7)) == send
             and m.group(9) == "0")
    return exact, float(m.group(6)), int(m.group(3)), int(m.group(4))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", default="build/kavrel-sim")
    parser.add_argument("--kinds", default="8250,16450,16550a")
    parser.add_argument("--speed", type=int, default=115200)
    parser.add_argument("--count", type=int, default=65536)
    parser.add_argument("--every", type=int, default=4000, help="bytes between holds, average")
    parser.add_argument("--hold-ms", default="5", help="milliseconds each hold lasts")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    print(f"TXTEST: {args.count} bytes at {args.speed} bit/s; holds of {args.hold_ms} ms "
          f"after every {args.every} bytes on average (seed {args.seed})")
    print("| controller | " + " | ".join(name for name, *_ in RUNS) + " |")
    print("|---|" + "---|" * len(RUNS))
    for kind in args.kinds.split(","):
        cells = []
        for _, handshake, hold, duplex in RUNS:
            exact, rate, holds, beyond = run(args, kind, handshake, hold, duplex)
            cell = f"{rate:.4f}" if exact else f"NOT EXACT ({rate:.4f})"
            if hold != "none":
                cell += f", {holds} holds, {beyond} beyond"
            cells.append(cell)
        print(f"| {kind} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
