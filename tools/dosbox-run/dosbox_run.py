"""Running DOS programs in a headless DOSBox with a peer on its serial line.

A session runs DOS programs in a headless DOSBox whose COM port is DOSBox's
nullmodem (transparent:0) on a loopback address, with a peer listening on
the far end: kavrel-modem (ModemProcess) or a peer in this process
(NullmodemPeer and its kinds). The DOS commands of a session go into
C:\\RUN.BAT; results come back through files in C: (redirected output,
exit codes noted by `if errorlevel` lines) and through what the peer saw.
DOSBox's own exit status says nothing.

Each run is in its own temporary folder (kept when it fails, with a dump
of what the folder and the peers hold) and its own port, so runs may go
in parallel. Every process started here (DOSBox, kavrel-modem, and what a
peer starts) is bounded by its own time limit and ended here on every path.

run-demo (kavrel_demo.py beside this file) and the end-to-end cases of the
DOS programs are built on it. Standard library only.
"""

import argparse
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

CRLF = b"\r\n"
XON, XOFF = 0x11, 0x13

DOSBOX_LIMIT_S = 40     # default limit of one DOSBox session
ACCEPT_LIMIT_S = 20     # DOSBox connects during start-up (or on DTR)

# DOSBox's speed in emulated instructions per millisecond.  3000 is enough
# for KAVREL; the receive tests run at 10000: measured with the 115200
# cases, no byte lost down to "fixed 500", bytes lost (receiver overruns)
# at "fixed 250"; below about 3000 RXTEST's loop alone cannot keep up with
# 11520 bytes a second, so the ring throttles even without pauses.
KAVREL_CYCLES = "fixed 3000"
RECEIVER_CYCLES = "fixed 10000"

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
cycles={cycles}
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
serial1={serial1}
serial2={serial2}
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


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))


# ---- processes --------------------------------------------------------------

def stop(proc, grace_s):
    """Ends a process started here (and its process group)."""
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


def wait_for_port_file(proc, port_file, log_path, limit_s=10):
    """The port a program started here listens on, once it has written it
    to `port_file`."""
    limit = time.monotonic() + limit_s
    while not os.path.exists(port_file):
        if proc.poll() is not None:
            with open(log_path, errors="replace") as f:
                raise Failure("%s ended at start: %s" % (proc.args[0], f.read()))
        if time.monotonic() > limit:
            raise Failure("%s did not start listening" % proc.args[0])
        time.sleep(0.01)
    with open(port_file) as f:    # written whole: kavrel-modem renames it into place
        return int(f.read())


# ---- the DOSBox session -----------------------------------------------------

def batch_file(commands):
    """RUN.BAT's bytes: the commands in order, each ended by CR LF.  '%' is
    the batch variable sign: written as '%%' it reaches the program as one
    '%'.  A batch file keeps tabs and quotes as they are (DOSBox takes only
    a few -c commands)."""
    return b"@echo off\r\n" + b"".join(c.replace("%", "%%").encode("ascii") + CRLF
                                       for c in commands)


def nullmodem(port, usedtr=False):
    """The serial line setting of a nullmodem to a peer on `port`."""
    return "nullmodem server:127.0.0.1 port:%d transparent:0%s" % (port, " usedtr:1" if usedtr
                                                                   else "")


class Peer:
    """What every peer of a session does: start(folder) before DOSBox
    (returns its port), finish() after it, describe() for the failure dump,
    and the serial line setting that reaches it."""

    def serial_line(self, port, usedtr):
        return nullmodem(port, usedtr)

    def describe(self):
        return ""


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


# The sessions of the running case, for the failure dump.
_sessions = []


class Session:
    """One DOSBox session in `folder`: C: holds `files` (8.3 name -> host
    path, or -> bytes), the folders `dirs` and RUN.BAT with `commands`; COM`com`
    (1 or 2) is the line to `peer` (DOSBox's nullmodem, unless the peer
    says otherwise), the other of the two is `other` ("disabled" by
    default).  The peer (ModemProcess, NullmodemPeer, ...) is started
    before DOSBox and finished after it."""

    def __init__(self, folder, commands, peer, files=None, dirs=(), com=1, usedtr=False,
                 cycles=KAVREL_CYCLES, limit_s=DOSBOX_LIMIT_S, other="disabled"):
        self.folder = folder
        self.peer = peer
        self.cdir = os.path.join(folder, "c")
        os.makedirs(self.cdir, exist_ok=True)
        for name in dirs:
            os.makedirs(os.path.join(self.cdir, name), exist_ok=True)
        for name, source in (files or {}).items():
            target = os.path.join(self.cdir, name)
            if isinstance(source, bytes):
                with open(target, "wb") as f:
                    f.write(source)
            else:
                shutil.copyfile(source, target)
        with open(os.path.join(self.cdir, "RUN.BAT"), "wb") as f:
            f.write(batch_file(commands))
        _sessions.append(self)
        started = time.monotonic()
        try:
            port = peer.start(folder)
            line = peer.serial_line(port, usedtr)
            serial = (line, other) if com == 1 else (other, line)
            conf = os.path.join(folder, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(CONF.format(cycles=cycles, serial1=serial[0], serial2=serial[1]))
            status = launch_dosbox(folder, self.cdir, conf, limit_s)
            self.timed_out = status == 124
        finally:
            peer.finish()
        self.seconds = time.monotonic() - started
        with open(os.path.join(folder, "dosbox.txt"), errors="replace") as f:
            self.dosbox_log = f.read()

    def file(self, name):
        """The bytes of C:\\`name` after the session."""
        path = os.path.join(self.cdir, name)
        if not os.path.exists(path):
            raise Failure("DOSBox left no %s" % name)
        with open(path, "rb") as f:
            return f.read()

    def exit_codes(self, name="RC.TXT"):
        """The words the session's `if errorlevel` lines wrote to `name`."""
        return self.file(name).split()

    def describe(self):
        return self.peer.describe()


def noted(command, out, rc="RC.TXT", prefix=""):
    """DOS commands that run `command` into C:\\`out` and note its exit code
    as a word in C:\\`rc`: `prefix`0 or `prefix`1 (1 for any code from 1 on).
    DOSBox's shell opens a redirect even when the IF does not run its
    command, so both lines write."""
    return ["%s > C:\\%s" % (command, out),
            "if errorlevel 1 echo %s1 >> C:\\%s" % (prefix, rc),
            "if not errorlevel 1 echo %s0 >> C:\\%s" % (prefix, rc)]


# ---- kavrel-modem -----------------------------------------------------------

class ModemProcess(Peer):
    """kavrel-modem on a free loopback port, with its timeline in
    timeline.txt and its output in modem.txt of the session's folder."""

    LIMIT_S = 45    # the modem's own limit, a little longer than DOSBox's

    def __init__(self, modem, *extra):
        self.modem = modem
        self.extra = list(extra)
        self.proc = None
        self.timeline = None
        self.output = ""

    def start(self, folder):
        self.folder = folder
        port_file = os.path.join(folder, "port")
        self.timeline_path = os.path.join(folder, "timeline.txt")
        self.log_path = os.path.join(folder, "modem.txt")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(
                [self.modem, "--port", "0", "--port-file", port_file,
                 "--timeline", self.timeline_path, "--timeout", str(self.LIMIT_S)] + self.extra,
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                start_new_session=True)
        return wait_for_port_file(self.proc, port_file, self.log_path)

    def wait(self, seconds):
        """Waits for the modem to end by itself; its exit code."""
        try:
            return self.proc.wait(seconds)
        finally:
            self.finish()

    def finish(self):
        # DOSBox closed the connection when it ended, and the modem with it;
        # when DOSBox never connected (usedtr:1 and DTR barely raised), the
        # modem waits for nobody, so end it here.
        if self.proc is None:
            return
        try:
            self.proc.wait(1)
        except subprocess.TimeoutExpired:
            stop(self.proc, 3)
        if os.path.exists(self.timeline_path):
            with open(self.timeline_path) as f:
                self.timeline = Timeline(f.read())
        with open(self.log_path, errors="replace") as f:
            self.output = f.read()



class Timeline:
    """kavrel-modem's timeline: (ms, kind, rest) for every event line."""

    def __init__(self, text):
        self.text = text
        self.events = []
        for line in text.splitlines():
            if not line or line.startswith("#"):
                continue
            parts = line.split(" ", 2)
            self.events.append((int(parts[0]), parts[1] if len(parts) > 1 else "",
                                parts[2] if len(parts) > 2 else ""))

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


# ---- a peer in this process -------------------------------------------------

class LineThread(threading.Thread):
    """A daemon thread that serves a serial line (a peer, a relay): its body
    is _run(), which may set `error` and end; an exception it raises is kept
    in `error` too, for the case to report rather than lost in the thread,
    and on_finish() follows on every path.  stop_event asks it to end."""

    def __init__(self):
        threading.Thread.__init__(self, daemon=True)
        self.stop_event = threading.Event()
        self.error = None

    def on_finish(self):
        pass

    def run(self):
        try:
            self._run()
        except Exception as error:  # reported by the case, not lost in a thread
            self.error = "%s: %s" % (type(error).__name__, error)
        finally:
            self.on_finish()


def loopback_listener():
    """A TCP listener on a free loopback port, for one DOSBox to connect to."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    return listener


def accept_line(listener):
    """DOSBox's connection on `listener`, with no delay and nonblocking."""
    sock, _ = listener.accept()
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.setblocking(False)
    return sock


def receive(sock):
    """What came on a nonblocking line socket: the bytes, None when nothing
    has come after all, b"" when the far end has closed (or reset) it."""
    try:
        return sock.recv(65536)
    except (BlockingIOError, InterruptedError):
        return None
    except ConnectionResetError:
        return b""


def send_some(sock, out):
    """Sends what the nonblocking `sock` takes now of the bytearray `out`
    and drops that from `out`; False when the far end is gone."""
    try:
        del out[:sock.send(out)]
    except (BlockingIOError, InterruptedError):
        pass
    except (BrokenPipeError, ConnectionResetError):
        return False
    return True


class NullmodemReader:
    """Reads what a DOSBox nullmodem (transparent:0) sends, chunk by chunk:
    data bytes (0xFF doubled) go to on_data(byte), FF xx control frames
    (bit 0 RTS, bit 1 DTR, bit 2 break) to on_frame(value)."""

    def __init__(self, on_data, on_frame):
        self.on_data = on_data
        self.on_frame = on_frame
        self.escape = False

    def feed(self, chunk):
        for byte in chunk:
            if self.escape:
                self.escape = False
                if byte == 0xFF:
                    self.on_data(0xFF)
                else:
                    self.on_frame(byte)
            elif byte == 0xFF:
                self.escape = True
            else:
                self.on_data(byte)


class NullmodemPeer(Peer, LineThread):

    """The far end of DOSBox's nullmodem in this process: accepts DOSBox's
    connection on a loopback listener, raises CTS and DSR, decodes what
    DOSBox sends (data bytes with 0xFF doubled, FF xx control frames: bit 0
    RTS, bit 1 DTR) and sends bytes towards DOSBox paced at `rate` bytes a
    second, with 0xFF doubled.  It holds off while the DOS side says so:
    the RTS bit of DOSBox's last control frame with `rts_cts`, XOFF until
    XON with `xon_xoff` (those two bytes are then taken as flow control).

    Kinds of peer fill in the hooks: ready() (whether to send at all now),
    next_bytes(n) (up to n bytes to send now), on_data(byte) (a data byte
    from DOSBox), line_frames() (FF xx control frames to send now: CTS and
    DSR), and for other files to serve, readers() / writers() /
    serve(readable, writable).  `lag` bytes still go after each hold begins
    (a slow peer)."""

    def __init__(self, rate, rts_cts=False, xon_xoff=False, limit_s=60, lag=0):
        LineThread.__init__(self)
        self.rate = rate
        self.rts_cts = rts_cts
        self.xon_xoff = xon_xoff
        self.limit_s = limit_s
        self.lag = lag
        self.listener = None
        self.connected = False
        self.t0 = None
        self.frames = []          # (seconds, rts, dtr) of every control frame
        self.dtr_up_s = None      # when DTR was first seen up
        self.rts_drops = self.rts_raises = 0   # while DTR stays up
        self.xoff = self.xon = 0  # flow bytes received
        self.paused = False       # XOFF seen, no XON since
        self.held_s = 0.0         # time spent held off
        self.closed_s = None      # when DOSBox closed the connection
        self.hangup = False       # set by a kind of peer: close after this piece
        self.silent_until = None  # set by a kind of peer: nothing moves until then

    # -- hooks ---------------------------------------------------------------

    def on_connect(self):
        pass

    def ready(self):
        return True

    def next_bytes(self, n):
        return b""

    def on_data(self, byte):
        pass

    def line_frames(self):
        return b""

    def busy(self):
        """Whether bytes wait to go: the loop then polls every millisecond."""
        return False

    def readers(self):
        return []

    def writers(self):
        return []

    def serve(self, readable, writable):
        pass

    def summary(self):
        return ""

    # -- life ----------------------------------------------------------------

    def start(self, folder):
        self.folder = folder
        self.listener = loopback_listener()
        self.deadline = time.monotonic() + self.limit_s
        threading.Thread.start(self)
        return self.listener.getsockname()[1]

    def finish(self):
        self.stop_event.set()
        self.join(8)
        if self.listener is not None:
            self.listener.close()

    def describe(self):
        return ("peer: connected=%s error=%s xoff=%d xon=%d rts_drops=%d rts_raises=%d %s\n"
                "control frames (s, RTS, DTR): %s"
                % (self.connected, self.error, self.xoff, self.xon, self.rts_drops,
                   self.rts_raises, self.summary(),
                   [("%.3f" % t, r, d) for t, r, d in self.frames[:12]]))

    def now(self):
        return time.monotonic() - self.t0

    def dtr(self):
        return bool(self.frames) and self.frames[-1][2] == 1

    def held(self):
        if self.xon_xoff and self.paused:
            return True
        return self.rts_cts and bool(self.frames) and self.frames[-1][1] == 0

    # -- what DOSBox sends ---------------------------------------------------

    def _frame(self, value):
        rts, dtr = value & 1, (value >> 1) & 1
        if self.frames:
            _, old_rts, old_dtr = self.frames[-1]
            if old_dtr and dtr and old_rts != rts:
                if rts:
                    self.rts_raises += 1
                else:
                    self.rts_drops += 1
        self.frames.append((self.now(), rts, dtr))
        if dtr and self.dtr_up_s is None:
            self.dtr_up_s = self.now()

    def _data(self, byte):
        if self.xon_xoff and byte == XOFF:
            self.xoff += 1
            self.paused = True
        elif self.xon_xoff and byte == XON:
            self.xon += 1
            self.paused = False
        else:
            self.on_data(byte)

    # -- the loop ------------------------------------------------------------

    def _run(self):
        reader = NullmodemReader(self._data, self._frame)
        self.listener.settimeout(ACCEPT_LIMIT_S)
        try:
            sock = accept_line(self.listener)
        except socket.timeout:
            self.error = "DOSBox did not connect"
            return
        self.t0 = time.monotonic()
        self.connected = True
        self.on_connect()
        with sock:
            out = bytearray(b"\xff\x03")   # CTS and DSR on
            credit = 0.0
            cap = max(8.0, self.rate * 0.004)  # at most 4 ms of bytes at once
            last = time.monotonic()
            was_held = False
            late_left = 0
            while not self.stop_event.is_set():
                now = time.monotonic()
                if now > self.deadline:
                    self.error = "peer deadline reached"
                    return
                silent = self.silent_until is not None and now < self.silent_until
                if self.silent_until is not None and not silent:
                    self.silent_until = None
                wlist = ([sock] if out and not silent else []) + \
                        ([] if silent else self.writers())
                r, w, _ = select.select([sock] + self.readers(), wlist, [],
                                        0.001 if self.busy() else 0.02)
                if sock in r:
                    chunk = receive(sock)
                    if chunk == b"":
                        self.closed_s = self.now()
                        return
                    if chunk:
                        reader.feed(chunk)
                self.serve(r, w)
                out += self.line_frames()
                now = time.monotonic()
                dt, last = now - last, now
                if self.ready():
                    held = silent or self.held()
                    if held and not was_held:
                        late_left = self.lag
                    was_held = held
                    if held and late_left <= 0:
                        credit = 0.0
                        self.held_s += dt
                    else:
                        credit = min(credit + dt * self.rate, cap)
                    n = int(credit)
                    if held:
                        n = min(n, late_left)
                    piece = self.next_bytes(n) if n > 0 else b""
                    if held:
                        late_left -= len(piece)
                    credit -= len(piece)
                    out += piece.replace(b"\xff", b"\xff\xff")
                    if self.hangup:
                        sock.sendall(out)   # what was on the line before the cut
                        sock.shutdown(socket.SHUT_RDWR)
                        return
                if out and not silent and not send_some(sock, out):
                    self.closed_s = self.now()
                    return


# ---- running a case ---------------------------------------------------------

def describe_folder(folder):
    """The failure dump: the peers' state, the logs in `folder` and the
    text files DOSBox left in C:; the same for the folder of each session
    that ran in a folder of its own below it."""
    out = [text for text in (s.describe() for s in _sessions) if text]
    for sub in [folder] + sorted(set(s.folder for s in _sessions) - {folder}):
        if sub != folder:
            out.append("==== %s ====" % os.path.relpath(sub, folder))
        out += _describe_files(sub)
    return "\n".join(out)


def _describe_files(folder):
    out = []
    for name, tail in (("timeline.txt", None), ("modem.txt", None), ("sb.txt", 15),
                       ("dosbox.txt", 15)):
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        out.append("---- %s%s ----" % (name, " (tail)" if tail else ""))
        out += lines[-tail:] if tail else lines
    cdir = os.path.join(folder, "c")
    for top, _, names in sorted(os.walk(cdir)):
        for name in sorted(names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, cdir).replace("/", "\\")
            if name.upper().endswith(".TXT"):
                with open(path, "rb") as f:
                    out.append("---- C:\\%s ---- %r" % (rel, f.read()))
            elif top != cdir:
                out.append("---- C:\\%s ---- %d bytes" % (rel, os.path.getsize(path)))
    return out


def run_in_folder(label, keep, body, announce=True, prefix="kavrel-e2e-"):
    """Runs body(folder) in a new temporary folder (`prefix`LABEL-...) and
    prints "LABEL: passed (N s)" (unless `announce` is off; body's result
    has .seconds) or "LABEL: FAILED: why" with the failure dump.  The folder
    is removed unless `keep` is set or the run failed.  Returns whether it
    passed."""
    folder = tempfile.mkdtemp(prefix="%s%s-" % (prefix, label.replace(" ", "-")))
    del _sessions[:]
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


def run_together(names):
    """Runs this case file once for each of `names`, with the other
    arguments as given, all at the same time: cases that mostly wait (on a
    time limit, on a peer) then take the wall time of the longest, not of
    their sum.  Each case's output is printed whole, in the order given;
    returns 0 when every case passed."""
    rest = [arg for arg in sys.argv[1:] if arg not in names]
    children = [subprocess.Popen([sys.executable, sys.argv[0], name] + rest,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                for name in names]
    failed = []
    for name, child in zip(names, children):
        out, _ = child.communicate()
        sys.stdout.write(out.decode(errors="replace"))
        if child.returncode != 0:
            failed.append(name)
    sys.stdout.flush()
    if failed:
        print("failed: %s" % " ".join(failed))
    return 1 if failed else 0


def main(doc, cases, options=(), programs=("dosbox",), default=None):
    """The command line of a case file: `CASE... [options] [--keep]
    [--runs N]`.  `options` are (flag, argparse keywords) pairs; a keyword
    `path=True` marks a file that must exist.  `programs` must be on PATH.
    `default` makes a case from the arguments for a name not in `cases`.
    Several CASEs run at the same time, each in a process of its own
    (run_together)."""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    p.add_argument("case", nargs="+", choices=sorted(cases) + ([default[0]] if default else []))
    paths = []
    for flag, keywords in options:
        keywords = dict(keywords)
        if keywords.pop("path", False):
            paths.append(flag.lstrip("-").replace("-", "_"))
        p.add_argument(flag, **keywords)
    p.add_argument("--keep", action="store_true", help="keep the run folder")
    p.add_argument("--runs", type=int, default=1, help="repeat the case")
    a = p.parse_args()
    if len(a.case) > 1:
        return run_together(a.case)
    a.case = a.case[0]
    for name in paths:
        path = getattr(a, name)
        if path and not os.path.exists(path):
            print("missing: %s (build it first: cmake --build build)" % path, file=sys.stderr)
            return 1
    for program in programs:
        if shutil.which(program) is None:
            print("%s is not installed (Debian packages: dosbox, lrzsz)" % program,
                  file=sys.stderr)
            return 1
    case = cases.get(a.case) or default[1](a)
    # A test runner that gives up sends SIGTERM: end what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    failures = 0
    for run in range(a.runs):
        label = a.case + (" run %d" % (run + 1) if a.runs > 1 else "")
        if not run_in_folder(label, a.keep or getattr(case, "keep", False),
                             lambda folder: case(a, folder),
                             announce=getattr(case, "announce", True)):
            failures += 1
    if a.runs > 1:
        print("%s: %d of %d runs failed" % (a.case, failures, a.runs))
    return 0 if failures == 0 else 1


# ---- a session on kavrel-modem ---------------------------------------------

def modem_session(a, folder, files, commands, usedtr=False, com=1):
    """A session with COM`com` on kavrel-modem (`a.modem`); the modem's
    timeline is the session's .timeline."""
    session = Session(folder, commands, ModemProcess(a.modem), files=files, com=com,
                      usedtr=usedtr)
    expect(usedtr or "Serial%d" % com in session.dosbox_log,
           "DOSBox did not set up its COM%d:\n%s" % (com, session.dosbox_log))
    expect(session.peer.timeline is not None, "kavrel-modem wrote no timeline")
    session.timeline = session.peer.timeline
    return session
