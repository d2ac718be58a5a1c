#!/usr/bin/python3
"""Reception with flow control, end to end: RXTEST.COM in a headless DOSBox
takes a seeded pseudo-random stream from a peer on the far end of COM1.

The peer listens on a free loopback port; DOSBox connects to it as its COM1
(nullmodem, transparent:0, usedtr:1, so that DCD is on). Once the peer has
seen DTR up (RXTEST opened the port) it sends COUNT bytes paced at the line
rate and holds off while RXTEST says so: XOFF/XON bytes with handshake 1,
the RTS bit of DOSBox's control frames with handshake 2. RXTEST pauses after
every 256 bytes it takes, so the ring fills past its high-water mark and
flow control has to act. At the end RXTEST prints the count and the CRC-32
of what it took (checked against what the peer sent) and sends "DONE".

    rx_flow_test.py CASE --com RXTEST.COM [--runs N] [--keep] [--seed S]
    rx_flow_test.py custom --com RXTEST.COM --speed 115200 --handshake 2
                    --count 65536 --pause 1 [--cycles max]

Cases: see CASES below. Every process started here (DOSBox, under
timeout(1)) is ended here on every path; the peer is a thread of this
script with its own deadline. Standard library only.
"""

import argparse
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavrel_e2e import (CONF, Failure, expect, expect_equal, launch_dosbox,  # noqa: E402
                        run_in_folder, stop)  # noqa: E402

CRLF = b"\r\n"
XON, XOFF = 0x11, 0x13
DONE = b"DONE\r\n"
USAGE = b"Usage: RXTEST port speed handshake count pause\r\n"
CARRIER_LOST = b"CARRIER LOST\r\n"

# DOSBox's speed in emulated instructions per millisecond.  Measured with
# the 115200 cases: no byte lost down to "fixed 500", bytes lost (receiver
# overruns) at "fixed 250"; below about 3000 RXTEST's loop alone cannot keep
# up with 11520 bytes a second, so the ring throttles even without pauses.
# 10000 keeps a wide margin at a modest share of a host CPU.  A command-line
# option, so that other settings can be measured.
DEFAULT_CYCLES = "fixed 10000"

ACCEPT_LIMIT_S = 15      # DOSBox connects during start-up (or on DTR)
QUIET_LIMIT_S = 8        # after the last byte: time for RXTEST to drain
PAD_BYTE = 0x55
PAD_LIMIT = 4096


class Peer(threading.Thread):
    """The far end of DOSBox's nullmodem: sends `data` paced at `rate`
    bytes per second while DTR is up and RXTEST does not hold it off, and
    records what came back."""

    def __init__(self, listener, data, rate, handshake, limit_s, quiet_s=QUIET_LIMIT_S, lag=0):
        super().__init__(daemon=True)
        self.quiet_s = quiet_s
        self.lag = lag  # bytes sent on after each hold begins (a slow peer)
        self.listener = listener
        self.data = data
        self.rate = rate
        self.xon_xoff = handshake in (1, 3)
        self.rts_cts = handshake in (2, 3)
        self.deadline = time.monotonic() + limit_s
        self.stop_event = threading.Event()
        # Results.
        self.error = None
        self.connected = False
        self.sent = 0             # bytes of `data` sent
        self.padded = 0           # filler bytes sent after the data
        self.xoff = self.xon = 0  # flow bytes received
        self.rts_drops = self.rts_raises = 0
        self.text = bytearray()   # other data bytes from the DOS side
        self.frames = []          # (seconds, rts, dtr) of every control frame
        self.dtr_up_s = None      # when DTR was first seen up
        self.first_s = self.last_s = None  # first and last data byte sent
        self.done_s = None        # when DONE CR LF had arrived
        self.closed_s = None      # when DOSBox closed the connection
        self.held_s = 0.0         # time spent held off
        self.t0 = None

    # -- line state ----------------------------------------------------------

    def _frame(self, value):
        rts, dtr = value & 1, (value >> 1) & 1
        now = time.monotonic() - self.t0
        if self.frames:
            _, old_rts, old_dtr = self.frames[-1]
            if old_dtr and dtr and old_rts != rts:
                if rts:
                    self.rts_raises += 1
                else:
                    self.rts_drops += 1
        self.frames.append((now, rts, dtr))
        if dtr and self.dtr_up_s is None:
            self.dtr_up_s = now

    def _data(self, byte):
        if self.xon_xoff and byte == XOFF:
            self.xoff += 1
            self.paused = True
        elif self.xon_xoff and byte == XON:
            self.xon += 1
            self.paused = False
        else:
            self.text.append(byte)
            if self.done_s is None and self.text.endswith(DONE):
                self.done_s = time.monotonic() - self.t0

    def _parse(self, chunk):
        for byte in chunk:
            if self.escape:
                self.escape = False
                if byte == 0xFF:
                    self._data(0xFF)
                else:
                    self._frame(byte)
            elif byte == 0xFF:
                self.escape = True
            else:
                self._data(byte)

    def _dtr(self):
        return bool(self.frames) and self.frames[-1][2] == 1

    def _held(self):
        if self.xon_xoff and self.paused:
            return True
        return self.rts_cts and bool(self.frames) and self.frames[-1][1] == 0

    # -- main loop -----------------------------------------------------------

    def run(self):
        try:
            self._run()
        except Exception as error:  # reported by the test, not lost in a thread
            self.error = "%s: %s" % (type(error).__name__, error)

    def _run(self):
        self.escape = False
        self.paused = False
        self.listener.settimeout(ACCEPT_LIMIT_S)
        try:
            sock, _ = self.listener.accept()
        except socket.timeout:
            self.error = "DOSBox did not connect"
            return
        self.t0 = time.monotonic()
        self.connected = True
        with sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setblocking(False)
            out = bytearray(b"\xff\x03")   # CTS and DSR on
            credit = 0.0
            cap = max(8.0, self.rate * 0.004)  # at most 4 ms of bytes at once
            last = time.monotonic()
            quiet_since = None
            was_held = False
            late_left = 0         # bytes still to send after a hold (--lag)
            next_pad = 0.0
            while not self.stop_event.is_set():
                now = time.monotonic()
                if now > self.deadline:
                    self.error = "peer deadline reached"
                    return
                sending = self._dtr() and self.done_s is None
                r, w, _ = select.select([sock], [sock] if out else [], [],
                                        0.001 if sending else 0.02)
                if r:
                    try:
                        chunk = sock.recv(65536)
                    except (BlockingIOError, InterruptedError):
                        chunk = None
                    except ConnectionResetError:
                        chunk = b""
                    if chunk == b"":
                        self.closed_s = time.monotonic() - self.t0
                        return
                    if chunk:
                        self._parse(chunk)
                now = time.monotonic()
                dt, last = now - last, now
                if self.dtr_up_s is not None and self._dtr() and self.done_s is None:
                    held = self._held()
                    if held and not was_held:
                        late_left = self.lag
                    was_held = held
                    if held and late_left <= 0:
                        credit = 0.0
                        self.held_s += dt
                    else:
                        credit = min(credit + dt * self.rate, cap)
                    if self.sent < len(self.data):
                        n = min(int(credit), len(self.data) - self.sent)
                        if held:
                            n = min(n, late_left)
                            late_left -= n
                        if n > 0:
                            piece = self.data[self.sent:self.sent + n]
                            out += piece.replace(b"\xff", b"\xff\xff")
                            if self.first_s is None:
                                self.first_s = now - self.t0
                            self.sent += n
                            credit -= n
                            if self.sent == len(self.data):
                                self.last_s = now - self.t0
                                quiet_since = now
                    elif now - quiet_since > self.quiet_s and self.padded < PAD_LIMIT:
                        # RXTEST still waits for bytes: some were lost.  Filler
                        # lets it finish and print the CRC of what it took.
                        if credit >= 1 and now >= next_pad:
                            out.append(PAD_BYTE)
                            self.padded += 1
                            credit -= 1
                            next_pad = now + 0.005
                if out:
                    try:
                        n = sock.send(out)
                        del out[:n]
                    except (BlockingIOError, InterruptedError):
                        pass
                    except (BrokenPipeError, ConnectionResetError):
                        self.closed_s = time.monotonic() - self.t0
                        return


def make_data(seed, count, handshake):
    """`count` seeded pseudo-random bytes; with XON/XOFF on, none is XON or
    XOFF (RXTEST's layer would take them as flow control)."""
    rng = random.Random(seed)
    if handshake not in (1, 3):
        return rng.randbytes(count)
    data = bytearray()
    while len(data) < count:
        data += bytes(b for b in rng.randbytes(count - len(data)) if b not in (XON, XOFF))
    return bytes(data)


def write_conf(path, port, usedtr, cycles):
    text = CONF.format(serial="serial1=nullmodem server:127.0.0.1 port:%d transparent:0%s\n"
                              "serial2=disabled" % (port, " usedtr:1" if usedtr else ""))
    lines = text.splitlines()
    at = [i for i, line in enumerate(lines) if line.startswith("cycles=")]
    expect(len(at) == 1, "the DOSBox configuration has no single cycles line")
    lines[at[0]] = "cycles=" + cycles
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


class Session:
    """One DOSBox session running RXTEST, with the peer on COM1."""

    def __init__(self, folder, com, commands, data=b"", rate=960, handshake=0,
                 usedtr=True, cycles=DEFAULT_CYCLES, limit_s=60, quiet_s=QUIET_LIMIT_S,
                 lag=0, files=None):
        self.folder = folder
        cdir = os.path.join(folder, "c")
        os.makedirs(cdir)
        shutil.copyfile(com, os.path.join(cdir, "RXTEST.COM"))
        for name, path in (files or {}).items():
            shutil.copyfile(path, os.path.join(cdir, name))
        with open(os.path.join(cdir, "RUN.BAT"), "wb") as f:
            f.write(b"@echo off\r\n" + b"".join(c.encode("ascii") + CRLF for c in commands))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            conf = os.path.join(folder, "dosbox.conf")
            write_conf(conf, port, usedtr, cycles)
            self.peer = Peer(listener, data, rate, handshake, limit_s + 5, quiet_s, lag)
            self.peer.start()
            started = time.monotonic()
            try:
                status = launch_dosbox(folder, cdir, conf, limit_s)
                self.seconds = time.monotonic() - started
                self.timed_out = status == 124
            finally:
                self.peer.stop_event.set()
                self.peer.join(5)
        finally:
            listener.close()

    def file(self, name):
        path = os.path.join(self.folder, "c", name)
        expect(os.path.exists(path), "DOSBox left no %s" % name)
        with open(path, "rb") as f:
            return f.read()


def rxtest_commands(args, out="OUT.TXT"):
    """RXTEST with `args` into `out`, its exit code noted in RC.TXT."""
    return ["RXTEST %s > C:\\%s" % (args, out),
            "if errorlevel 1 echo 1 >> C:\\RC.TXT",
            "if not errorlevel 1 echo 0 >> C:\\RC.TXT"]


def describe(session):
    out = []
    p = session.peer
    out.append("peer: connected=%s sent=%d padded=%d xoff=%d xon=%d rts_drops=%d "
               "rts_raises=%d text=%r error=%s" % (p.connected, p.sent, p.padded, p.xoff,
                                                     p.xon, p.rts_drops, p.rts_raises,
                                                     bytes(p.text[-40:]), p.error))
    out.append("control frames (s, RTS, DTR): %s" % [
        ("%.3f" % t, r, d) for t, r, d in p.frames[:12]])
    try:
        with open(os.path.join(session.folder, "dosbox.txt"), errors="replace") as f:
            out += ["---- DOSBox log (tail) ----"] + f.read().splitlines()[-12:]
    except OSError:
        pass
    cdir = os.path.join(session.folder, "c")
    for name in sorted(os.listdir(cdir)):
        if name.upper().endswith(".TXT"):
            with open(os.path.join(cdir, name), "rb") as f:
                out.append("---- C:\\%s ---- %r" % (name, f.read()))
    return "\n".join(out)


# ---- cases ------------------------------------------------------------------

def flow_case(speed, handshake, count, pause):
    def case(a, folder):
        return check_flow(a, folder, speed, handshake, count, pause)
    case.__doc__ = "%d bytes at %d, handshake %d, pause %d" % (count, speed, handshake, pause)
    return case


def check_flow(a, folder, speed, handshake, count, pause, before=()):
    seed = a.seed if a.seed is not None else (speed * 10 + handshake) * 100003 + count
    data = make_data(seed, count, handshake)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    files = {"RESIDENT.COM": a.resident} if before else None
    session = Session(folder, a.com, list(before) +
                      rxtest_commands("1 %d %d %d %d" % (speed, handshake, count, pause)),
                      data=data, rate=speed / 10.0, handshake=handshake,
                      cycles=a.cycles, limit_s=a.limit, lag=a.lag, files=files)
    p = session.peer
    try:
        expect(p.error is None, "peer: %s" % p.error)
        expect(p.connected, "DOSBox never connected to the peer")
        expect(p.dtr_up_s is not None, "DTR never came up: RXTEST did not open the port")
        expect_equal(p.sent, count, "bytes the peer sent")
        expect_equal(session.file("OUT.TXT"), b"%d %08X\r\n" % (count, crc),
                     "RXTEST's count and CRC-32 (seed %d)" % seed)
        expect_equal(p.padded, 0, "filler bytes RXTEST needed after the data")
        expect_equal(bytes(p.text), DONE, "what RXTEST sent besides flow control")
        expect_equal(session.file("RC.TXT").split(), [b"0"], "RXTEST's exit code")
        if handshake in (1, 3):
            expect(p.xoff >= 1, "RXTEST never sent XOFF: the ring did not fill")
            expect_equal(p.xon, p.xoff, "XON after every XOFF")
        else:
            expect_equal((p.xoff, p.xon), (0, 0), "XON/XOFF with software flow control off")
        if handshake in (2, 3):
            expect(p.rts_drops >= 1, "RTS never dropped: the ring did not fill")
            expect_equal(p.rts_raises, p.rts_drops, "RTS raised after every drop")
        else:
            expect_equal(p.rts_drops, 0, "RTS drops with hardware flow control off")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, describe(session)))
    line_s = p.last_s - p.first_s
    rate = int(count / line_s) if line_s > 0 else 0
    print("%d bytes at %d, handshake %d, pause %d: CRC %08X matches; XOFF/XON %d/%d, "
          "RTS drops/raises %d/%d; data sent in %.2f s (%d bytes/s, held %.2f s), "
          "DONE at %.2f s, DOSBox session %.2f s"
          % (count, speed, handshake, pause, crc, p.xoff, p.xon, p.rts_drops, p.rts_raises,
             line_s, rate, p.held_s, p.done_s, session.seconds))
    return session


def case_stale_fifo(a, folder):
    """An earlier program left the FIFO on (trigger 1) with three stale bytes:
    RXTEST still takes exactly the stream the peer sent."""
    expect(a.resident, "--resident RESIDENT.COM is needed")
    session = check_flow(a, folder, 115200, 1, 65536, 2,
                         before=["RESIDENT F > C:\\F.TXT"])
    expect_equal(session.file("F.TXT"), b"C1\r\n", "IIR left by RESIDENT F (FIFO on)")
    return session


def case_overflow_without_handshake(a, folder):
    # The control for the flow-control cases: the same pauses at 115200 with
    # no handshake overflow the ring, and the count-and-CRC check sees it.
    count = 4096
    data = make_data(11, count, 0)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    session = Session(folder, a.com, rxtest_commands("1 115200 0 %d 1" % count), data=data,
                      rate=11520, handshake=0, cycles=a.cycles, limit_s=a.limit, quiet_s=1)
    p = session.peer
    try:
        expect(p.error is None, "peer: %s" % p.error)
        expect_equal(p.sent, count, "bytes the peer sent")
        expect(p.padded > 0, "RXTEST needed no filler: nothing was lost without flow control")
        out = session.file("OUT.TXT")
        expect(out.startswith(b"%d " % count) and out != b"%d %08X\r\n" % (count, crc),
               "RXTEST's line should give the count and a CRC that differs from %08X: %r"
               % (crc, out))
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, describe(session)))
    print("without flow control %d of %d bytes were lost (filler needed); RXTEST printed %r"
          % (p.padded, count, out))
    return session


def case_carrier_lost(a, folder):
    # Without usedtr:1 DCD stays off on DOSBox's nullmodem: the armed event
    # fires at the first data_waiting, and RXTEST reports it instead of a
    # count, sends no DONE and still closes the port (DTR drops).
    data = make_data(7, 2048, 2)
    session = Session(folder, a.com, rxtest_commands("1 9600 2 2048 0"), data=data, rate=960,
                      handshake=2, usedtr=False, cycles=a.cycles, limit_s=a.limit)
    p = session.peer
    try:
        expect(p.error is None, "peer: %s" % p.error)
        expect(p.dtr_up_s is not None, "DTR never came up: RXTEST did not open the port")
        expect_equal(session.file("OUT.TXT"), CARRIER_LOST, "RXTEST's output")
        expect_equal(bytes(p.text), b"", "bytes RXTEST sent")
        expect(p.frames[-1][2] == 0, "DTR still up at the end: the port was not closed")
        expect_equal(session.file("RC.TXT").split(), [b"0"], "RXTEST's exit code")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, describe(session)))
    print("CARRIER LOST reported; DTR up at %.2f s and down at %.2f s; %d bytes offered"
          % (p.dtr_up_s, p.frames[-1][0], p.sent))
    return session


def case_usage(a, folder):
    # Wrong words: a usage line, exit code 1, and the port never opened.
    bad = ["", "1 9600 1 100", "1 9600 1 100 1 1", "5 9600 1 100 1", "1 0 1 100 1",
           "1 9600 4 100 1", "1 9600 1 -1 1", "1 9600 1 100 70000", "1 9600 1 2147483648 1",
           "1 9600 1 100 -1"]
    commands = []
    for i, args in enumerate(bad):
        commands += rxtest_commands(args, "U%d.TXT" % i)
    session = Session(folder, a.com, commands, usedtr=False, cycles=a.cycles, limit_s=a.limit)
    p = session.peer
    try:
        for i, args in enumerate(bad):
            expect_equal(session.file("U%d.TXT" % i), USAGE, "output of 'RXTEST %s'" % args)
        expect_equal(session.file("RC.TXT").split(), [b"1"] * len(bad), "exit codes")
        expect(p.dtr_up_s is None, "DTR came up: a bad command line opened the port")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, describe(session)))
    print("usage line and exit code 1 for %d bad command lines" % len(bad))
    return session


CASES = {
    "xon_9600": flow_case(9600, 1, 16384, 7),
    "rts_9600": flow_case(9600, 2, 16384, 7),
    "xon_115200": flow_case(115200, 1, 65536, 1),
    "rts_115200": flow_case(115200, 2, 65536, 1),
    "both_115200": flow_case(115200, 3, 32768, 1),
    "stale_fifo": case_stale_fifo,
    "overflow_without_handshake": case_overflow_without_handshake,
    "carrier_lost": case_carrier_lost,
    "usage": case_usage,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("case", choices=sorted(CASES) + ["custom"])
    p.add_argument("--com", required=True, help="RXTEST.COM")
    p.add_argument("--resident", help="RESIDENT.COM (stale_fifo)")
    p.add_argument("--runs", type=int, default=1, help="repeat the case")
    p.add_argument("--seed", type=int, help="data seed (default: one per case)")
    p.add_argument("--cycles", default=DEFAULT_CYCLES, help="DOSBox cpu cycles setting")
    p.add_argument("--limit", type=int, default=60, help="seconds per DOSBox session")
    p.add_argument("--keep", action="store_true", help="keep the run folders")
    p.add_argument("--lag", type=int, default=0,
                   help="flow cases: bytes the peer sends on after each hold (a slow peer)")
    p.add_argument("--speed", type=int, default=115200)
    p.add_argument("--handshake", type=int, default=2)
    p.add_argument("--count", type=int, default=65536)
    p.add_argument("--pause", type=int, default=1)
    a = p.parse_args()
    if not os.path.exists(a.com):
        print("missing: %s (build it first)" % a.com, file=sys.stderr)
        return 1
    if shutil.which("dosbox") is None:
        print("dosbox is not installed: apt-get install -y dosbox", file=sys.stderr)
        return 1
    case = CASES.get(a.case) or flow_case(a.speed, a.handshake, a.count, a.pause)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    failures = 0
    for run in range(a.runs):
        label = a.case + (" run %d" % (run + 1) if a.runs > 1 else "")
        if not run_in_folder(label, "kavrel-rx-%s-" % a.case, a.keep,
                             lambda folder: case(a, folder)):
            failures += 1
    if a.runs > 1:
        print("%s: %d of %d runs failed" % (a.case, failures, a.runs))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
