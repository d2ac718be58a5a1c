#!/usr/bin/python3
"""End-to-end runs of KAVREL.COM in a headless DOSBox against kavrel-modem.

Each run gets its own temporary folder (mounted as C:) and its own loopback
port: kavrel-modem is started first with --port 0 and tells the port it
got, DOSBox then connects to it as its COM1 or COM2 (nullmodem,
transparent:0). The DOS commands of a run go into C:\\RUN.BAT. Results come
back through files: what the DOS programs wrote to redirected output files,
the exit codes noted in RC.TXT, and the modem's timeline of every byte and
line change. DOSBox's own exit status says nothing.

    kavrel_e2e.py CASE --com KAVREL.COM --modem kavrel-modem
                  [--probe PROBE.COM] [--resident RESIDENT.COM]
                  [--sim kavrel-sim] [--keep]
    kavrel_e2e.py demo --com KAVREL.COM --modem kavrel-modem [--speed 2400]

Every process this script starts is bounded by its own time limit (DOSBox
runs under timeout(1), the modem has --timeout) and is ended by this script
on every path, so a killed test leaves nothing running for long.

Standard library only.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DOSBOX_LIMIT_S = 40     # hard limit of one DOSBox session
MODEM_LIMIT_S = 45      # the modem's own limit, a little longer

CRLF = b"\r\n"
OFF_HOOK_SEQUENCE = b"AT\r\nATH1\r\n"
CARRIER_MESSAGE = b"No Carrier... Make modem busy\r\n"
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

CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles=fixed 3000
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
{serial}
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
"""


class Failure(Exception):
    pass


class Timeline:
    """The modem's timeline: (ms, kind, rest) for every event line."""

    def __init__(self, text):
        self.text = text
        self.events = []
        for line in text.splitlines():
            if not line or line.startswith("#"):
                continue
            parts = line.split(" ", 2)
            ms = int(parts[0])
            kind = parts[1] if len(parts) > 1 else ""
            rest = parts[2] if len(parts) > 2 else ""
            self.events.append((ms, kind, rest))

    def rx(self):
        """(ms, byte) for every data byte the computer sent."""
        return [(ms, int(rest.split()[0], 16)) for ms, kind, rest in self.events if kind == "rx"]

    def rx_bytes(self):
        return bytes(b for _, b in self.rx())

    def lines(self):
        """(ms, {'DTR':.., 'RTS':.., 'BRK':..}) for every control frame from DOSBox."""
        out = []
        for ms, kind, rest in self.events:
            if kind == "line" and rest.startswith("DTR="):
                out.append((ms, dict((k, int(v)) for k, v in (f.split("=") for f in rest.split()))))
        return out

    def modem_events(self):
        return [(ms, rest) for ms, kind, rest in self.events if kind == "modem"]

    def final(self):
        for ms, kind, rest in self.events:
            if kind == "final":
                return dict(f.split("=") for f in rest.split())
        raise Failure("the timeline has no final line")

    def connected(self):
        return any(kind == "connect" for _, kind, _ in self.events)


class Run:
    """What one DOSBox session left behind."""

    def __init__(self, folder, timeline, modem_out, dosbox_log, seconds):
        self.folder = folder
        self.timeline = timeline
        self.modem_out = modem_out
        self.dosbox_log = dosbox_log
        self.seconds = seconds

    def file(self, name):
        path = os.path.join(self.folder, "c", name)
        if not os.path.exists(path):
            raise Failure("DOSBox left no %s" % name)
        with open(path, "rb") as f:
            return f.read()

def describe_folder(folder):
    """The modem's timeline, DOSBox's last lines and the output files."""
    out = []
    for name, title, tail in (("timeline.txt", "modem timeline", None),
                              ("modem.txt", "modem output", None),
                              ("dosbox.txt", "DOSBox log (tail)", 15)):
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        out.append("---- %s ----" % title)
        out += lines[-tail:] if tail else lines
    cdir = os.path.join(folder, "c")
    if os.path.isdir(cdir):
        for name in sorted(os.listdir(cdir)):
            if name.upper().endswith(".TXT"):
                with open(os.path.join(cdir, name), "rb") as f:
                    out.append("---- C:\\%s ---- %r" % (name, f.read()))
    return "\n".join(out)


def run_in_folder(label, prefix, keep, body, announce=True):
    """Runs body(folder) in a new temporary folder and prints "LABEL: passed
    (N s)" (unless `announce` is off; body's result has .seconds) or "LABEL:
    FAILED: why" with what the folder holds.  The folder is removed unless
    `keep` is set or the run failed.  Returns whether it passed."""
    folder = tempfile.mkdtemp(prefix=prefix)
    ok = False
    try:
        result = body(folder)
        ok = True
        if announce:
            print("%s: passed (%.1f s)" % (label, result.seconds))
    except Failure as failure:
        print("%s: FAILED: %s" % (label, failure))
        print(describe_folder(folder))
    finally:
        if keep or not ok:
            print("run folder kept: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    sys.stdout.flush()
    return ok


def stop(proc, grace_s):
    """Ends a process this script started (and its process group)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace_s)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def launch_dosbox(folder, cdir, conf, limit_s):
    """Runs a headless DOSBox on `conf`, with C: on `cdir` and RUN.BAT as its
    program, for at most `limit_s` seconds; its output goes to dosbox.txt in
    `folder`.  Returns its exit status (124: the time limit ended it)."""
    argv = ["timeout", "-k", "3", str(limit_s), "dosbox", "-conf", conf,
            "-c", "mount c " + cdir, "-c", "c:", "-c", "call RUN.BAT", "-c", "exit"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    proc = None
    try:
        with open(os.path.join(folder, "dosbox.txt"), "wb") as log:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env,
                                    cwd=folder, start_new_session=True)
            try:
                proc.wait(limit_s + 5)
            except subprocess.TimeoutExpired:
                raise Failure("DOSBox did not end")
        return proc.returncode
    finally:
        stop(proc, 2)


def run_dosbox(folder, files, commands, modem, usedtr=False, com=1):
    """Runs one DOSBox session in `folder` with COM`com` (1 or 2) on a fresh
    kavrel-modem and the other of the two disabled.

    `files` maps 8.3 names in C: to host paths to copy there; `commands` are
    the DOS commands, run in order, after which DOSBox exits."""
    cdir = os.path.join(folder, "c")
    os.makedirs(cdir)
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(cdir, name))
    port_file = os.path.join(folder, "port")
    timeline_file = os.path.join(folder, "timeline.txt")
    modem_log = os.path.join(folder, "modem.txt")
    dosbox_log = os.path.join(folder, "dosbox.txt")

    modem_proc = None
    started = time.monotonic()
    try:
        with open(modem_log, "wb") as log:
            modem_proc = subprocess.Popen(
                [modem, "--port", "0", "--port-file", port_file,
                 "--timeline", timeline_file, "--timeout", str(MODEM_LIMIT_S)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        limit = time.monotonic() + 10
        while not os.path.exists(port_file):
            if modem_proc.poll() is not None:
                raise Failure("kavrel-modem ended at start: " + open(modem_log).read())
            if time.monotonic() > limit:
                raise Failure("kavrel-modem did not start listening")
            time.sleep(0.01)
        port = int(open(port_file).read())

        conf = os.path.join(folder, "dosbox.conf")
        with open(conf, "w") as f:
            line = "nullmodem server:127.0.0.1 port:%d transparent:0%s" % (
                port, " usedtr:1" if usedtr else "")
            f.write(CONF.format(serial="serial1=%s\nserial2=%s" % (
                (line, "disabled") if com == 1 else ("disabled", line))))
        # The commands go into a batch file: DOSBox takes only a few -c
        # commands, and a batch file keeps tabs and quotes as they are.
        with open(os.path.join(cdir, "RUN.BAT"), "wb") as f:
            # '%' is the batch variable sign: written as '%%' it reaches the
            # program as one '%'.
            f.write(b"@echo off\r\n" + b"".join(c.replace("%", "%%").encode("ascii") + CRLF
                                                 for c in commands))
        launch_dosbox(folder, cdir, conf, DOSBOX_LIMIT_S)
        # DOSBox closed the connection when it ended, and the modem with it;
        # when DOSBox never connected (usedtr:1 and DTR barely raised), the
        # modem waits for nobody, so end it here.
        try:
            modem_proc.wait(1)
        except subprocess.TimeoutExpired:
            stop(modem_proc, 3)
        seconds = time.monotonic() - started
    finally:
        stop(modem_proc, 2)

    with open(timeline_file) as f:
        timeline = Timeline(f.read())
    with open(modem_log, errors="replace") as f:
        modem_out = f.read()
    with open(dosbox_log, errors="replace") as f:
        log_text = f.read()
    if "Serial%d" % com not in log_text and not usedtr:
        raise Failure("DOSBox did not set up its COM%d:\n%s" % (com, log_text))
    return Run(folder, timeline, modem_out, log_text, seconds)


# ---- checks -----------------------------------------------------------------

def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))


def expect_exit_code_zero(run):
    """Every KAVREL run of the session noted exit code 0 in RC.TXT."""
    codes = run.file("RC.TXT").split()
    expect(codes and all(code.startswith(b"0") for code in codes),
           "exit codes noted by the DOS session: %r" % codes)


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


def kavrel(args, out):
    """DOS commands that run KAVREL with `args` into `out` and note its exit
    code, 0 or not 0, as a word in RC.TXT (DOSBox's shell opens a redirect
    even when the IF does not run its command, so both cases write)."""
    line = "KAVREL" + (" " + args if args else "") + " > C:\\" + out
    return [line,
            "if errorlevel 1 echo not0:%s >> C:\\RC.TXT" % out,
            "if not errorlevel 1 echo 0:%s >> C:\\RC.TXT" % out]


def case_no_carrier(a, folder, com=1, args="1 2400"):
    run = run_dosbox(folder, {"KAVREL.COM": a.com}, kavrel(args, "OUT.TXT"), a.modem, com=com)
    expect_exit_code_zero(run)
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
    run = run_dosbox(folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, commands,
                     a.modem, usedtr=True)
    expect_exit_code_zero(run)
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
    run = run_dosbox(folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, probed(a, commands),
                     a.modem)
    expect_exit_code_zero(run)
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
    run = run_dosbox(folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, probed(a, commands),
                     a.modem)
    expect_exit_code_zero(run)
    expect_port_unchanged(run)
    expect_equal(run.file("ARGS.TXT"), b"1 38400%" + CRLF, "the words as the batch file passes them")
    expect_equal(run.file("OUT.TXT"), b"", "console output of 'KAVREL 1 38400%'")
    expect_equal(run.file("PORT.TXT"), b"", "console output of 'KAVREL 70000 2400'")
    expect_line_untouched(run)
    return run


def case_old_dos(a, folder):
    commands = (["ver set 2 0"] + kavrel("1 2400", "OUT.TXT") +
                ["ver set 2 10"] + kavrel("", "V210.TXT"))
    run = run_dosbox(folder, {"KAVREL.COM": a.com}, commands, a.modem)
    expect_exit_code_zero(run)
    expect_equal(run.file("OUT.TXT"), CRLF + b"Requires DOS 2.10 or later" + CRLF,
                 "output under DOS 2.0")
    check_usage_screen(run.file("V210.TXT"), sim_usage(a), "usage screen under DOS 2.10")
    expect_line_untouched(run)
    return run


def case_dos1(a, folder):
    # DOSBox reports 1.00 from function 30h (a real DOS 1 lacks the function
    # and leaves AL 0): both mean DOS 1, where KAVREL ends at once, silently.
    run = run_dosbox(folder, {"KAVREL.COM": a.com}, ["ver set 1 0"] + kavrel("1 2400", "OUT.TXT"),
                     a.modem)
    expect_equal(run.file("OUT.TXT"), b"", "output under DOS 1")
    expect_line_untouched(run)
    return run


def parse_probe(text, what):
    fields = {}
    for item in text.decode("ascii", "replace").split():
        key, _, value = item.partition("=")
        fields[key] = value
    expect(set(fields) == {"IER", "LCR", "DLL", "DLM", "MCR", "IMR", "VEC"},
           "%s: not a probe line: %r" % (what, text))
    return fields


def case_port_restored(a, folder):
    expect(a.probe, "--probe PROBE.COM is needed")
    commands = (["PROBE > C:\\B.TXT"] + kavrel("1 2400", "OUT.TXT") + ["PROBE > C:\\A.TXT"])
    run = run_dosbox(folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe}, commands, a.modem)
    expect_exit_code_zero(run)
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
    run = run_dosbox(folder, {"KAVREL.COM": a.com, "PROBE.COM": a.probe,
                              "RESIDENT.COM": a.resident}, commands, a.modem)
    expect_exit_code_zero(run)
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


def demo(a, folder):
    """Runs KAVREL against the virtual modem and shows what happened."""
    args = "1 %s" % a.speed
    print("Running 'KAVREL %s' in DOSBox; COM1 is wired to kavrel-modem ..." % args)
    run = run_dosbox(folder, {"KAVREL.COM": a.com}, kavrel(args, "OUT.TXT"), a.modem)
    out = run.file("OUT.TXT")
    print()
    print("KAVREL printed (%d bytes):" % len(out))
    for line in out.split(CRLF)[:-1] if out.endswith(CRLF) else out.split(CRLF):
        print("  | " + line.decode("ascii", "replace"))
    print("  exit code: %s" % run.file("RC.TXT").split()[0].decode().split(":")[0])
    print()
    print("The serial line, as the modem saw it (ms since DOSBox connected):")
    names = {0x0D: "CR", 0x0A: "LF"}
    last = None
    state = {"DTR": 0, "RTS": 0}
    for ms, kind, rest in run.timeline.events:
        if kind == "rx":
            b = int(rest.split()[0], 16)
            shown = names.get(b, chr(b) if 0x20 < b < 0x7F else ".")
            pause = "" if last is None else "   (+%d ms)" % (ms - last)
            print("  %6d  byte 0x%02X %-3s%s" % (ms, b, shown, pause))
            last = ms
        elif kind == "line" and rest.startswith("DTR="):
            new = dict((k, int(v)) for k, v in (f.split("=") for f in rest.split()))
            changes = ["%s %s" % (k, "on" if new[k] else "off")
                       for k in ("DTR", "RTS") if new[k] != state[k]]
            if changes:
                print("  %6d  line   %s" % (ms, ", ".join(changes)))
            state.update(new)
        elif kind == "modem" and not rest.startswith("dtr"):
            print("  %6d  modem  %s" % (ms, rest))
        elif kind in ("connect", "closed", "timeout"):
            print("  %6d  %s %s" % (ms, {"connect": "DOSBox connected",
                                         "closed": "DOSBox ended (connection closed)",
                                         "timeout": "time limit reached"}[kind],
                                  rest if kind != "connect" else ""))
    rx = run.timeline.rx()
    lines = run.timeline.lines()
    if rx and lines and lines[-1][0] >= rx[-1][0]:
        print("  The port was closed %d ms after the last byte (its pause), RTS back off;"
              % (lines[-1][0] - rx[-1][0]))
        print("  DTR %s, so a modem set to &D2 %s." %
              (("stays on", "stays off-hook and callers get busy") if lines[-1][1]["DTR"]
               else ("is off", "hangs up again")))
    print()
    summary = [l for l in run.modem_out.splitlines() if not l.startswith("kavrel-modem:")]
    print("\n".join(summary))
    print("(the whole DOSBox session took %.1f s)" % run.seconds)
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
    "demo": demo,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--com", required=True, help="KAVREL.COM")
    p.add_argument("--modem", required=True, help="kavrel-modem")
    p.add_argument("--probe", help="PROBE.COM")
    p.add_argument("--resident", help="RESIDENT.COM")
    p.add_argument("--sim", help="kavrel-sim, for the expected usage screen")
    p.add_argument("--speed", default="2400", help="demo: the speed word")
    p.add_argument("--keep", action="store_true", help="keep the run's folder")
    a = p.parse_args()
    for path in [a.com, a.modem] + [x for x in (a.probe, a.sim, a.resident) if x]:
        if not os.path.exists(path):
            print("missing: %s (build it first: cmake --build build)" % path, file=sys.stderr)
            return 1
    if shutil.which("dosbox") is None:
        print("dosbox is not installed: apt-get install -y dosbox", file=sys.stderr)
        return 1

    # A test runner that gives up sends SIGTERM: end what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    ok = run_in_folder(a.case, "kavrel-e2e-%s-" % a.case, a.keep,
                       lambda folder: CASES[a.case](a, folder), announce=a.case != "demo")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
