"""What sits on the far end of a session's COM line: kavrel-modem
(ModemProcess, with its Timeline) or a peer in this process (NullmodemPeer
and its kinds, on the line helpers below it)."""

import os
import select
import socket
import subprocess
import threading
import time

from dosbox_run.session import ACCEPT_LIMIT_S, Failure, nullmodem, stop

XON, XOFF = 0x11, 0x13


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


class Peer:
    """What every peer of a session does: start(folder) before DOSBox
    (returns its port), finish() after it, describe() for the failure dump,
    and the serial line setting that reaches it."""

    def serial_line(self, port, usedtr):
        return nullmodem(port, usedtr)

    def describe(self):
        return ""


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
            # Whether the peer had less to send than the line could take: a
            # line that has been idle gives no credit beyond one character,
            # as a real one loses its idle time.
            idle = True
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
                        credit = min(credit + dt * self.rate, 1.0 if idle else cap)
                    n = int(credit)
                    if held:
                        n = min(n, late_left)
                    piece = self.next_bytes(n) if n > 0 else b""
                    if held:
                        late_left -= len(piece)
                    credit -= len(piece)
                    if n > 0:
                        idle = len(piece) < n
                    out += piece.replace(b"\xff", b"\xff\xff")
                    if self.hangup:
                        sock.sendall(out)   # what was on the line before the cut
                        sock.shutdown(socket.SHUT_RDWR)
                        return
                if out and not silent and not send_some(sock, out):
                    self.closed_s = self.now()
                    return
