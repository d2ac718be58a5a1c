#!/usr/bin/python3
"""How late may the processor come to the serial port's interrupt before a
received byte is lost?  Measured on the simulated PC with kavrel-sim:
RXTEST takes a seeded stream (64 KiB at 115200 bit/s with RTS/CTS by
default) while something else holds interrupts off for L microseconds
every PERIOD milliseconds (or at random points that far apart on
average). For each controller kind the script searches the longest L with
no byte lost: RXTEST's count and CRC-32 match what the peer sent, and the
controller reported no overrun.

    latency_benchmark.py [--sim build/kavrel-sim] [--kinds 16450,16550a]
                         [--speed 115200] [--count 65536] [--handshake 2]
                         [--pause 1] [--period 10] [--random-seeds 1,2]
                         [--high 4000]

(the defaults shown). Prints one table row per kind: the longest latency
with periodic holds, and with random holds for each seed, in microseconds
(searched up to --high), and that latency in character times. Not a test:
a measurement, run by hand; with a kavrel-sim built without the sanitizers
the default kinds take about a minute, all four kinds
(--kinds 8250,16450,16550,16550a) about two.
"""

import argparse
import re
import subprocess
import sys


def run(args, kind, latency_us, pattern):
    """True when RXTEST took the whole stream unchanged under holds of
    latency_us (0: none)."""
    command = [args.sim, "--program=rxtest", f"--uart=1:{kind}",
               f"--peer={args.speed}:{args.handshake}:{args.count}"]
    if latency_us:
        command.append(f"--latency={latency_us}:{args.period}{pattern}")
    command += ["1", str(args.speed), str(args.handshake), str(args.count), str(args.pause)]
    done = subprocess.run(command, capture_output=True, timeout=3600)
    report = done.stderr.decode(errors="replace")
    peer = re.search(r"peer: (\d+) bytes sent, CRC-32 ([0-9A-F]{8}).*COM1: (\d+) overruns", report)
    if done.returncode not in (0, 3) or not peer:
        sys.exit(f"kavrel-sim failed: {' '.join(command)}\n{report}")
    expected = f"{peer.group(1)} {peer.group(2)}\r\n".encode()
    return done.returncode == 0 and done.stdout == expected and peer.group(3) == "0"


def longest(args, kind, pattern, high_us):
    """The longest latency in microseconds (0 to high_us) with nothing
    lost, by bisection: loss grows with the latency."""
    if not run(args, kind, 0, pattern):
        return None
    good, bad = 0, high_us + 1
    while bad - good > 1:
        middle = (good + bad) // 2
        if run(args, kind, middle, pattern):
            good = middle
        else:
            bad = middle
    return good


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", default="build/kavrel-sim")
    parser.add_argument("--kinds", default="16450,16550a")
    parser.add_argument("--speed", type=int, default=115200)
    parser.add_argument("--count", type=int, default=65536)
    parser.add_argument("--handshake", type=int, default=2)
    parser.add_argument("--pause", type=int, default=1)
    parser.add_argument("--period", default="10", help="milliseconds between holds")
    parser.add_argument("--random-seeds", default="1,2")
    parser.add_argument("--high", type=int, default=4000, help="largest latency tried, us")
    args = parser.parse_args()

    character_us = 10 * 1e6 / args.speed
    patterns = [("every %s ms" % args.period, "")]
    for seed in filter(None, args.random_seeds.split(",")):
        patterns.append((f"random, seed {seed}", f":random:{seed}"))
    print(f"{args.count} bytes at {args.speed} bit/s, handshake {args.handshake}, "
          f"pause {args.pause}; one character {character_us:.1f} us")
    print("| controller | " + " | ".join(name for name, _ in patterns) + " |")
    print("|---|" + "---|" * len(patterns))
    for kind in args.kinds.split(","):
        cells = []
        for _, pattern in patterns:
            us = longest(args, kind, pattern, args.high)
            cells.append("loses bytes without holds" if us is None
                         else f"{us} us ({us / character_us:.1f} characters)")
        print(f"| {kind} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
