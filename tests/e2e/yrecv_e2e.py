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
silent line). When DOSBox closes the connection, sb's pipes are closed, as
a hang-up ends a sender's line. After DOSBox ends the received files are
compared with the sent ones byte for byte, and YRECV's lines and exit code
are checked.

With G on YRECV's command line sb streams YMODEM-G: it sends a file's
blocks back to back, and it does not stop for CAN CAN (neither while it
streams nor in answer to its EOT); it ends when its line goes away.

    yrecv_e2e.py CASE --com YRECV.COM [--keep]

The session and the bridge (ChildPeer, which runs sb under timeout(1) and
ends it on every path) are the shared harness's (harness.py).
"""

import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (RECEIVER_CYCLES, ChildPeer, Session, expect, expect_equal,  # noqa: E402
                     main, noted, nullmodem)

NAK = 0x15
# YRECV's own files: the empty file under the name DOS made up for the run
# (8 characters, no extension) and its work files after it.
WORK_EXTENSIONS = (".YR$", ".YRO", ".YRJ")
TEMPORARY_NAME = "YRECV's work files"
LEFT_ALONE = b"Work file of another YRECV left alone: "
STREAM_ERROR = b"line error (YMODEM-G cannot resend)"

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


def sb_argv(names):
    return ["sb", "--ymodem", "-k", "-vv"] + list(names)


class YrecvSession(Session):
    """One DOSBox session running `YRECV 1 speed handshake` (with `ymodem_g`:
    `... G`) in C:\\IN, with the bridge and sb on COM1; `existing` files
    are in C:\\IN before.  With `loader` (a program's path, its words) that
    program runs YRECV; `before` are DOS commands that come first."""

    def __init__(self, folder, com, files, speed, handshake, damage=None, limit_s=90,
                 usedtr=True, existing=None, ymodem_g=False, loader=None, before=(), port=1,
                 shared=None, seed=None, txdelay_ms=None):
        src = os.path.join(folder, "src")
        os.makedirs(src)
        if shared:  # C:\IN is this folder, which another session shares
            os.makedirs(os.path.join(folder, "c"))
            os.symlink(shared, os.path.join(folder, "c", "IN"))
        self.files = make_files(src, files, seed=speed + handshake if seed is None else seed)
        self.sb_log = open(os.path.join(folder, "sb.txt"), "wb")
        bridge = ChildPeer(sb_argv(n for n, _ in self.files), src, speed / 10.0, handshake == 2,
                           limit_s + 5, self.sb_log, damage=damage)
        if txdelay_ms is not None:  # DOSBox's nullmodem gathers bytes that long, not 12 ms
            bridge.serial_line = lambda port, usedtr: "%s txdelay:%d" % (
                nullmodem(port, usedtr), txdelay_ms)
        c_files = {"YRECV.COM": com}
        c_files.update({"IN/" + name: data for name, data in (existing or {}).items()})
        command = "C:\\YRECV %d %d %d%s" % (port, speed, handshake, " G" if ymodem_g else "")
        if loader:  # (path, words): `words = C:\\YRECV.COM ...` run by the loader
            c_files[os.path.basename(loader[0]).upper()] = loader[0]
            command = "C:\\%s %s = C:\\YRECV.COM%s" % (os.path.basename(loader[0]).upper(),
                                                        loader[1], command[len("C:\\YRECV"):])
        commands = list(before) + ["cd \\IN"] + noted(command, "OUT.TXT")
        super().__init__(folder, commands, bridge, files=c_files, dirs=["IN"], usedtr=usedtr,
                         cycles=RECEIVER_CYCLES, limit_s=limit_s, com=port)
        self.bridge = bridge

    def run(self):
        try:
            super().run()
        finally:
            self.sb_log.close()
        expect(not self.timed_out, "DOSBox ran into its time limit")
        return self

    def received(self):
        """Name (as DOS wrote it) -> contents of every file in C:\\IN."""
        indir = os.path.join(self.cdir, "IN")
        out = {}
        for name in os.listdir(indir):
            with open(os.path.join(indir, name), "rb") as f:
                out[name.upper()] = f.read()
        return out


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
    expect_equal(session.exit_codes(), [b"0"], "YRECV's exit code")
    expect_equal(b.code, 0, "sb's exit status")


def line_share(session, speed):
    """The batch's payload per second, as a share of the line rate: from the
    first byte sb sent to YRECV's last ACK."""
    b = session.bridge
    payload = sum(len(d) for _, d in session.files)
    return payload / (b.last_ack_s - b.child_first_s) / (speed / 10.0)


def big_file_share(session, speed, ymodem_g):
    """The last file's payload per second, as a share of the line rate:
    from YRECV's ACK of its block 0 to the ACK of its last EOT (the one
    before the ACK that ends the batch).  What the small files before it
    cost in turnarounds does not count: this is the streaming rate."""
    b = session.bridge
    block_0 = 2 * len(SMALL_SIZES) + 1 if ymodem_g else RANDOM_BLOCK_1_ACK - 1
    span = b.ack_times[-2] - b.ack_times[block_0 - 1]
    return len(session.files[-1][1]) / span / (speed / 10.0)


def describe_batch(session, speed, handshake, ymodem_g):
    b = session.bridge
    payload = sum(len(d) for _, d in session.files)
    span = b.last_ack_s - b.child_first_s
    return ("%d files, %d bytes at %d bit/s, handshake %d%s: all arrived byte for byte; "
            "%d bytes on the line from sb in %.2f s; payload %.0f bytes/s = %.3f of the line "
            "rate (%.0f bytes/s), line use %.3f; the last file alone %.3f of the line rate; "
            "%d ACKs, RTS drops %d; DOSBox session %.1f s"
            % (len(session.files), payload, speed, handshake, ", YMODEM-G" if ymodem_g else "",
               b.from_child, span, payload / span, line_share(session, speed), speed / 10.0,
               b.from_child / span / (speed / 10.0), big_file_share(session, speed, ymodem_g),
               b.acks, b.rts_drops, session.seconds))


class Sessions:
    """The sessions of a case that runs more than one, for run_in_folder."""

    def __init__(self, sessions):
        self.sessions = sessions
        self.seconds = sum(s.seconds for s in sessions)


def batch_case(speed, handshake, big, ymodem_g_too=False):
    """The batch of SMALL_SIZES and a file of `big` bytes, received whole.
    With `ymodem_g_too` the same batch comes a second time with YMODEM-G,
    in a session of its own, and its last file must stream at MIN_G_SHARE
    of the line rate; the figures of both are reported side by side."""
    def case(a, folder):
        sizes = SMALL_SIZES + [("random.bin", big)]
        sessions = []
        for ymodem_g in (False, True) if ymodem_g_too else (False,):
            sub = os.path.join(folder, "g" if ymodem_g else "plain") if ymodem_g_too else folder
            os.makedirs(sub, exist_ok=True)
            session = YrecvSession(sub, a.com, sizes, speed, handshake, limit_s=a.limit or 300,
                                   ymodem_g=ymodem_g).run()
            check_all_arrived(session)
            b = session.bridge
            if ymodem_g:
                # No ACK per block: one for each block 0 and each last EOT,
                # and one for the empty block 0 that ends the batch; a NAK
                # only for each first EOT.
                expect_equal(b.acks, 2 * len(session.files) + 1, "ACKs YRECV sent with G")
                expect_equal(b.to_child.count(NAK), len(session.files), "NAKs YRECV sent with G")
            print(describe_batch(session, speed, handshake, ymodem_g))
            sessions.append(session)
        if ymodem_g_too:
            plain, g = (big_file_share(s, speed, s is sessions[1]) for s in sessions)
            print("same run, %d bit/s with RTS/CTS, the file of %d bytes: %.3f of the line rate "
                  "without G, %.3f with G" % (speed, big, plain, g))
            expect(g >= MIN_G_SHARE, "YMODEM-G streamed at only %.3f of the line rate (at least "
                   "%.2f wanted)" % (g, MIN_G_SHARE))
        return Sessions(sessions)
    return case


# With YMODEM-G nothing waits for the nullmodem's delayed replies inside a
# file but its EOTs.
MIN_G_SHARE = 0.97


DAMAGE_SIZES = SMALL_SIZES + [("random.bin", 12000)]
# YRECV's ACKs in that batch, as sb sends it: block 0 and EOT of every file,
# and one per data block (sb sends 1023 bytes as one 1024-byte block and
# 1025 as a 1024-byte and a 128-byte block).  The 17th ACK is that of the
# first data block of random.bin: damage placed after it falls inside its
# second block.
RANDOM_BLOCK_1_ACK = 2 + 3 + 3 + 3 + 4 + 2


def damage_case(kind, after_acks, at_byte, seconds=0.0):
    def case(a, folder):
        session = YrecvSession(folder, a.com, DAMAGE_SIZES, 115200, 2,
                               damage=(kind, after_acks, at_byte, seconds),
                               limit_s=a.limit or 90).run()
        b = session.bridge
        expect(b.damaged_at is not None, "the damage was never applied")
        check_all_arrived(session)
        print("%s after ACK %d, byte %d (at %.2f s): every file still arrived exactly; "
              "YRECV sent %d NAKs; DOSBox session %.1f s"
              % (kind, after_acks, at_byte, b.damaged_at, b.to_child.count(0x15), session.seconds))
        return session
    return case


# With YMODEM-G YRECV ACKs only each block 0 and each last EOT: the 11th
# ACK is that of random.bin's block 0; its first data block (STX, 1029
# bytes) follows it.
G_RANDOM_BLOCK_0_ACK = 2 * 5 + 1


def case_g_flip(a, folder):
    # A byte flipped in random.bin's second block, with YMODEM-G: YRECV
    # cannot have it sent again and ends the batch at once.
    session = YrecvSession(folder, a.com, DAMAGE_SIZES, 115200, 2,
                           damage=("flip", G_RANDOM_BLOCK_0_ACK, 1029 + 600, 0),
                           limit_s=a.limit or 60, ymodem_g=True).run()
    b = session.bridge
    expect(b.error is None, "bridge: %s" % b.error)
    expect(b.damaged_at is not None, "the damage was never applied")
    received = session.received()
    expect_equal(sorted(received), sorted(n.upper() for n, _ in session.files[:-1]),
                 "files in C:\\IN (no RANDOM.BIN, no %s)" % TEMPORARY_NAME)
    for name, data in session.files[:-1]:
        expect(received[name.upper()] == data, "%s differs" % name)
    expect_equal(session.file("OUT.TXT"), lines_for(session.files[:-1]) +
                 b"RANDOM.BIN 12000 not received: " + STREAM_ERROR + b"\r\n", "YRECV's lines")
    expect_equal(session.exit_codes(), [b"1"], "YRECV's exit code")
    expect(bytes(b.to_child).endswith(b"\x18\x18"),
           "YRECV did not end with CAN CAN: %r" % bytes(b.to_child[-8:]))
    expect(b.first_can_s is not None and b.first_can_s - b.damaged_at < 1.0,
           "the CAN came %s s after the damage" % (b.first_can_s and b.first_can_s - b.damaged_at))
    expect(b.ended, "sb did not end when its line went away")
    print("flip with G at %.2f s: CAN CAN %.3f s later; the five files before random.bin "
          "intact, no partial file, errorlevel 1; sb ended (status %s); DOSBox session %.1f s"
          % (b.damaged_at, b.first_can_s - b.damaged_at, b.code, session.seconds))
    return session


def disk_error_case(dos_version, allowed, answer):
    """A critical error in a disk write of YRECV.COM itself: CRITERR.COM runs
    YRECV and, at its fourth write to a file (second.bin's second block),
    calls YRECV's INT 24h handler as DOS does for a disk that fails, with
    `allowed` answers, and reports to YRECV what DOS would: success after
    Ignore (the write never happened), failure after Fail.  Under DOS 2
    (`dos_version`) the start-up can only answer Ignore.  Either way the
    file is a disk error: CAN CAN, no SECOND.BIN, no temporary file."""
    def case(a, folder):
        expect(a.criterr, "this case needs --criterr CRITERR.COM")
        sizes = [("first.bin", 2048), ("second.bin", 5120)]  # in blocks of 1024 bytes
        before = ["ver set %s" % dos_version] if dos_version else []
        session = YrecvSession(folder, a.com, sizes, 115200, 2, limit_s=a.limit or 60,
                               loader=(a.criterr, "%s D 3" % allowed), before=before).run()
        b = session.bridge
        expect(b.error is None, "bridge: %s" % b.error)
        first = session.files[0]
        expect_equal(session.received(), {first[0].upper(): first[1]},
                     "files in C:\\IN (no SECOND.BIN, no %s)" % TEMPORARY_NAME)
        expect_equal(session.file("OUT.TXT"),
                     lines_for(session.files[:1]) + b"SECOND.BIN 5120 not received: disk error\r\n"
                     b"ANSWER=%02X EFFECT=%02X CALLS=01 WRITES=0004 END=0001\r\n"
                     % (answer, answer), "YRECV's lines and CRITERR's report")
        expect(bytes(b.to_child).endswith(b"\x18\x18"),
               "YRECV did not end with CAN CAN: %r" % bytes(b.to_child[-8:]))
        expect(b.ended and b.code != 0, "sb did not end cancelled (status %s)" % b.code)
        print("critical error in a disk write (DOS %s, allowed %s, YRECV answered %s): disk "
              "error, CAN CAN, FIRST.BIN intact, no SECOND.BIN and no %s; DOSBox session %.1f s"
              % (dos_version or "5", allowed, {0: "Ignore", 3: "Fail"}[answer], TEMPORARY_NAME,
                 session.seconds))
        return session
    return case


def case_hangup(a, folder):
    # The connection is closed inside the second data block of random.bin,
    # with YMODEM-G, where YRECV gives up after one wait of 5 s: this shows
    # that a hang-up ends the batch cleanly.  How long plain YMODEM waits
    # (ten waits of 5 s) is shown on the simulated PC, where waiting costs
    # no time.
    session = YrecvSession(folder, a.com, DAMAGE_SIZES, 115200, 2, ymodem_g=True,
                           damage=("hangup", G_RANDOM_BLOCK_0_ACK, 1029 + 500, 0),
                           limit_s=a.limit or 40).run()
    b = session.bridge
    expect(b.error is None, "bridge: %s" % b.error)
    expect(b.hangup, "the connection was never dropped")
    received = session.received()
    names = [n.upper() for n, _ in session.files]
    done = names[:-1]
    expect_equal(sorted(received), sorted(done), "files in C:\\IN (random.bin never complete)")
    for name, data in session.files[:-1]:
        expect(received[name.upper()] == data, "%s differs" % name)
    expect(not [n for n in received if n.endswith(WORK_EXTENSIONS) or "." not in n],
           "a work file was left")
    out = session.file("OUT.TXT")
    expect_equal(out, lines_for(session.files[:-1]) +
                 b"RANDOM.BIN 12000 not received: " + STREAM_ERROR + b"\r\n", "YRECV's lines")
    expect_equal(session.exit_codes(), [b"1"], "YRECV's exit code")
    print("connection dropped at %.2f s: YRECV listed the five files that arrived, gave up "
          "on random.bin and returned 1; no partial file left; DOSBox session %.1f s"
          % (b.damaged_at, session.seconds))
    return session


# The files a caller must never be able to change, in the folder YRECV
# receives into (C:\\), each named in a batch of its own after a new file;
# with /R or without, and the reason YRECV gives.
PROTECTED = [("YRECV.COM", " /R", b"in use"),   # YRECV's own program
             ("RUN.BAT", "", b"exists"),        # the batch file that runs it
             ("OUT.TXT", " /R", b"in use"),     # YRECV's redirected output
             ("DATA.BIN", "", b"exists")]       # a data file
NO_CARRIER = b"No carrier detect: not watching the carrier\r\n"


def case_protected(a, folder):
    """Five YRECV runs in one session, in C:\\ beside YRECV.COM, RUN.BAT,
    the log OUT.TXT (YRECV's output appended to it) and DATA.BIN; each run
    gets a batch of its own from a new sb.  Runs 1 to 4: a new file, then one
    of the four with a caller's contents, refused at its block 0 (CAN CAN):
    all four unchanged, and sb reports each of those batches as failed.  Run
    5, with /R, replaces DATA.BIN exactly."""
    rng = random.Random(7)
    original = rng.randbytes(4000)
    batches = []
    for i, (name, _, _) in enumerate(PROTECTED + [("DATA.BIN", None, None)]):
        src = os.path.join(folder, "src%d" % i)
        os.makedirs(src)
        files = [("new%d.bin" % i, rng.randbytes(300)),
                 (name.lower(), b"@echo off\r\necho a caller's %s\r\n" % name.encode())]
        if i == len(PROTECTED):
            files = [("data.bin", rng.randbytes(5000))]
        for n, data in files:
            with open(os.path.join(src, n), "wb") as f:
                f.write(data)
        batches.append((src, files))
    commands = []
    for _, switch, _ in PROTECTED + [(None, " /R", None)]:
        commands += ["YRECV 1 115200 2%s >> C:\\OUT.TXT" % switch,
                     "if errorlevel 1 echo 1 >> C:\\RC.TXT",
                     "if not errorlevel 1 echo 0 >> C:\\RC.TXT"]
    with open(a.com, "rb") as f:
        program = f.read()
    sb_log = open(os.path.join(folder, "sb.txt"), "wb")
    bridge = ChildPeer(sb_argv(n for n, _ in batches[0][1]), batches[0][0], 11520.0, True, 60,
                       sb_log, batches=[(src, sb_argv(n for n, _ in files))
                                        for src, files in batches[1:]])
    try:
        session = Session(folder, commands, bridge, files={"YRECV.COM": program,
                                                           "DATA.BIN": original},
                          cycles=RECEIVER_CYCLES, limit_s=a.limit or 40).run()
    finally:
        sb_log.close()
    expect(not session.timed_out, "DOSBox ran into its time limit")
    expect(bridge.error is None, "bridge: %s" % bridge.error)
    lines = b""
    for i, (name, _, reason) in enumerate(PROTECTED):
        lines += NO_CARRIER + b"NEW%d.BIN 300 received\r\n%s %d refused: %s\r\n" % (
            i, name.encode(), len(batches[i][1][1][1]), reason)
    fresh = batches[-1][1][0][1]
    lines += NO_CARRIER + b"DATA.BIN 5000 received\r\n"
    out = session.file("OUT.TXT")
    expect_equal(out, lines, "YRECV's lines in OUT.TXT, and nothing else")
    expect_equal(session.file("YRECV.COM"), program, "YRECV.COM")
    with open(os.path.join(session.cdir, "RUN.BAT"), "rb") as f:
        expect(b"a caller's" not in f.read(), "RUN.BAT was replaced")
    expect_equal(session.file("DATA.BIN"), fresh, "DATA.BIN, replaced with /R")
    for i in range(len(batches) - 1):
        expect_equal(session.file("NEW%d.BIN" % i), batches[i][1][0][1], "NEW%d.BIN" % i)
    expect_equal(sorted(os.listdir(session.cdir)),
                 sorted(["DATA.BIN", "OUT.TXT", "RC.TXT", "RUN.BAT", "YRECV.COM"] +
                        ["NEW%d.BIN" % i for i in range(len(PROTECTED))]),
                 "files in C:\\ (none of YRECV's own)")
    expect_equal(session.exit_codes(), [b"1"] * len(PROTECTED) + [b"0"], "YRECV's exit codes")
    expect_equal(bridge.codes, [128] * len(PROTECTED) + [0], "sb's exit statuses")
    with open(os.path.join(folder, "sb.txt"), "rb") as f:
        log = f.read()
    expect_equal(log.count(b"Transfer incomplete"), len(PROTECTED), "sb's failed batches")
    print("YRECV.COM, RUN.BAT, OUT.TXT and DATA.BIN each refused at block 0 and unchanged "
          "(%s), sb's batch failed each time (status 128); DATA.BIN replaced exactly with /R; "
          "DOSBox session %.1f s" % (", ".join(r.decode() for _, _, r in PROTECTED),
                                     session.seconds))
    return session


def case_two_nodes(a, folder):
    """Two YRECVs in two DOSBoxes, each on its own COM1 (two nodes of a BBS
    on a network), receive into one folder (C:\\IN of both is the same host
    folder), the second started 2.5 s after the first, while the first file
    is still arriving: each file arrives exact under its own name, nothing
    crosses, and the second start leaves the first's work file alone and
    says so."""
    shared = os.path.join(folder, "shared")
    os.makedirs(shared)
    results = {}

    def node(n, files, seed):
        try:
            results[n] = YrecvSession(os.path.join(folder, "node%d" % n), a.com, files,
                                      115200, 2, limit_s=a.limit or 40, port=1,
                                      shared=shared, seed=seed).run()
        except Exception as error:  # raised below, in the case's thread
            results[n] = error

    first = threading.Thread(target=node, args=(1, [("a.bin", 60000)], 1))
    second = threading.Thread(target=node, args=(2, [("b.bin", 30000)], 2))
    first.start()
    time.sleep(2.5)
    second.start()
    first.join()
    second.join()
    for n in (1, 2):
        if isinstance(results[n], Exception):
            raise results[n]
    wanted = {}
    for n in (1, 2):
        session = results[n]
        wanted.update({name.upper(): d for name, d in session.files})
        out = session.file("OUT.TXT")
        if n == 2:
            said = out[len(LEFT_ALONE) + 8:].startswith(b".YR$\r\n")
            expect(out.startswith(LEFT_ALONE) and said,
                   "node 2 did not say it left node 1's work file alone: %r" % out)
            out = out[out.index(b"\r\n") + 2:]
        expect_equal(out, lines_for(session.files), "node %d's lines" % n)
        expect_equal(session.exit_codes(), [b"0"], "node %d's exit code" % n)
        expect_equal(session.bridge.code, 0, "node %d's sb" % n)
    received = results[1].received()
    expect_equal(sorted(received), sorted(wanted), "files in the shared folder")
    for name, data in wanted.items():
        expect(received[name] == data, "%s differs (%d bytes, %d sent)"
               % (name, len(received[name]), len(data)))
    b1, b2 = results[1].bridge, results[2].bridge
    overlap = min(b1.last_ack_s + b1.t0, b2.last_ack_s + b2.t0) - max(b1.child_first_s + b1.t0,
                                                                      b2.child_first_s + b2.t0)
    expect(overlap > 0, "the two transfers did not overlap")
    print("two nodes on COM1 and one folder: A.BIN (60000 bytes) and B.BIN (30000, 2.5 s "
          "later) both exact, the transfers overlapping %.1f s; nothing crossed" % overlap)
    return Sessions([results[1], results[2]])


def case_no_dcd(a, folder):
    # Without usedtr:1 DOSBox's nullmodem never shows DCD: YRECV says it
    # cannot watch the carrier and receives the batch all the same.
    session = YrecvSession(folder, a.com, DAMAGE_SIZES, 115200, 0, limit_s=a.limit or 90,
                           usedtr=False).run()
    check_all_arrived(session, b"No carrier detect: not watching the carrier\r\n")
    print("no DCD: YRECV said so and every file arrived exactly; DOSBox session %.1f s"
          % session.seconds)
    return session


def case_names(a, folder):
    # A name DOS cannot take is refused at its block 0 with CAN CAN and
    # written nowhere; sb counts the batch as failed.
    sizes = [("ok.bin", 2000), ("toolongname.bin", 100), ("last.bin", 10)]
    session = YrecvSession(folder, a.com, sizes, 115200, 2, limit_s=a.limit or 90).run()
    b = session.bridge
    expect(b.error is None, "bridge: %s" % b.error)
    expect_equal(session.received(), {"OK.BIN": session.files[0][1]}, "files in C:\\IN")
    expect_equal(session.file("OUT.TXT"),
                 b"OK.BIN 2000 received\r\n"
                 b"toolongname.bin 100 refused: not a DOS file name\r\n", "YRECV's lines")
    expect_equal(session.exit_codes(), [b"1"], "YRECV's exit code")
    expect_equal(b.code, 128, "sb's exit status")
    print("a name DOS cannot take refused at its block 0 and written nowhere, sb's batch "
          "failed (status 128); DOSBox session %.1f s" % session.seconds)
    return session


CASES = {
    "batch_115200_rts": batch_case(115200, 2, 64 * 1024, ymodem_g_too=True),
    # Without a handshake at 9600 bit/s the blocks' ACKs alone pace sb; a
    # few blocks of the big file show it.
    "batch_9600": batch_case(9600, 0, 8 * 1024),
    "flip": damage_case("flip", RANDOM_BLOCK_1_ACK, 600),
    "drop": damage_case("drop", RANDOM_BLOCK_1_ACK, 300),
    "silence": damage_case("silence", RANDOM_BLOCK_1_ACK, 400, 4.0),
    "g_flip": case_g_flip,
    # DOS 2 has no Fail: the start-up answers Ignore (even where a DOS 3
    # would allow Fail), and DOS reports success.
    "disk_ignored_dos2": disk_error_case("2 11", "FI", 0),
    # DOS 3 and later when only Ignore is allowed: the same.
    "disk_ignored_dos5": disk_error_case(None, "I", 0),
    "disk_failed_dos5": disk_error_case(None, "F", 3),
    "hangup": case_hangup,
    "protected": case_protected,
    "two_nodes": case_two_nodes,
    "no_dcd": case_no_dcd,
    "names": case_names,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, programs=("dosbox", "sb"), options=[
        ("--com", dict(required=True, help="YRECV.COM", path=True)),
        ("--limit", dict(type=int, help="seconds for the DOSBox session")),
        ("--criterr", dict(help="CRITERR.COM (the disk_ cases)", path=True)),
    ]))
