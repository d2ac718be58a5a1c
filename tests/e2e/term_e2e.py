#!/usr/bin/python3
"""End-to-end runs of the keyboard service and of TERM.COM in a headless
DOSBox, with keys from redirected standard input (harness.py).

keys: KEYS.COM (tests/keyboard/) reads what waits on standard input: a
file's every byte and then its end; nothing from a character device other
than the console, NUL or COM1 while a caller sends on it (the line is
standard input so after a BBS ran CTTY COM1); and the keys typed at the
console (stored in the BIOS keyboard buffer), Ctrl-C among them, without
waiting when none is typed.

at_ok: TERM.COM against kavrel-modem, as a sysop gives the modem AT&D2
before relying on KAVREL: the keys AT&D2 CR Esc come from a redirected
file all at once, the modem gets the command (and not the Esc), the
screen shows its echo and OK, and COM1 is as it was found afterwards
(PROBE before and after); the same keys from a file without Esc end TERM
at the file's end, and standard input NUL ends it at once.

bytes: TERM.COM shows every byte value that arrives, in order, and its
output redirected to a file keeps them all (Esc from a file ends it once
the line has been quiet).

    term_e2e.py CASE [--keys KEYS.COM] [--com TERM.COM --modem kavrel-modem
                      --probe PROBE.COM] [--keep]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (NullmodemPeer, Session, expect, expect_equal,  # noqa: E402
                     expect_exit_codes_zero, main, modem_session, noted)

READY = b"TERM: Esc ends\r\n"


class Sending(NullmodemPeer):
    """A far end that sends `data` at 960 bytes a second once DTR is up."""

    def __init__(self, data):
        super().__init__(960, limit_s=30)
        self.data = data
        self.sent = 0

    def ready(self):
        return self.dtr()

    def next_bytes(self, n):
        piece = self.data[self.sent:self.sent + n]
        self.sent += len(piece)
        return piece


class Ringing(NullmodemPeer):
    """A caller on COM1 that sends RING CR LF over and over, at 960 bytes a
    second, for whatever reads the line."""

    def __init__(self):
        super().__init__(960, limit_s=30)

    def next_bytes(self, n):
        return (b"RING\r\n" * (n // 6 + 1))[:n]


# Every byte value that could end a file or a line early, then more.
KEY_FILE = b"\x00\x1a\x03\r\n\x1b\xff" + b"AT&D2\r"
# What KEYS S stores at the console: a, Ctrl-C, F1 (00 3B), Esc, CR.
TYPED = b"\x61\x03\x00\x3b\x1b\x0d"


def hex_line(keys, end=b"end"):
    return b"".join(b"%02x " % k for k in keys) + end + b"\r\n"


def case_keys(a, folder):
    expect(a.keys, "--keys KEYS.COM is needed")
    commands = [
        "KEYS < KEYS.TXT > C:\\FILE.TXT",
        "KEYS < NUL > C:\\DEVICE.TXT",
        "KEYS < COM1 > C:\\LINE.TXT",
        # Keys typed while standard input is NUL stay unread in the BIOS
        # buffer; the next run, on the console, reads them.
        "KEYS S < NUL > C:\\NULTYPED.TXT",
        "KEYS > C:\\TYPED.TXT",
        "KEYS > C:\\NONE.TXT",
    ]
    files = {"KEYS.COM": a.keys, "KEYS.TXT": KEY_FILE}
    run = Session(folder, commands, Ringing(), files=files).run()
    expect_equal(run.file("FILE.TXT"), hex_line(KEY_FILE), "keys from a file")
    expect_equal(run.file("DEVICE.TXT"), hex_line(b""), "keys from NUL")
    expect_equal(run.file("LINE.TXT"), hex_line(b""), "keys from COM1, a caller sending")
    expect_equal(run.file("NULTYPED.TXT"), hex_line(b""), "keys typed, standard input NUL")
    expect_equal(run.file("TYPED.TXT"), hex_line(TYPED), "keys typed at the console")
    expect_equal(run.file("NONE.TXT"), hex_line(b""), "no key typed at the console")
    print("keys: a file's %d bytes and its end, none from NUL or COM1, %d typed at the console"
          % (len(KEY_FILE), len(TYPED)))
    return run


def case_at_ok(a, folder):
    expect(a.com and a.modem and a.probe, "--com TERM.COM, --modem and --probe are needed")
    # Then the same keys from a file without Esc, whose end ends TERM, and
    # a standard input that gives no keys (NUL), which ends it at once.
    commands = (["PROBE > C:\\B.TXT"] + noted("TERM 1 2400 0 < C:\\KEYS.TXT", "OUT.TXT") +
                ["PROBE > C:\\A.TXT"] + noted("TERM 1 2400 0 < C:\\NOESC.TXT", "NOESC.OUT") +
                noted("TERM 1 2400 0 < NUL", "NULIN.OUT"))
    files = {"TERM.COM": a.com, "PROBE.COM": a.probe, "KEYS.TXT": b"AT&D2\r\x1b",
             "NOESC.TXT": b"AT&D2\r"}
    run = modem_session(a, folder, files, commands)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), READY + b"AT&D2\r\r\nOK\r\n", "TERM's screen")
    expect_equal(run.file("NOESC.OUT"), READY + b"AT&D2\r\r\nOK\r\n",
                 "TERM's screen, its keys from a file without Esc")
    expect_equal(run.file("NULIN.OUT"), READY, "TERM's screen, its standard input NUL")
    tl = run.timeline
    expect_equal(tl.rx_bytes(), b"AT&D2\rAT&D2\r", "bytes the modem received")
    commands = [e for _, e in tl.modem_events() if e.startswith("command")]
    expect_equal(commands, ["command AT&D2"] * 2, "commands the modem executed")
    expect_equal(run.file("A.TXT"), run.file("B.TXT"), "COM1 after TERM (PROBE lines)")
    expect_equal(tl.final()["DTR"], "0", "DTR after TERM (off, as found)")
    print("TERM: AT&D2 from a file reached the modem, its OK was on the screen; a file "
          "without Esc and NUL ended it")
    return run


def case_bytes(a, folder):
    expect(a.com, "--com TERM.COM is needed")
    every = bytes(range(256))
    commands = noted("TERM 1 9600 0 < C:\\ESC.TXT", "OUT.TXT")
    run = Session(folder, commands, Sending(every),
                  files={"TERM.COM": a.com, "ESC.TXT": b"\x1b"}).run()
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), READY + every, "TERM's screen, redirected to a file")
    print("TERM: all 256 byte values shown in order")
    return run


CASES = {
    "keys": case_keys,
    "at_ok": case_at_ok,
    "bytes": case_bytes,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, options=[
        ("--keys", dict(help="KEYS.COM", path=True)),
        ("--com", dict(help="TERM.COM", path=True)),
        ("--modem", dict(help="kavrel-modem", path=True)),
        ("--probe", dict(help="PROBE.COM", path=True)),
    ]))
