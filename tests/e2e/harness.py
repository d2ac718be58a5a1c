"""The end-to-end harness every DOSBox case file shares.

The DOSBox sessions, the peers on their serial line, kavrel-modem and the
command line of a case file are tools/dosbox-run/dosbox_run/ (session,
peers, runner), which run-demo uses too; this file gives the cases what
they take of it under one name, `harness`, and adds what the cases of
KAVREL and its test programs share, and the peer that runs lrzsz's sb or
rb behind the line (ChildPeer).

Standard library only.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tools", "dosbox-run"))
# What the cases take of the harness's base (noqa: E402, F401 for each).
from dosbox_run.peers import (XOFF, XON, LineThread, NullmodemPeer,  # noqa
                              NullmodemReader, Peer, accept_line, loopback_listener, receive,
                              send_some)
from dosbox_run.runner import main, modem_session  # noqa
from dosbox_run.session import (ACCEPT_LIMIT_S, CRLF, RECEIVER_CYCLES, Failure,  # noqa
                                Session, expect, expect_equal, noted, nullmodem, stop)

ACK, CAN = 0x06, 0x18

OFF_HOOK_SEQUENCE = b"AT\r\nATH1\r\n"
CARRIER_MESSAGE = b"No Carrier... Make modem busy\r\n"


def kavrel(args, out):
    """DOS commands that run KAVREL with `args` into C:\\`out` and note its
    exit code in RC.TXT."""
    return noted("KAVREL" + (" " + args if args else ""), out)


def expect_exit_codes_zero(session):
    """Every program whose exit code the session noted in RC.TXT gave 0."""
    codes = session.exit_codes()
    expect(codes and all(code == b"0" for code in codes),
           "exit codes noted by the DOS session: %r" % codes)


def parse_probe(text, what):
    """PROBE's line: COM1's registers, the interrupt mask and line 4's vector."""
    fields = {}
    for item in text.decode("ascii", "replace").split():
        key, _, value = item.partition("=")
        fields[key] = value
    expect(set(fields) == {"IER", "LCR", "DLL", "DLM", "MCR", "IMR", "VEC"},
           "%s: not a probe line: %r" % (what, text))
    return fields


def usage_commands(program, bad):
    """DOS commands that run `program` with each of the command lines
    `bad`, into U0.TXT, U1.TXT, ..., their exit codes noted in RC.TXT."""
    commands = []
    for i, args in enumerate(bad):
        commands += noted(program + " " + args, "U%d.TXT" % i)
    return commands


def expect_usage(session, program, bad, usage):
    """Each run of usage_commands(program, bad) printed the usage line
    `usage` and gave exit code 1, and none opened the port (DTR never came
    up at the peer)."""
    for i, args in enumerate(bad):
        expect_equal(session.file("U%d.TXT" % i), usage, "output of '%s %s'" % (program, args))
    expect_equal(session.exit_codes(), [b"1"] * len(bad), "exit codes")
    expect(session.peer.dtr_up_s is None, "DTR came up: a bad command line opened the port")
    print("usage line and exit code 1 for %d bad command lines" % len(bad))


class ChildPeer(NullmodemPeer):
    """DOSBox's nullmodem on one side, a child process with pipes on the
    other (lrzsz's sb or rb: `argv`, run in `folder` under timeout(1), its
    standard error to `log`), started when DOSBox connects.  Its bytes go
    to DOSBox paced at `rate` bytes a second (with `rts_cts`, only while
    RTS is on), DOSBox's data bytes go to it.  When DOSBox closes the
    connection the child's pipes are closed, as a hang-up ends its line.

    Faults on the line, each at most once: `damage` is None or (kind,
    after_acks, at_byte, seconds): at byte `at_byte` of what the child sends
    after DOSBox's `after_acks`-th ACK, flip a byte, drop one, hold the line
    silent both ways for `seconds`, or hang up.  `answer_faults` are
    (nth, value, into): the `nth` (from 1) byte `value` the child sends
    becomes the bytes `into` (b"": it is lost).  `dos_flips` are offsets in
    what DOSBox sends whose byte reaches the child changed.  `batches` are
    (folder, argv) of later children, each started once the last one has
    ended and a 'C' comes (a YRECV run after another)."""

    def __init__(self, argv, folder, rate, rts_cts, limit_s, log, damage=None,
                 answer_faults=(), dos_flips=(), batches=()):
        super().__init__(rate, rts_cts=rts_cts, limit_s=limit_s)
        self.argv = list(argv)
        self.dest = folder
        self.log = log
        self.damage = damage
        self.answer_faults = {(nth, value): into for nth, value, into in answer_faults}
        self.dos_flips = set(dos_flips)
        self.batches = list(batches)
        self.proc = None
        self.open = True
        self.code = None            # the last child's exit status
        self.codes = []             # every child's
        self.ended = False          # the last child ended by itself
        self.counts = {}            # byte value -> how many the child sent
        self.acks = 0
        self.ack_times = []         # of every ACK from DOSBox
        self.last_ack_s = None
        self.first_can_s = None     # first CAN from DOSBox
        self.since_ack = None       # bytes from the child since the damage's ACK
        self.damaged_at = None      # seconds after the connection
        self.faults_done = 0        # answer faults and flips applied
        self.from_child = 0         # bytes the child sent
        self.to_child = bytearray()  # what DOSBox sent (control frames removed)
        self.pending = bytearray()   # from the child, not yet paced out
        self.unwritten = bytearray()  # from DOSBox, not yet written to the child
        self.child_first_s = None    # first byte from the child
        self.child_last_s = None     # last byte from the child
        self.dos_first_s = None      # first byte from DOSBox

    def on_connect(self):
        self.start_child(self.dest, self.argv)

    def start_child(self, folder, argv):
        self.proc = subprocess.Popen(
            ["timeout", "-k", "2", str(int(self.limit_s) + 1)] + list(argv), cwd=folder,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
            start_new_session=True, bufsize=0)
        self.open = True
        os.set_blocking(self.proc.stdin.fileno(), False)
        os.set_blocking(self.proc.stdout.fileno(), False)

    def next_child(self):
        """The last child has ended: its status is noted and the next
        batch's child started, with nothing of the last one left to send."""
        try:
            self.proc.wait(3)
        except subprocess.TimeoutExpired:
            stop(self.proc, 1)
        self.codes.append(self.proc.returncode)
        for pipe in (self.proc.stdin, self.proc.stdout):
            pipe.close()
        self.pending.clear()
        self.unwritten.clear()
        self.log.write(b"\n==== next batch ====\n")
        self.log.flush()
        self.start_child(*self.batches.pop(0))

    def on_finish(self):
        if self.proc is None:
            return
        if self.proc.poll() is None and not self.hangup:
            try:
                self.proc.wait(1)   # after a whole batch the child is about to end
            except subprocess.TimeoutExpired:
                pass
        # The line is gone: the child's input ends and its output goes nowhere.
        for pipe in (self.proc.stdin, self.proc.stdout):
            try:
                pipe.close()
            except OSError:
                pass
        if self.proc.poll() is None and not self.hangup:
            try:
                self.proc.wait(3)
            except subprocess.TimeoutExpired:
                pass
        self.ended = self.proc.poll() is not None
        stop(self.proc, 1 if self.hangup else 2)
        self.code = self.proc.returncode
        self.codes.append(self.code)

    def busy(self):
        return bool(self.pending)

    def readers(self):
        return [self.proc.stdout.fileno()] if self.proc and self.open else []

    def writers(self):
        return [self.proc.stdin.fileno()] if self.proc and self.open and self.unwritten else []

    def serve(self, readable, writable):
        if not self.proc:
            return
        out, into = self.proc.stdout.fileno(), self.proc.stdin.fileno()
        if out in readable:
            try:
                data = os.read(out, 65536)
            except BlockingIOError:
                data = None
            if data == b"":
                self.open = False
            elif data:
                if self.child_first_s is None:
                    self.child_first_s = self.now()
                self.pending += self.answers(data)
        if into in writable:
            try:
                del self.unwritten[:os.write(into, self.unwritten)]
            except BlockingIOError:
                pass
            except BrokenPipeError:
                self.open = False
                self.unwritten.clear()

    def answers(self, data):
        """`data` from the child with the answer faults applied."""
        if not self.answer_faults:
            return data
        out = bytearray()
        for byte in data:
            self.counts[byte] = self.counts.get(byte, 0) + 1
            into = self.answer_faults.pop((self.counts[byte], byte), None)
            if into is None:
                out.append(byte)
            else:
                out += into
                self.faults_done += 1
        return bytes(out)

    def on_data(self, byte):
        if self.dos_first_s is None:
            self.dos_first_s = self.now()
        if not self.open and self.batches and byte == ord("C"):
            self.next_child()
        if len(self.to_child) in self.dos_flips:
            self.dos_flips.discard(len(self.to_child))
            self.faults_done += 1
            byte ^= 0x55
        self.unwritten.append(byte)
        self.to_child.append(byte)
        if byte == CAN and self.first_can_s is None:
            self.first_can_s = self.now()
        if byte == ACK:
            self.acks += 1
            self.last_ack_s = self.now()
            self.ack_times.append(self.last_ack_s)
            if self.damage and self.acks == self.damage[1] and self.since_ack is None:
                self.since_ack = 0

    def next_bytes(self, n):
        piece = self.pending[:n]
        del self.pending[:n]
        if self.since_ack is not None and self.damaged_at is None and piece:
            kind, _, at, seconds = self.damage
            if self.since_ack + len(piece) > at:
                i = at - self.since_ack
                self.damaged_at = self.now()
                if kind == "flip":
                    piece[i] ^= 0x55
                elif kind == "drop":
                    del piece[i]
                elif kind == "silence":
                    self.pending[0:0] = piece[i:]
                    del piece[i:]
                    self.silent_until = time.monotonic() + seconds
                elif kind == "hangup":
                    del piece[i:]
                    self.hangup = True
            self.since_ack += len(piece)
        self.from_child += len(piece)
        if piece:
            self.child_last_s = self.now()
        return bytes(piece)

    def summary(self):
        return "from_child=%d acks=%d damaged_at=%s faults=%d code=%s to_child=%r" % (
            self.from_child, self.acks, self.damaged_at, self.faults_done, self.code,
            bytes(self.to_child[-60:]))
