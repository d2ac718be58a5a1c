#!/usr/bin/python3
"""line-picture under arguments and inputs of every kind: no crash, no
traceback, no hang.

    line_picture_fuzz_test.py [--seed N] [--count N]

A table of the cases the tool must refuse or draw (bad numbers, names
without a format, dollar signs, control characters), then COUNT seeded
random ones: trace and timeline lines made of the kinds both inputs have
with random arguments and times (huge, negative, nan, inf, junk), the
excerpts of real runs with words replaced, lines dropped or moved, junk
bytes; with random output names and titles. Each case runs line-picture's
main() in this process under a time limit; it must end with status 0 (a
picture written, nothing said), 1 (one line, `line-picture: ...`, no
picture) or 2 (a usage error).
"""

import argparse
import contextlib
import io
import os
import random
import signal
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import line_picture_test as fixtures  # noqa: E402
from line_picture_test import line_picture  # noqa: E402

OPTIONS = None
CASE_SECONDS = 5.0  # a case still running then hangs
TOTAL_SECONDS = 10.0

TIMES = ["0", "0.0", "1.6", "5.7", "1647.9", "1e308", "1e13", "-1e308", "-5", "-0.0", "inf",
         "-inf", "nan", "NaN", "1_0", "0x10", "", "1e999", "9" * 400, "\x00", "\u00b2", "1.",
         ".5", "+3", "1e-320"]
KINDS = sorted(line_picture.TRACE_KINDS | line_picture.TIMELINE_KINDS) + [
    "tx", "rx", "modem", "overrun", "held-off", "break", "resident", "", "TX", "\x00"]
MODEM = ["dtr on", "off-hook", "on-hook", "carrier on", "carrier off", "command", "command AT",
         "command AT$", "command $x^$", "result OK", "result", "result \\frac{$}", "junk"]
WORDS = ["41", "0d", "ff", "100", "-1", "zz", "3fc", "3fe", "3f8", "0b", "11", "b9", "DTR=1",
         "RTS=0", "DCD=1", "DTR=x", "RTS=", "=", "(to", "DOSBox)", "hook=off-hook",
         "hook=on-hook", "hook=", "hook=$", "gap=4", "A", "$", "\t", "\x7f", "\u2192"]
OUTPUTS = ["line.svg", "line.svg", "line.svg", "line.SVG", "line.png", "line.pdf", "line",
           "line.", ".svg", "line.xyz", "line.pgf", "missing/line.svg", "line.svg/", ""]
TITLES = [None, None, "", "$", "$x$", "$x^$", "\\frac{$}", "a\tb\x00c", "\u4e2d\u6587 \U0001f600",
          "x" * 5000, "--title", "-"]


def random_line(rng, now):
    """One line of a trace or timeline, true to the format or not."""
    ms = rng.choice(TIMES) if rng.random() < 0.15 else "%.1f" % now
    kind = rng.choice(KINDS)
    if kind == "modem":
        rest = rng.choice(MODEM)
    elif kind in ("in", "out"):
        rest = "%s %s" % (rng.choice(WORDS), rng.choice(WORDS))
    else:
        rest = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4)))
    return " ".join(w for w in (ms, kind, rest) if w) if rng.random() < 0.95 else ms


def mutated(rng, text):
    """A real excerpt with a few words replaced, lines dropped, moved or
    repeated."""
    lines = text.splitlines()
    for _ in range(rng.randrange(1, 4)):
        i = rng.randrange(len(lines))
        op = rng.randrange(4)
        if op == 0:
            words = lines[i].split(" ")
            words[rng.randrange(len(words))] = rng.choice(TIMES + WORDS + KINDS)
            lines[i] = " ".join(words)
        elif op == 1 and len(lines) > 1:
            del lines[i]
        elif op == 2:
            lines.insert(rng.randrange(len(lines) + 1), lines[i])
        else:
            lines[i] = lines[i][:rng.randrange(len(lines[i]) + 1)]
    return "\n".join(lines) + ("\n" if rng.random() < 0.8 else "")


def random_input(rng):
    """Bytes of an input file."""
    kind = rng.randrange(5)
    if kind == 0:
        head = ["# kavrel-modem timeline: milliseconds since DOSBox connected"] \
            if rng.random() < 0.5 else []
        now, lines = 0.0, head
        for _ in range(rng.randrange(1, 40)):
            now += rng.choice([0, 0.1, 4, 165, 1e6])
            lines.append(random_line(rng, now))
        return ("\n".join(lines) + "\n").encode("utf-8")
    if kind in (1, 2):
        return mutated(rng, rng.choice([fixtures.TRACE_NO_CARRIER, fixtures.TIMELINE_DEMO,
                                        fixtures.TIMELINE_DOLLARS,
                                        fixtures.TRACE_CARRIER_LOOPBACK])).encode("utf-8")
    if kind == 3:
        return bytes(rng.randrange(256) for _ in range(rng.randrange(300)))
    # A real excerpt with junk bytes in it.
    text = bytearray(rng.choice([fixtures.TRACE_NO_CARRIER, fixtures.TIMELINE_DEMO]).encode())
    for _ in range(rng.randrange(1, 6)):
        text[rng.randrange(len(text))] = rng.randrange(256)
    return bytes(text)


def random_argv(rng, folder, input_path):
    # Mostly a good name, so that the input is read and drawn.
    output = "line.svg" if rng.random() < 0.8 else rng.choice(OUTPUTS)
    argv = [input_path, os.path.join(folder, output) if output else ""]
    title = rng.choice(TITLES)
    if title is not None:
        argv += ["--title", title]
    r = rng.random()
    if r < 0.04:
        argv = argv[:1]
    elif r < 0.08:
        argv.append("--bogus")
    elif r < 0.1:
        argv.append("--title")
    elif r < 0.12:
        argv = [folder] + argv[1:]  # a folder as input
    elif r < 0.14:
        argv[1] = input_path  # the input as output
    return argv


def table(folder):
    """(name, input bytes, argv after the input's path) of the cases the
    tool is known to meet."""
    svg = os.path.join(folder, "line.svg")
    cases = []
    for word, _ in fixtures.BAD_TIMES:
        for number, line in fixtures.TIME_LINES:
            cases.append(("time %s, line %d" % (word, number),
                          fixtures.with_line(fixtures.TRACE_NO_CARRIER, number, line % word),
                          [svg]))
    for text, _, says in fixtures.BAD_VALUES:
        cases.append((says, text, [svg]))
    for output in sorted(set(OUTPUTS)):
        cases.append(("output %r" % output, fixtures.TRACE_NO_CARRIER,
                      [os.path.join(folder, output) if output else ""]))
    for title in ("$x^$", "\\frac{$}", "a\tb\x00c", "\u4e2d\u6587 \U0001f600", "x" * 5000):
        cases.append(("title %r" % (title or "")[:20], fixtures.TIMELINE_DOLLARS,
                      [svg] + (["--title", title] if title is not None else [])))
    cases += [("empty input", "", [svg]), ("only comments", "# a\n#\n", [svg]),
              ("no line ends", "0 in 3fa 01", [svg]),
              ("CR LF line ends", fixtures.TRACE_NO_CARRIER.replace("\n", "\r\n"), [svg]),
              ("a long comment", "# " + "x" * 200000 + "\n" + fixtures.TIMELINE_DEMO, [svg]),
              ("times going back", "5 in 3fa 01\n3 tx 41\n1 exit 0\n", [svg]),
              ("every DTR change 0.1 ms apart", "# kavrel-modem timeline\n" + "".join(
                  "%.1f line DTR=%d RTS=1 BRK=0\n" % (i / 10, i % 2) for i in range(20000))
               + "2000 closed\n", [svg])]
    return [(name, text.encode("utf-8") if isinstance(text, str) else text, rest)
            for name, text, rest in cases]


class Hang(Exception):
    pass


def run_case(argv):
    """(status, stdout, stderr) of main(argv) in this process, within
    CASE_SECONDS; an exception other than SystemExit escapes."""
    def alarm(*_):
        raise Hang("still running after %.0f s" % CASE_SECONDS)

    out, err = io.StringIO(), io.StringIO()
    previous = signal.signal(signal.SIGALRM, alarm)
    signal.setitimer(signal.ITIMER_REAL, CASE_SECONDS)
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = line_picture.main(argv)
            except SystemExit as e:
                status = e.code
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return status, out.getvalue(), err.getvalue()


class FuzzTest(unittest.TestCase):
    def check(self, folder, name, data, rest):
        input_path = os.path.join(folder, "input.txt")
        with open(input_path, "wb") as f:
            f.write(data)
        argv = [input_path] + rest
        with self.subTest(name, argv=argv[1:], input=data[:200]):
            status, out, err = run_case(argv)
            left = sorted(set(os.listdir(folder)) - {"input.txt"})
            output = argv[1] if len(argv) > 1 else ""
            if status == 0 and "-h" not in argv:
                self.assertEqual((out, err), ("", ""))
                self.assertTrue(os.path.isfile(output) and os.path.getsize(output) > 0, left)
            elif status == 1:
                self.assertEqual(out, "")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("line-picture: "), err)
                self.assertEqual(left, [], "a refused case left a picture")
                with open(input_path, "rb") as f:
                    self.assertEqual(f.read(), data, "the input was changed")
            else:
                self.assertEqual(status, 2, err)
                self.assertIn("usage: line-picture", err)
                self.assertTrue(err.splitlines()[-1].startswith("line-picture: error: "), err)
            for name_left in left:
                path = os.path.join(folder, name_left)
                if os.path.isdir(path):
                    os.rmdir(path)
                else:
                    os.remove(path)

    def test_the_table_and_random_cases(self):
        began = time.monotonic()
        rng = random.Random(OPTIONS.seed)
        with tempfile.TemporaryDirectory(prefix="line-picture-fuzz-") as folder:
            cases = table(folder)
            for i in range(OPTIONS.count):
                data = random_input(rng)
                argv = random_argv(rng, folder, os.path.join(folder, "input.txt"))
                cases.append(("seed %d, case %d" % (OPTIONS.seed, i), data, argv[1:]))
            for name, data, rest in cases:
                self.check(folder, name, data, rest)
        seconds = time.monotonic() - began
        print("%d cases in %.1f s" % (len(cases), seconds), file=sys.stderr)
        self.assertLess(seconds, TOTAL_SECONDS)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=21)
    parser.add_argument("--count", type=int, default=30)
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
