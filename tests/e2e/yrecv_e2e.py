#!/usr/bin/python3
"""YRECV end to end: YRECV.COM in a headless DOSBox receives a YMODEM batch
that Debian's lrzsz `sb` sends, through a bridge between DOSBox's nullmodem
and the sb process.

The bridge listens on a free loopback port; DOSBox connects to it as its
COM1 (nullmodem, transparent:0, usedtr:1) when YRECV raises DTR, and the
bridge then starts `sb --ymodem -k FILES` with pipes for its standard input
and output. Bytes from sb go to DOSBox paced at the line rate, with 0xFF
doubled; with handshake 2 they go only while the RTS bit of DOSBox's last
control frame is on. Bytes from DOSBox (control frames taken out) go to sb.

The bridge can damage the line from sb to DOSBox on purpose, at a point
given as "after the N-th ACK from YRECV, at byte K of what follows": flip a
byte, drop a byte, hold the line silent (both ways) for some seconds, or
drop the connection (DOSBox's usedtr:1 keeps DCD on, so YRECV sees a
silent line). After DOSBox ends the received files are compared with the
sent ones byte for byte, and YRECV's lines and exit code are checked.

    yrecv_e2e.py CASE --com YRECV.COM [--keep]

Every process started here (DOSBox and sb, each in its own session under
timeout(1)) is ended here on every path. Standard library only.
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kavrel_e2e import Failure, expect, expect_equal, launch_dosbox, run_in_folder, stop  # noqa: E402
from rx_flow_test import DEFAULT_CYCLES, write_conf  # noqa: E402

CRLF = b"\r\n"
ACK = 0x06
ACCEPT_LIMIT_S = 20
TEMPORARY_NAME = "YRECV.$$$"

SMALL_SIZES = [("empty.bin", 0), ("one.bin", 1), ("f1023.bin", 1023), ("f1024.bin", 1024),
               ("f1025.bin", 1025)]


def make_files(folder, sizes, seed):
    rng = random.Random(seed)
    files = []
    for name, size in sizes:
        data = rng.randbytes(size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        files.append((name, data))
    return files


class Bridge(threading.Thread):
    """DOSBox's nullmodem on one side, sb's pipes on the other."""

    def __init__(self, listener, src, names, speed, handshake, damage, limit_s, log):
        super().__init__(daemon=True)
        self.listener = listener
        self.src = src
        self.names = names
        self.rate = speed / 10.0
        self.rts_cts = handshake == 2
        self.damage = damage  # None or (kind, after_acks, at_byte, seconds)
        self.deadline = time.monotonic() + limit_s
        self.log = log
        self.stop_event = threading.Event()
        self.error = None
        self.connected = False
        self.sb = None
        self.sb_code = None
        self.rts = True
        self.dtr = False
        self.acks = 0
        self.damaged_at = None     # seconds after the connection
        self.from_sb = 0           # bytes sb sent
        self.to_sb = bytearray()   # what DOSBox sent (control frames removed)
        self.first_s = None        # first byte from sb
        self.last_ack_s = None     # last ACK from DOSBox
        self.rts_drops = 0
        self.closed = False

    def run(self):
        try:
            self._run()
        except Exception as error:  # reported by the test, not lost in a thread
            self.error = "%s: %s" % (type(error).__name__, error)
        finally:
            if self.sb is not None:
                if self.sb.poll() is None:
                    try:
                        self.sb.wait(3)
                    except subprocess.TimeoutExpired:
                        pass
                stop(self.sb, 2)
                self.sb_code = self.sb.returncode

    def _run(self):
        self.listener.settimeout(ACCEPT_LIMIT_S)
        try:
            sock, _ = self.listener.accept()
        except socket.timeout:
            self.error = "DOSBox did not connect"
            return
        self.t0 = time.monotonic()
        self.connected = True
        self.sb = subprocess.Popen(
            ["timeout", "-k", "2", str(int(self.deadline - time.monotonic()) + 1),
             "sb", "--ymodem", "-k"] + self.names,
            cwd=self.src, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
            start_new_session=True, bufsize=0)
        sb_in, sb_out = self.sb.stdin.fileno(), self.sb.stdout.fileno()
        os.set_blocking(sb_in, False)
        os.set_blocking(sb_out, False)
        with sock:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.setblocking(False)
            to_dos = bytearray(b"\xff\x03")   # CTS and DSR on
            pending = bytearray()             # from sb, not yet paced out
            to_sb = bytearray()
            escape = False
            credit = 0.0
            cap = max(8.0, self.rate * 0.004)
            last = time.monotonic()
            since_ack = None    # bytes from sb since the damage's ACK
            hold_until = None
            sb_open = True
            while not self.stop_event.is_set():
                now = time.monotonic()
                if now > self.deadline:
                    self.error = "bridge deadline reached"
                    return
                holding = hold_until is not None and now < hold_until
                if hold_until is not None and not holding:
                    hold_until = None
                rlist = [sock] + ([sb_out] if sb_open else [])
                wlist = ([sock] if to_dos and not holding else []) + \
                        ([sb_in] if to_sb and sb_open and not holding else [])
                r, w, _ = select.select(rlist, wlist, [], 0.001 if pending else 0.02)
                if sock in r:
                    try:
                        chunk = sock.recv(65536)
                    except (BlockingIOError, InterruptedError):
                        chunk = None
                    except ConnectionResetError:
                        chunk = b""
                    if chunk == b"":
                        return
                    for byte in chunk or b"":
                        if escape:
                            escape = False
                            if byte != 0xFF:
                                rts, dtr = bool(byte & 1), bool(byte & 2)
                                if self.rts and not rts and self.dtr and dtr:
                                    self.rts_drops += 1  # a hold, not the close
                                self.rts, self.dtr = rts, dtr
                                continue
                        elif byte == 0xFF:
                            escape = True
                            continue
                        to_sb.append(byte)
                        self.to_sb.append(byte)
                        if byte == ACK:
                            self.acks += 1
                            self.last_ack_s = time.monotonic() - self.t0
                            if self.damage and self.acks == self.damage[1] and since_ack is None:
                                since_ack = 0
                if sb_out in r:
                    try:
                        data = os.read(sb_out, 65536)
                    except BlockingIOError:
                        data = None
                    if data == b"":
                        sb_open = False
                    elif data:
                        if self.first_s is None:
                            self.first_s = time.monotonic() - self.t0
                        pending += data
                if sb_in in w:
                    try:
                        n = os.write(sb_in, to_sb)
                        del to_sb[:n]
                    except BlockingIOError:
                        pass
                    except BrokenPipeError:
                        sb_open = False
                        to_sb.clear()
                now = time.monotonic()
                dt, last = now - last, now
                held = holding or (self.rts_cts and not self.rts)
                credit = 0.0 if held else min(credit + dt * self.rate, cap)
                n = min(int(credit), len(pending))
                if n > 0:
                    piece = pending[:n]
                    del pending[:n]
                    credit -= n
                    if since_ack is not None and self.damaged_at is None:
                        kind, _, at, seconds = self.damage
                        if since_ack + len(piece) > at:
                            i = at - since_ack
                            self.damaged_at = now - self.t0
                            if kind == "flip":
                                piece[i] ^= 0x55
                            elif kind == "drop":
                                del piece[i]
                            elif kind == "silence":
                                pending[0:0] = piece[i:]
                                del piece[i:]
                                hold_until = now + seconds
                            elif kind == "hangup":
                                to_dos += piece[:i].replace(b"\xff", b"\xff\xff")
                                sock.sendall(to_dos)  # what was on the line before the cut
                                self.closed = True
                                sock.shutdown(socket.SHUT_RDWR)
                                stop(self.sb, 1)
                                return
                        since_ack += len(piece)
                    self.from_sb += len(piece)
                    to_dos += piece.replace(b"\xff", b"\xff\xff")
                if to_dos and not holding:
                    try:
                        n = sock.send(to_dos)
                        del to_dos[:n]
                    except (BlockingIOError, InterruptedError):
                        pass
                    except (BrokenPipeError, ConnectionResetError):
                        return


class Session:
    """One DOSBox session running YRECV, with the bridge and sb on COM1."""

    def __init__(self, folder, com, files, speed, handshake, damage=None, limit_s=90,
                 usedtr=True, existing=None):
        self.folder = folder
        cdir = os.path.join(folder, "c")
        src = os.path.join(folder, "src")
        os.makedirs(os.path.join(cdir, "IN"))
        os.makedirs(src)
        self.src = src
        self.files = make_files(src, files, seed=speed + handshake)
        shutil.copyfile(com, os.path.join(cdir, "YRECV.COM"))
        for name, data in (existing or {}).items():
            with open(os.path.join(cdir, "IN", name), "wb") as f:
                f.write(data)
        with open(os.path.join(cdir, "RUN.BAT"), "wb") as f:
            f.write(b"@echo off\r\ncd \\IN\r\n"
                    b"C:\\YRECV 1 %d %d > C:\\OUT.TXT\r\n"
                    b"if errorlevel 1 echo 1 >> C:\\RC.TXT\r\n"
                    b"if not errorlevel 1 echo 0 >> C:\\RC.TXT\r\n" % (speed, handshake))
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sb_log = open(os.path.join(folder, "sb.txt"), "wb")
        try:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            conf = os.path.join(folder, "dosbox.conf")
            write_conf(conf, port, usedtr, DEFAULT_CYCLES)
            self.bridge = Bridge(listener, src, [n for n, _ in self.files], speed, handshake,
                                 damage, limit_s + 5, sb_log)
            self.bridge.start()
            started = time.monotonic()
            try:
                status = launch_dosbox(folder, cdir, conf, limit_s)
                self.seconds = time.monotonic() - started
                expect(status != 124, "DOSBox ran into its time limit")
            finally:
                self.bridge.stop_event.set()
                self.bridge.join(8)
        finally:
            listener.close()
            sb_log.close()

    def file(self, name):
        path = os.path.join(self.folder, "c", name)
        expect(os.path.exists(path), "DOSBox left no %s" % name)
        with open(path, "rb") as f:
            return f.read()

    def received(self):
        """Name (as DOS wrote it) -> contents of every file in C:\\IN."""
        indir = os.path.join(self.folder, "c", "IN")
        out = {}
        for name in os.listdir(indir):
            with open(os.path.join(indir, name), "rb") as f:
                out[name.upper()] = f.read()
        return out

    def describe(self):
        b = self.bridge
        out = ["bridge: connected=%s from_sb=%d acks=%d rts_drops=%d damaged_at=%s sb_code=%s "
               "error=%s to_sb=%r" % (b.connected, b.from_sb, b.acks, b.rts_drops, b.damaged_at,
                                      b.sb_code, b.error, bytes(b.to_sb[-60:]))]
        for name in ("sb.txt", "dosbox.txt"):
            try:
                with open(os.path.join(self.folder, name), errors="replace") as f:
                    out += ["---- %s (tail) ----" % name] + f.read().splitlines()[-15:]
            except OSError:
                pass
        for name in ("OUT.TXT", "RC.TXT"):
            path = os.path.join(self.folder, "c", name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    out.append("---- C:\\%s ---- %r" % (name, f.read()))
        out.append("C:\\IN: %s" % sorted((n, len(d)) for n, d in self.received().items()))
        return "\n".join(out)


def lines_for(files, failed=()):
    return b"".join(b"%s %d received\r\n" % (name.upper().encode(), len(data))
                    for name, data in files if name not in failed)


def check_all_arrived(session, first_lines=b""):
    b = session.bridge
    expect(b.error is None, "bridge: %s" % b.error)
    expect(b.connected, "DOSBox never connected to the bridge")
    received = session.received()
    wanted = {name.upper(): data for name, data in session.files}
    expect_equal(sorted(received), sorted(wanted), "files in C:\\IN")
    for name, data in wanted.items():
        expect(received[name] == data, "%s differs from what sb sent (%d bytes received, %d sent)"
               % (name, len(received[name]), len(data)))
    expect_equal(session.file("OUT.TXT"), first_lines + lines_for(session.files),
                 "YRECV's lines")
    expect_equal(session.file("RC.TXT").split(), [b"0"], "YRECV's exit code")
    expect_equal(b.sb_code, 0, "sb's exit status")


def batch_case(speed, handshake, big):
    def case(a, folder):
        sizes = SMALL_SIZES + [("random.bin", big)]
        session = Session(folder, a.com, sizes, speed, handshake, limit_s=a.limit or 300)
        b = session.bridge
        try:
            check_all_arrived(session)
        except Failure as failure:
            raise Failure("%s\n%s" % (failure, session.describe()))
        payload = sum(len(d) for _, d in session.files)
        span = b.last_ack_s - b.first_s
        line_rate = speed / 10.0
        print("%d files, %d bytes at %d bit/s, handshake %d: all arrived byte for byte; "
              "%d bytes on the line from sb in %.2f s; payload %.0f bytes/s = %.3f of the line "
              "rate (%.0f bytes/s), line use %.3f; RTS drops %d; DOSBox session %.1f s"
              % (len(session.files), payload, speed, handshake, b.from_sb, span,
                 payload / span, payload / span / line_rate, line_rate,
                 b.from_sb / span / line_rate, b.rts_drops, session.seconds))
        return session
    return case


DAMAGE_SIZES = SMALL_SIZES + [("random.bin", 12000)]
# YRECV's ACKs in that batch, as sb sends it: block 0 and EOT of every file,
# and one per data block (sb sends 1023 bytes as one 1024-byte block and
# 1025 as a 1024-byte and a 128-byte block).  The 17th ACK is that of the
# first data block of random.bin: damage placed after it falls inside its
# second block.
RANDOM_BLOCK_1_ACK = 2 + 3 + 3 + 3 + 4 + 2


def damage_case(kind, after_acks, at_byte, seconds=0.0):
    def case(a, folder):
        session = Session(folder, a.com, DAMAGE_SIZES, 115200, 2,
                          damage=(kind, after_acks, at_byte, seconds), limit_s=a.limit or 90)
        b = session.bridge
        try:
            expect(b.damaged_at is not None, "the damage was never applied")
            check_all_arrived(session)
        except Failure as failure:
            raise Failure("%s\n%s" % (failure, session.describe()))
        print("%s after ACK %d, byte %d (at %.2f s): every file still arrived exactly; "
              "YRECV sent %d NAKs; DOSBox session %.1f s"
              % (kind, after_acks, at_byte, b.damaged_at, b.to_sb.count(0x15), session.seconds))
        return session
    return case


def case_hangup(a, folder):
    # The connection is closed inside the second data block of random.bin.
    session = Session(folder, a.com, DAMAGE_SIZES, 115200, 2,
                      damage=("hangup", RANDOM_BLOCK_1_ACK, 500, 0), limit_s=a.limit or 150)
    b = session.bridge
    try:
        expect(b.error is None, "bridge: %s" % b.error)
        expect(b.closed, "the connection was never dropped")
        received = session.received()
        names = [n.upper() for n, _ in session.files]
        done = names[:-1]
        expect_equal(sorted(received), sorted(done), "files in C:\\IN (random.bin never complete)")
        for name, data in session.files[:-1]:
            expect(received[name.upper()] == data, "%s differs" % name)
        expect(TEMPORARY_NAME not in received, "the temporary file was left")
        out = session.file("OUT.TXT")
        expect_equal(out, lines_for(session.files[:-1]) +
                     b"RANDOM.BIN 12000 not received: line lost (too many errors)\r\n",
                     "YRECV's lines")
        expect_equal(session.file("RC.TXT").split(), [b"1"], "YRECV's exit code")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, session.describe()))
    print("connection dropped at %.2f s: YRECV listed the five files that arrived, gave up "
          "on random.bin and returned 1; no partial file left; DOSBox session %.1f s"
          % (b.damaged_at, session.seconds))
    return session


def case_no_dcd(a, folder):
    # Without usedtr:1 DOSBox's nullmodem never shows DCD: YRECV says it
    # cannot watch the carrier and receives the batch all the same.
    session = Session(folder, a.com, DAMAGE_SIZES, 115200, 0, limit_s=a.limit or 90,
                      usedtr=False)
    try:
        check_all_arrived(session, b"No carrier detect: not watching the carrier\r\n")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, session.describe()))
    print("no DCD: YRECV said so and every file arrived exactly; DOSBox session %.1f s"
          % session.seconds)
    return session


def case_names(a, folder):
    # Names DOS cannot take are refused with a line and written nowhere; the
    # batch goes on.  OK.BIN replaces a file of that name.
    sizes = [("toolongname.bin", 100), ("con", 50), ("a.b.c", 10), ("ok.bin", 2000)]
    session = Session(folder, a.com, sizes, 115200, 2, limit_s=a.limit or 90,
                      existing={"OK.BIN": b"an older file, longer than nothing"})
    b = session.bridge
    try:
        expect(b.error is None, "bridge: %s" % b.error)
        expect_equal(session.received(), {"OK.BIN": session.files[3][1]}, "files in C:\\IN")
        expect_equal(session.file("OUT.TXT"),
                     b"toolongname.bin 100 refused: not a DOS file name\r\n"
                     b"con 50 refused: not a DOS file name\r\n"
                     b"a.b.c 10 refused: not a DOS file name\r\n"
                     b"OK.BIN 2000 received\r\n", "YRECV's lines")
        expect_equal(session.file("RC.TXT").split(), [b"1"], "YRECV's exit code")
        expect_equal(b.sb_code, 0, "sb's exit status")
    except Failure as failure:
        raise Failure("%s\n%s" % (failure, session.describe()))
    print("three names refused and written nowhere, OK.BIN replaced; DOSBox session %.1f s"
          % session.seconds)
    return session


CASES = {
    "batch_115200_rts": batch_case(115200, 2, 200 * 1024),
    "batch_9600": batch_case(9600, 0, 200 * 1024),
    "flip": damage_case("flip", RANDOM_BLOCK_1_ACK, 600),
    "drop": damage_case("drop", RANDOM_BLOCK_1_ACK, 300),
    "silence": damage_case("silence", RANDOM_BLOCK_1_ACK, 400, 4.0),
    "hangup": case_hangup,
    "no_dcd": case_no_dcd,
    "names": case_names,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--com", required=True, help="YRECV.COM")
    p.add_argument("--limit", type=int, help="seconds for the DOSBox session")
    p.add_argument("--keep", action="store_true", help="keep the run folder")
    a = p.parse_args()
    if not os.path.exists(a.com):
        print("missing: %s (build it first)" % a.com, file=sys.stderr)
        return 1
    for tool in ("dosbox", "sb"):
        if shutil.which(tool) is None:
            print("%s is not installed (Debian packages dosbox, lrzsz)" % tool, file=sys.stderr)
            return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    ok = run_in_folder(a.case, "kavrel-yrecv-%s-" % a.case, a.keep,
                       lambda folder: CASES[a.case](a, folder))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
