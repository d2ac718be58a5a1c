#!/usr/bin/python3
"""KAVREL.COM and a critical error while it writes its carrier message, in
a headless DOSBox against kavrel-modem.

DOSBox never calls INT 24h, so CRITERR.COM starts KAVREL and plays DOS's
part: at one byte of the message it calls KAVREL's critical-error handler
with a set of allowed answers and applies the rules of DOS 3.1 and later to
the answer (see tests/programs/criterr/criterr.S).  For every set of allowed answers (Fail,
Retry, Ignore, each with or without the others; Abort is always allowed)
the session runs

    PROBE > Bn.TXT              the port, its interrupt mask and vector
    CRITERR <answers> <byte>    KAVREL with the failing write
    PROBE > An.TXT              ... must be as in Bn.TXT
    KAVREL 1 2400 > Kn.TXT      a second run: message and off-hook sequence

    critical_error_test.py CASE --com KAVREL.COM --modem kavrel-modem
                           --probe PROBE.COM --criterr CRITERR.COM [--keep]

CASE masked: interrupt line 4 is masked before KAVREL runs (DOSBox's
default).  CASE unmasked: CRITERR unmasks it first, and it must be unmasked
again afterwards.

The session is the shared harness's (harness.py).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as e2e  # noqa: E402

FAIL, RETRY, IGNORE = "F", "R", "I"
ANSWER_CODES = {"Ignore": 0, "Retry": 1, "Abort": 2, "Fail": 3}
MESSAGE = e2e.CARRIER_MESSAGE   # 31 bytes with its CR LF

# (allowed answers besides Abort, the failing byte of the message); the
# bytes spread over the message, its CR and its LF.
RUNS = [
    ("", 0),
    (RETRY, 30),
    (FAIL, 5),
    (IGNORE, 12),
    (FAIL + RETRY, 28),
    (FAIL + IGNORE, 20),
    (RETRY + IGNORE, 29),
    (FAIL + RETRY + IGNORE, 14),
]


def expected_answer(allowed):
    """What KAVREL must answer: Fail or Ignore when allowed, so that its own
    finish step restores the port; else Abort, after restoring it."""
    if FAIL in allowed:
        return "Fail"
    if IGNORE in allowed:
        return "Ignore"
    return "Abort"


def parse_report(text, what):
    fields = dict(item.partition("=")[::2] for item in text.decode("ascii", "replace").split())
    e2e.expect(set(fields) == {"ANSWER", "EFFECT", "CALLS", "WRITES", "END"},
               "%s: not a CRITERR line: %r" % (what, text))
    return fields


def check_run(run, n, allowed, byte, unmasked):
    what = "run %d (allowed: Abort%s, failing byte %d)" % (
        n, "".join(", " + {"F": "Fail", "R": "Retry", "I": "Ignore"}[c] for c in allowed), byte)
    out = run.file("C%d.TXT" % n)
    e2e.expect(out.startswith(MESSAGE[:byte]),
               "%s: KAVREL's output before the failing byte: %r" % (what, out))
    report = parse_report(out[byte:], what)
    print("%s: %s" % (what, out[byte:].decode().strip()))
    before = e2e.parse_probe(run.file("B%d.TXT" % n), what + ", before")
    after = e2e.parse_probe(run.file("A%d.TXT" % n), what + ", after")
    if unmasked:    # CRITERR unmasked line 4 before KAVREL ran
        before["IMR"] = "%02X" % (int(before["IMR"], 16) & ~0x10)
    for key in ("VEC", "IMR", "IER", "MCR", "LCR", "DLL", "DLM"):
        e2e.expect_equal(after[key], before[key], "%s: %s after KAVREL" % (what, key))

    answer = expected_answer(allowed)
    e2e.expect_equal(int(report["ANSWER"], 16), ANSWER_CODES[answer],
                     "%s: the handler's answer (%s expected)" % (what, answer))
    e2e.expect_equal(report["EFFECT"], report["ANSWER"], "%s: the answer as DOS took it" % what)
    e2e.expect_equal(report["CALLS"], "01", "%s: calls of the handler" % what)
    # No byte is written after the one that failed.
    e2e.expect_equal(int(report["WRITES"], 16), byte + 1, "%s: KAVREL's writes" % what)
    e2e.expect_equal(report["END"], "0000", "%s: KAVREL's return code" % what)

    # The second run works: the whole message, and afterwards the port as
    # a normal run leaves it (only DTR kept on).
    e2e.expect_equal(run.file("K%d.TXT" % n), MESSAGE, "%s: the second run's output" % what)
    if n + 1 < len(RUNS):
        following = e2e.parse_probe(run.file("B%d.TXT" % (n + 1)), what + ", second run")
        e2e.expect_equal(int(following["MCR"], 16), int(after["MCR"], 16) | 0x01,
                         "%s: MCR after the second run (only DTR kept)" % what)
        for key in ("VEC", "IER", "LCR", "DLL", "DLM"):
            e2e.expect_equal(following[key], after[key],
                             "%s: %s after the second run" % (what, key))


def case(a, folder, unmasked):
    commands = []
    for n, (allowed, byte) in enumerate(RUNS):
        commands += ["PROBE > C:\\B%d.TXT" % n,
                     "CRITERR %s%s %d > C:\\C%d.TXT" % ("U" if unmasked else "", allowed or "-",
                                                       byte, n),
                     "PROBE > C:\\A%d.TXT" % n,
                     "KAVREL 1 2400 > C:\\K%d.TXT" % n]
    files = {"KAVREL.COM": a.com, "PROBE.COM": a.probe, "CRITERR.COM": a.criterr}
    run = e2e.modem_session(a, folder, files, commands)
    for n, (allowed, byte) in enumerate(RUNS):
        check_run(run, n, allowed, byte, unmasked)
    # Only the second runs sent the off-hook sequence.
    e2e.expect_equal(run.timeline.rx_bytes(), e2e.OFF_HOOK_SEQUENCE * len(RUNS),
                     "bytes the modem received")
    return run


CASES = {
    "masked": lambda a, folder: case(a, folder, unmasked=False),
    "unmasked": lambda a, folder: case(a, folder, unmasked=True),
}


if __name__ == "__main__":
    sys.exit(e2e.main(__doc__, CASES, options=[
        ("--com", dict(required=True, help="KAVREL.COM", path=True)),
        ("--modem", dict(required=True, help="kavrel-modem", path=True)),
        ("--probe", dict(required=True, help="PROBE.COM", path=True)),
        ("--criterr", dict(required=True, help="CRITERR.COM", path=True)),
    ]))
