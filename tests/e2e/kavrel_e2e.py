#!/usr/bin/python3
"""End-to-end runs of KAVREL.COM in a headless DOSBox against kavrel-modem.

Each case runs one DOSBox session (harness.py) whose COM1 or COM2
is wired to a fresh kavrel-modem; results come back through the files the
DOS commands wrote and the modem's timeline of every byte and line change.

    kavrel_e2e.py CASE --com KAVREL.COM --modem kavrel-modem
                  [--probe PROBE.COM] [--resident RESIDENT.COM]
                  [--sim kavrel-sim] [--keep]
"""

import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CARRIER_MESSAGE, CRLF, OFF_HOOK_SEQUENCE, Peer, Session,  # noqa: E402
                     expect, expect_equal, expect_exit_codes_zero, kavrel, main, modem_session,
                     parse_probe)

GAP_MIN_MS, GAP_MAX_MS = 100, 185
TICK_MS = 54.9          # one BIOS timer tick

# The usage screen, line by line; line 2 is the title, checked separately.
USAGE_LINES = [
    b"",
    None,
    b"Compiled on September 29, 1992",
    b"",
    b"KAVREL will detect if the modem CARRIER signal",
    b"is LOW, and if so will place the moden in the",
    b"'off-hook' or 'busy' state.",
    b"",
    b"Usage:",
    b"KAVREL port speed",
    b"Example: KAVREL 1 38400",
]


def expect_line_untouched(run):
    """Nothing sent, and DTR never raised: the program did not open the port."""
    expect_equal(run.timeline.rx_bytes(), b"", "bytes on the line")
    raised = [ms for ms, line in run.timeline.lines() if line["DTR"]]
    expect(not raised, "DTR was raised at %s ms" % raised)


def probed(a, commands):
    """`commands` between two PROBE runs, into B.TXT before and A.TXT after."""
    expect(a.probe, "--probe PROBE.COM is needed")
    return ["PROBE > C:\\B.TXT"] + commands + ["PROBE > C:\\A.TXT"]


def expect_port_unchanged(run):
    """The two PROBE lines of probed() are the same: registers, the interrupt
    mask and the vector of line 4 as they were."""
    expect_equal(run.file("A.TXT"), run.file("B.TXT"), "COM1 after KAVREL (PROBE lines)")


def check_usage_screen(text, sim_text, what):
    lines = text.split(CRLF)
    expect(text.endswith(CRLF), "%s: the last line has no CR LF: %r" % (what, text))
    lines = lines[:-1]
    expect_equal(len(lines), 11, "%s: number of lines" % what)
    for number, (line, expected) in enumerate(zip(lines, USAGE_LINES), 1):
        if expected is None:
            expect(b"KAVREL" in line, "%s: the title line names no KAVREL: %r" % (what, line))
        else:
            expect_equal(line, expected, "%s: line %d" % (what, number))
    if sim_text is not None:
        expect_equal(text, sim_text, "%s against kavrel-sim's usage screen" % what)


def case_no_carrier(a, folder, com=1, args="1 2400"):
    run = modem_session(a, folder, {"KAVREL.COM": a.com}, kavrel(args, "OUT.TXT"), com=com)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), CARRIER_MESSAGE, "console output")
    tl = run.timeline
    expect_equal(tl.rx_bytes(), OFF_HOOK_SEQUENCE, "bytes the modem received")
    rx = tl.rx()
    gaps = [b[0] - a_[0] for a_, b in zip(rx, rx[1:])]
    bad = [g for g in gaps if not GAP_MIN_MS <= g <= GAP_MAX_MS]
    expect(not bad, "gaps %s ms outside [%d, %d]" % (gaps, GAP_MIN_MS, GAP_MAX_MS))
    # After the first wait every wait starts on a tick edge and lasts whole
    # ticks: three of them are about 165 ms, two only 110 ms, which the
    # bounds above would still let pass.  The median tells them apart.
    median = sorted(gaps)[len(gaps) // 2]
    expect(median >= 2.5 * TICK_MS, "median gap %d ms: shorter than three ticks" % median)
    # DTR was up before the first byte; the port was closed only after the
    # pause that follows the last byte (the frame that drops RTS), with DTR
    # kept on.
    lines = tl.lines()
    before = [l for ms, l in lines if ms <= rx[0][0]]
    expect(before and before[-1]["DTR"] == 1 and before[-1]["RTS"] == 1,
           "DTR and RTS were not up before the first byte")
    after = [(ms, l) for ms, l in lines if ms >= rx[-1][0]]
    expect(after and after[-1][1]["DTR"] == 1 and after[-1][1]["RTS"] == 0,
           "after the run DTR should be on and RTS back off: %s" % after)
    closed_ms = after[-1][0]
    expect(closed_ms - rx[-1][0] >= GAP_MIN_MS,
           "the port was closed %d ms after the last byte, before its pause"
           % (closed_ms - rx[-1][0]))
    commands = [e for _, e in tl.modem_events() if e.startswith("command")]
    expect_equal(commands, ["command AT", "command ATH1"], "commands the modem executed")
    final = tl.final()
    expect_equal(final["hook"], "off-hook", "the modem's hook after the run")
    expect_equal(final["DTR"], "1", "DTR after the run")
    print("gaps between bytes (ms):", gaps)
    return run


def case_com2(a, folder):
    # COM2: base 0x2F8 on interrupt line 3, the modem on DOSBox's serial2.
    return case_no_carrier(a, folder, com=2, args="2 9600")


def case_carrier(a, folder):
    # usedtr:1 keeps DCD on, and DOSBox connects only once it has seen DTR
    # up.  PROBE D raises DTR and waits for that; after KAVREL, PROBE S sends
    # one 'U', which shows that the line was live all the time: the modem
    # must receive that byte and nothing else.
    expect(a.probe, "--probe PROBE.COM is needed")
    commands = ["PROBE D > C:\\B.TXT"] + kavrel("1 2400", "OUT.TXT") + ["PROBE S > C:\\A.TXT"]
    run = modem_session(a, folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, commands,
                        usedtr=True)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), b"", "console output with the carrier present")
    expect(run.timeline.connected(), "DOSBox never connected to the modem")
    expect_equal(run.timeline.rx_bytes(), b"U", "bytes on the line with the carrier present")
    expect_equal(run.timeline.final()["hook"], "on-hook", "the modem's hook")
    # Without the off-hook sequence nothing asks to keep DTR: the port is
    # as it was before.
    expect_port_unchanged(run)
    return run


def sim_usage(a):
    if not a.sim:
        return None
    out = subprocess.run([a.sim], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=30)
    return out.stdout


def case_usage(a, folder):
    commands = kavrel("", "OUT.TXT") + kavrel("1", "ONE.TXT") + kavrel("1\t2400", "TAB.TXT")
    run = modem_session(a, folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe},
                        probed(a, commands))
    expect_exit_codes_zero(run)
    expect_port_unchanged(run)
    expected = sim_usage(a)
    check_usage_screen(run.file("OUT.TXT"), expected, "no words")
    check_usage_screen(run.file("ONE.TXT"), expected, "a single word")
    check_usage_screen(run.file("TAB.TXT"), expected, "two words split by a tab")
    expect_line_untouched(run)
    return run


def case_conversion_error(a, folder):
    commands = (["echo 1 38400%> C:\\ARGS.TXT"] +
                kavrel("1 38400%", "OUT.TXT") + kavrel("70000 2400", "PORT.TXT"))
    run = modem_session(a, folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe},
                        probed(a, commands))
    expect_exit_codes_zero(run)
    expect_port_unchanged(run)
    expect_equal(run.file("ARGS.TXT"), b"1 38400%" + CRLF, "the words as the batch file passes them")
    expect_equal(run.file("OUT.TXT"), b"", "console output of 'KAVREL 1 38400%'")
    expect_equal(run.file("PORT.TXT"), b"", "console output of 'KAVREL 70000 2400'")
    expect_line_untouched(run)
    return run


def case_old_dos(a, folder):
    commands = (["ver set 2 0"] + kavrel("1 2400", "OUT.TXT") +
                ["ver set 2 10"] + kavrel("", "V210.TXT"))
    run = modem_session(a, folder, {"KAVREL.COM": a.com}, commands)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), CRLF + b"Requires DOS 2.10 or later" + CRLF,
                 "output under DOS 2.0")
    check_usage_screen(run.file("V210.TXT"), sim_usage(a), "usage screen under DOS 2.10")
    expect_line_untouched(run)
    return run


def case_dos1(a, folder):
    # DOSBox reports 1.00 from function 30h (a real DOS 1 lacks the function
    # and leaves AL 0): both mean DOS 1, where KAVREL ends at once, silently.
    run = modem_session(a, folder, {"KAVREL.COM": a.com},
                        ["ver set 1 0"] + kavrel("1 2400", "OUT.TXT"))
    expect_equal(run.file("OUT.TXT"), b"", "output under DOS 1")
    expect_line_untouched(run)
    return run


def case_port_restored(a, folder):
    expect(a.probe, "--probe PROBE.COM is needed")
    commands = (["PROBE > C:\\B.TXT"] + kavrel("1 2400", "OUT.TXT") + ["PROBE > C:\\A.TXT"])
    run = modem_session(a, folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, commands)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), CARRIER_MESSAGE, "console output")
    before = parse_probe(run.file("B.TXT"), "before")
    after = parse_probe(run.file("A.TXT"), "after")
    print("before:", run.file("B.TXT").decode().strip())
    print("after: ", run.file("A.TXT").decode().strip())
    mcr_before = int(before["MCR"], 16)
    expect(mcr_before & 0x01 == 0, "DTR was already on before the run: nothing to see")
    expect(before["DLL"] != "30" or before["DLM"] != "00",
           "the divisor was already 2400's: nothing to see")
    for key in ("IER", "LCR", "DLL", "DLM", "VEC"):
        expect_equal(after[key], before[key], "%s after the run" % key)
    expect_equal(int(after["MCR"], 16), mcr_before | 0x01, "MCR after the run (only DTR kept)")
    expect_equal(after["IMR"], before["IMR"], "the interrupt mask (line 4's bit as found)")
    return run


def parse_resident(text, what):
    fields = dict(item.partition("=")[::2] for item in text.decode("ascii", "replace").split())
    expect(set(fields) == {"INTS", "BYTES"}, "%s: not a RESIDENT C line: %r" % (what, text))
    return int(fields["INTS"], 16), int(fields["BYTES"], 16)


def case_resident(a, folder):
    """A resident program owns COM1 (its handler on INT 0Ch, line 4
    unmasked): it still gets the modem's echo after KAVREL 1 2400."""
    expect(a.probe and a.resident, "--probe PROBE.COM and --resident RESIDENT.COM are needed")
    commands = (["RESIDENT", "PROBE S > C:\\P1.TXT", "RESIDENT C > C:\\C1.TXT",
                 "PROBE > C:\\B.TXT"] + kavrel("1 2400", "OUT.TXT") +
                ["PROBE > C:\\A.TXT", "PROBE S > C:\\P2.TXT", "RESIDENT C > C:\\C2.TXT"])
    run = modem_session(a, folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe,
                                    "RESIDENT.COM": a.resident}, commands)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), CARRIER_MESSAGE, "console output")
    ints1, bytes1 = parse_resident(run.file("C1.TXT"), "before KAVREL")
    ints2, bytes2 = parse_resident(run.file("C2.TXT"), "after KAVREL")
    print("before KAVREL:", run.file("C1.TXT").decode().strip())
    print("after KAVREL: ", run.file("C2.TXT").decode().strip())
    print("port before:", run.file("B.TXT").decode().strip())
    print("port after: ", run.file("A.TXT").decode().strip())
    expect(bytes1 >= 1, "the resident handler got no echo before KAVREL ran")
    # PROBE S sends one byte, the modem echoes it: one more interrupt and
    # byte for the resident handler, none of KAVREL's.
    expect(ints2 > ints1 and bytes2 > bytes1,
           "the resident handler got nothing after KAVREL: %d/%d interrupts, %d/%d bytes"
           % (ints1, ints2, bytes1, bytes2))
    before = parse_probe(run.file("B.TXT"), "before")
    after = parse_probe(run.file("A.TXT"), "after")
    for key in ("IER", "LCR", "DLL", "DLM", "IMR", "VEC"):
        expect_equal(after[key], before[key], "%s after the run" % key)
    expect_equal(int(after["MCR"], 16), int(before["MCR"], 16) | 0x01, "MCR after the run")
    return run


class Caller(Peer, threading.Thread):
    """A caller dialling DOSBox's own soft modem (serial1=modem listenport:N):
    once C:\\`marker` exists for each marker in turn, it connects to the
    modem's port and notes whether the connection was closed at once or
    stayed open (ringing) for `patience_s`."""

    def __init__(self, markers, patience_s=1.5, limit_s=30):
        threading.Thread.__init__(self, daemon=True)
        self.markers = markers
        self.patience_s = patience_s
        self.deadline = time.monotonic() + limit_s
        self.calls = []     # (marker, "closed" | "open" | "refused", bytes received)
        self.error = None

    def serial_line(self, port, usedtr):
        return "modem listenport:%d" % port

    def start(self, folder):
        self.cdir = os.path.join(folder, "c")
        with socket.socket() as probe:     # a free loopback port for DOSBox to listen on
            probe.bind(("127.0.0.1", 0))
            self.port = probe.getsockname()[1]
        threading.Thread.start(self)
        return self.port

    def finish(self):
        self.join(max(0.0, self.deadline - time.monotonic()) + 1)

    def describe(self):
        return "caller: calls=%s error=%s" % (self.calls, self.error)

    def run(self):
        try:
            for marker in self.markers:
                while not os.path.exists(os.path.join(self.cdir, marker)):
                    if time.monotonic() > self.deadline:
                        self.error = "no %s" % marker
                        return
                    time.sleep(0.02)
                time.sleep(0.3)
                self.calls.append((marker,) + self.call())
        except Exception as error:  # reported by the case, not lost in a thread
            self.error = "%s: %s" % (type(error).__name__, error)

    def call(self):
        try:
            sock = socket.create_connection(("127.0.0.1", self.port), timeout=2)
        except OSError:
            return "refused", b""
        with sock:
            sock.settimeout(self.patience_s)
            got = b""
            try:
                while True:
                    chunk = sock.recv(256)
                    if not chunk:
                        return "closed", got
                    got += chunk
            except socket.timeout:
                return "open", got
            except ConnectionResetError:
                return "closed", got


def case_dosbox_modem(a, folder):
    """KAVREL against DOSBox's own soft modem: that modem has no off-hook
    state (ATH1 only answers OK), and it turns a caller away only while DTR
    is off.  So while no program has raised DTR a caller is closed at once
    (busy, in effect), and after KAVREL, which leaves DTR on for modems that
    hang up on its loss, a caller's connection stays open and rings
    unanswered.  The manual tells sysops on DOSBox's modem to leave KAVREL
    out."""
    expect(a.probe, "--probe PROBE.COM is needed")
    commands = (["echo > C:\\S1.TXT", "PROBE W > C:\\B.TXT"] + kavrel("1 2400", "OUT.TXT") +
                ["echo > C:\\S2.TXT", "PROBE W > C:\\A.TXT"])
    caller = Caller(["S1.TXT", "S2.TXT"])
    run = Session(folder, commands, caller, files={"KAVREL.COM": a.com, "PROBE.COM": a.probe}).run()
    expect(caller.error is None, "caller: %s" % caller.error)
    expect_exit_codes_zero(run)
    expect_equal(run.file("OUT.TXT"), CARRIER_MESSAGE, "console output (DCD is off)")
    before = parse_probe(run.file("B.TXT"), "before")
    after = parse_probe(run.file("A.TXT"), "after")
    expect_equal(int(before["MCR"], 16) & 0x01, 0, "DTR before KAVREL")
    expect_equal(int(after["MCR"], 16) & 0x01, 1, "DTR after KAVREL")
    expect_equal([(marker, how) for marker, how, _ in caller.calls],
                 [("S1.TXT", "closed"), ("S2.TXT", "open")],
                 "the caller before KAVREL (DTR off) and after it (DTR on)")
    print("DOSBox's modem: a caller with DTR off was closed at once; after KAVREL (DTR on) "
          "the call stayed open, ringing unanswered (%r)" % caller.calls)
    return run


CASES = {
    "no_carrier": case_no_carrier,
    "carrier": case_carrier,
    "com2": case_com2,
    "usage": case_usage,
    "conversion_error": case_conversion_error,
    "old_dos": case_old_dos,
    "dos1": case_dos1,
    "port_restored": case_port_restored,
    "resident": case_resident,
    "dosbox_modem": case_dosbox_modem,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, options=[
        ("--com", dict(required=True, help="KAVREL.COM", path=True)),
        ("--modem", dict(required=True, help="kavrel-modem", path=True)),
        ("--probe", dict(help="PROBE.COM", path=True)),
        ("--resident", dict(help="RESIDENT.COM", path=True)),
        ("--sim", dict(help="kavrel-sim, for the expected usage screen", path=True)),
    ]))
