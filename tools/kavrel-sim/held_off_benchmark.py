#!/usr/bin/python3
"""How fast does a program on the serial port layer send while something
else holds the processor? Measured on the simulated PC with kavrel-sim:
TXTEST sends a seeded stream (64 KiB at 115200 bit/s with RTS/CTS by
default) to the receiving device on COM1 (--receiver) while something else
holds interrupts off (--latency) for a given time at a given period, for
each controller kind. For each run the script checks that the device got
TXTEST's stream whole (its count and CRC-32 equal TXTEST's "sent" line)
and prints the share of the line rate from the first byte to the last.
On a 16550A the layer fills the transmit FIFO, so the line keeps running
through a hold of up to 1.5 ms; on a 16450 only the holding and shift
registers are queued (174 us).

    held_off_benchmark.py [--sim build/kavrel-sim] [--kinds 16450,16550a]
                          [--speed 115200] [--count 65536]
                          [--held-us 100,200,500] [--every-ms 1,2,3]
                          [--handshake 2]

(the defaults shown). Not a test: a measurement, run by hand; with a
kavrel-sim built without the sanitizers (README, "How late may the
processor be?") the default table takes a few seconds.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_benchmark import txtest  # noqa: E402


def run(args, kind, held_us, every_ms):
    m, printed = txtest(args.sim, kind, f"{args.speed}:{args.handshake}", args.speed,
                        args.handshake, args.count, [f"--latency={held_us}:{every_ms}"])
    exact = (printed[:3] == ["sent", str(args.count), m.group(2)]
             and int(m.group(1)) == args.count and m.group(4) == "0")
    return exact, float(m.group(6))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", default="build/kavrel-sim")
    parser.add_argument("--kinds", default="16450,16550a")
    parser.add_argument("--speed", type=int, default=115200)
    parser.add_argument("--count", type=int, default=65536)
    parser.add_argument("--held-us", default="100,200,500", help="microseconds each hold lasts")
    parser.add_argument("--every-ms", default="1,2,3", help="milliseconds from hold to hold")
    parser.add_argument("--handshake", type=int, default=2, help="TXTEST's and the device's")
    args = parser.parse_args()
    periods = args.every_ms.split(",")

    print(f"TXTEST: {args.count} bytes at {args.speed} bit/s, handshake {args.handshake}, "
          f"interrupts held off; share of the line rate")
    print("| controller | held off | " + " | ".join(f"every {p} ms" for p in periods) + " |")
    print("|---|---|" + "---|" * len(periods))
    for kind in args.kinds.split(","):
        for held in args.held_us.split(","):
            cells = []
            for every in periods:
                exact, rate = run(args, kind, held, every)
                cells.append(f"{rate:.4f}" if exact else f"NOT EXACT ({rate:.4f})")
            print(f"| {kind} | {held} us | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
