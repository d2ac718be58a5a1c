#!/usr/bin/python3
"""YSEND end to end: YSEND.COM in a headless DOSBox sends a YMODEM batch to
Debian's lrzsz `rb --ymodem`, to YRECV.COM in a second DOSBox, and to a
receiver here that cancels.

rb: a bridge listens on a free loopback port; DOSBox connects to it as its
COM1 (nullmodem, transparent:0, usedtr:1) when YSEND raises DTR, and the
bridge then starts `rb --ymodem` in a fresh folder with pipes for its
standard input and output. Bytes from rb go to DOSBox paced at the line
rate (with RTS/CTS, only while the RTS bit of DOSBox's last control frame
is on); bytes from DOSBox (control frames taken out) go to rb.

YRECV: two DOSBoxes joined by the null-modem cable of cable.py (both
without usedtr: no carrier, so both programs say they do not watch it).
The same batch also goes from lrzsz `sb` to YRECV (yrecv_e2e.py's
session), at the same time, so that the two senders are timed in one run.

    ysend_e2e.py CASE --com YSEND.COM [--yrecv YRECV.COM] [--keep]

Every process started here is bounded by its own time limit and ended on
every path.
"""

import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (RECEIVER_CYCLES, ChildPeer, Failure, NullmodemPeer, Session,  # noqa: E402
                     expect, expect_equal, main, noted)
from cable import Cable  # noqa: E402
from yrecv_e2e import YrecvSession, line_share, make_files  # noqa: E402

ACK, NAK, CAN = 0x06, 0x15, 0x18
SPEED = 115200
RATE = SPEED / 10.0

# The batch for rb: an empty file, the sizes around a block's edges, and
# 64 KiB; every byte value occurs.
RB_SIZES = [("empty.bin", 0), ("one.bin", 1), ("f128.bin", 128), ("f129.bin", 129),
            ("f1024.bin", 1024), ("f1025.bin", 1025), ("big.bin", 65536)]


def sent_lines(files):
    """YSEND's lines for `files`, as a set: DOSBox finds the files of a
    mounted folder in the host's order."""
    return set(b"%s %d sent" % (name.upper().encode(), len(data)) for name, data in files)


def lines_of(text):
    return set(line for line in text.split(b"\r\n") if line)


def expect_every_byte_value(files):
    values = set()
    for _, data in files:
        values.update(data)
    expect(len(values) == 256, "the batch holds only %d byte values" % len(values))


def ysend_files(folder, sizes, seed):
    src = os.path.join(folder, "src")
    os.makedirs(src)
    files = make_files(src, sizes, seed)
    return src, files


def ysend_to_rb(a, folder, files, src, limit_s, **faults):
    """YSEND.COM sending `files` (from `src`) to rb --ymodem at 115200 with
    RTS/CTS, the line between them damaged as `faults` say (ChildPeer's
    answer_faults and dos_flips).  Checks what every such run must show:
    the files rb wrote exact, YSEND's lines and errorlevel 0, rb's exit 0.
    Returns the session and the bridge."""
    dest = os.path.join(folder, "rb")
    os.makedirs(dest)
    log = open(os.path.join(folder, "sb.txt"), "wb")   # the dump shows sb.txt's tail
    bridge = ChildPeer(["rb", "--ymodem"], dest, RATE, True, 40, log, **faults)
    c_files = {"YSEND.COM": a.com}
    c_files.update({"OUT/" + name.upper(): os.path.join(src, name) for name, _ in files})
    try:
        session = Session(folder, noted("C:\\YSEND 1 %d 2 C:\\OUT\\*.BIN" % SPEED, "OUT.TXT"),
                          bridge, files=c_files, dirs=["OUT"], usedtr=True,
                          cycles=RECEIVER_CYCLES, limit_s=limit_s).run()
    finally:
        log.close()
    expect(not session.timed_out, "DOSBox ran into its time limit")
    expect(bridge.error is None, "bridge: %s" % bridge.error)
    received = {}
    for name in os.listdir(dest):
        with open(os.path.join(dest, name), "rb") as f:
            received[name] = f.read()
    expect_equal(sorted(received), sorted(n for n, _ in files), "files rb wrote")
    for name, data in files:
        expect(received[name] == data, "%s differs (%d bytes received, %d sent)"
               % (name, len(received[name]), len(data)))
    expect_equal(lines_of(session.file("OUT.TXT")), sent_lines(files), "YSEND's lines")
    expect_equal(session.exit_codes(), [b"0"], "YSEND's exit code")
    expect_equal(bridge.code, 0, "rb's exit status")
    return session, bridge


def case_rb(a, folder):
    """YSEND to rb --ymodem at 115200 with RTS/CTS: the files arrive exact,
    rb exits 0, YSEND lists every file as sent and ends with 0."""
    src, files = ysend_files(folder, RB_SIZES, 20)
    expect_every_byte_value(files)
    session, bridge = ysend_to_rb(a, folder, files, src, 30)
    payload = sum(len(d) for _, d in files)
    span = bridge.child_last_s - bridge.dos_first_s
    print("%d files, %d bytes to rb --ymodem at %d bit/s with RTS/CTS: all exact, rb exit 0; "
          "%.2f s from YSEND's first byte to rb's last = %.3f of the line rate; DOSBox %.1f s"
          % (len(files), payload, SPEED, span, payload / span / RATE, session.seconds))
    return session


def case_rb_damaged(a, folder):
    """YSEND to rb through a line that loses and damages bytes both ways:
    rb's ACK of the first block 0 is lost (rb then ACKs the repeat and asks
    for the data with NAK, about 10 s later), a byte of a data block from
    YSEND arrives changed (rb NAKs it, YSEND sends the block again), and
    rb's ACK of the file's last EOT is lost (its request for the next file
    tells YSEND).  The file arrives exact, rb exits 0, YSEND ends with
    errorlevel 0."""
    src, files = ysend_files(folder, [("a.bin", 3000)], 21)
    # rb's ACKs: 1 block 0 (lost), 2 its repeat, 3 to 5 the data blocks,
    # 6 the last EOT (lost).  YSEND's bytes: block 0 twice (133 each), then
    # a.bin's first data block, whose byte 600 arrives changed.
    session, bridge = ysend_to_rb(a, folder, files, src, 35,
                                  answer_faults=[(1, ACK, b""), (6, ACK, b"")],
                                  dos_flips=[2 * 133 + 600])
    expect_equal(bridge.faults_done, 3, "faults applied")
    print("YSEND to rb with rb's ACK of block 0 lost, a data byte changed and rb's ACK of the "
          "EOT lost: the file exact, rb exit 0, YSEND errorlevel 0; DOSBox %.1f s"
          % session.seconds)
    return session


def case_yrecv_damaged(a, folder):
    """YSEND to YRECV (plain YMODEM, RTS/CTS) in a second DOSBox over the
    cable, with faults both ways: YRECV's ACK of the first block 0 lost
    (YSEND sends it again), a byte of YSEND's second data block changed
    (YRECV NAKs it once the line is quiet), the ACK of a later data block
    lost (YRECV NAKs after its 2 s wait) and YRECV's request for the second
    file turned from C into G by one bit (YSEND waits for the next).  Every
    file arrives exact and both end with errorlevel 0."""
    expect(a.yrecv, "this case needs --yrecv YRECV.COM")
    started = time.monotonic()
    src, files = ysend_files(folder, [("a.bin", 5000), ("b.bin", 3000)], 23)
    cable = Cable(limit_s=60)
    # YSEND's bytes: block 0 twice (133 each), block 1 (1029), then block 2.
    cable.ends[0].damage(flips=[2 * 133 + 1029 + 600])
    # YRECV's: ACK 1 is block 0's; ACK 2 its repeat's, 3 block 1's, 4 block
    # 2's sent again; ACK 5 block 3's.  C 1 asks for the batch, 2 and 3 for
    # the data (after each ACK of block 0), 4 for the second file.
    cable.ends[1].damage(faults=[(1, ACK, b""), (5, ACK, b""), (4, ord("C"), b"G")])
    sender, receiver = over_the_cable(a, folder, cable, src, files, "")
    expect_both_ended_well(cable, sender, receiver, files)
    expect_equal(cable.ends[0].faults_done + cable.ends[1].faults_done, 4, "faults applied")
    took = time.monotonic() - started
    print("YSEND to YRECV with four faults both ways (an ACK of block 0 and of a data block "
          "lost, a data byte changed, a C turned into G): both files exact, errorlevel 0 on "
          "both sides; %.1f s" % took)
    return Result(took)


def case_yrecv_empty(a, folder):
    """YSEND to YRECV over the cable, an empty file first: YRECV's NAK of
    its first EOT is lost.  YRECV asks for the EOT again with NAK, not with
    the C that YSEND takes for the next file's request (its EOT's ACK
    lost), which would send B.BIN's block 0 into the empty file's
    reception as a repeat: B.BIN 'sent' but never kept, errorlevel 0 on
    both sides.  Both files arrive."""
    expect(a.yrecv, "this case needs --yrecv YRECV.COM")
    started = time.monotonic()
    src, files = ysend_files(folder, [("empty.bin", 0), ("b.bin", 3000)], 29)
    cable = Cable(limit_s=60)
    cable.ends[1].damage(faults=[(1, NAK, b"")])  # YRECV's first NAK: the first EOT's
    sender, receiver = over_the_cable(a, folder, cable, src, files, "", "EMPTY.BIN B.BIN")
    expect_both_ended_well(cable, sender, receiver, files)
    expect_equal(cable.ends[1].faults_done, 1, "faults applied")
    took = time.monotonic() - started
    print("YSEND to YRECV, the NAK of an empty file's first EOT lost: both files exact, "
          "errorlevel 0 on both sides; %.1f s" % took)
    return Result(took)


# The batch of the two-DOSBox case: mostly one file, since each file costs
# some round trips, each through both DOSBoxes and the cable.
G_SIZES = [("one.bin", 1), ("f1025.bin", 1025), ("big.bin", 96 * 1024)]
G_SEED = SPEED + 2  # what yrecv_e2e's session seeds its files with
MIN_G_SHARE = 0.97
# Every DOSBox of the case gathers what its nullmodem sends for 1 ms, not
# DOSBox's default 12: YSEND's every round trip crosses two DOSBoxes, sb's
# only one, and with 12 ms each way the rig, not the sender, would decide
# which is quicker (measured with 12 ms: YSEND 0.961, sb 0.972).
TXDELAY_MS = 1
# YSEND's every answer from YRECV also crosses YSEND's own DOSBox (its
# nullmodem's polling and txdelay) and the relay, where sb's comes through
# a pipe: measured under a parallel ctest run, about 1 ms more per round
# trip.  "No slower than sb" allows YSEND 3 ms per answer YRECV gave.
HOP_S = 0.003


class Result:
    def __init__(self, seconds):
        self.seconds = seconds


def in_thread(body):
    """Runs body() in a thread; returns a join() that gives its result or
    raises what it raised."""
    box = {}

    def run():
        try:
            box["result"] = body()
        except BaseException as error:  # re-raised in the caller's thread
            box["error"] = error
    thread = threading.Thread(target=run, daemon=True)
    thread.start()

    def join(limit_s):
        thread.join(limit_s)
        if thread.is_alive():
            raise Failure("a session did not end")
        if "error" in box:
            raise box["error"]
        return box["result"]
    return join


def over_the_cable(a, folder, cable, src, files, words, names="*.BIN"):
    """YSEND with `words` (" G" or "") in one DOSBox sends `files` (in
    `src`, given to it as `names`) over `cable` to YRECV with the same
    words in a second; returns both sessions once both have ended."""
    sender_dir, receiver_dir = os.path.join(folder, "ysend"), os.path.join(folder, "yrecv")
    os.makedirs(sender_dir)
    os.makedirs(receiver_dir)
    c_files = {"YSEND.COM": a.com}
    c_files.update({"OUT/" + name.upper(): os.path.join(src, name) for name, _ in files})
    sender_join = in_thread(lambda: Session(
        sender_dir, ["cd \\OUT"] + noted("C:\\YSEND 1 %d 2%s %s" % (SPEED, words, names), "OUT.TXT"),
        cable.ends[0], files=c_files, dirs=["OUT"], cycles=RECEIVER_CYCLES, limit_s=40).run())
    # YRECV asks 4 ticks after its start: YSEND must have the port open.
    limit = time.monotonic() + 20
    while cable.ends[0].dtr_up_s() is None:
        expect(time.monotonic() < limit, "YSEND never raised DTR")
        time.sleep(0.02)
    receiver = Session(receiver_dir,
                       ["cd \\IN"] + noted("C:\\YRECV 1 %d 2%s" % (SPEED, words), "OUT.TXT"),
                       cable.ends[1], files={"YRECV.COM": a.yrecv}, dirs=["IN"],
                       cycles=RECEIVER_CYCLES, limit_s=40).run()
    return sender_join(45), receiver


def expect_both_ended_well(cable, sender, receiver, files):
    """What every run over the cable must show: the cable without error,
    YRECV kept exactly `files`, YSEND said each was sent, and both ended
    with errorlevel 0."""
    expect(cable.error is None, "cable: %s" % cable.error)
    expect_kept(receiver, files)
    no_carrier = b"No carrier detect: not watching the carrier"
    expect_equal(lines_of(sender.file("OUT.TXT")), sent_lines(files) | {no_carrier},
                 "YSEND's lines")
    expect_equal(sender.exit_codes(), [b"0"], "YSEND's exit code")
    expect_equal(receiver.exit_codes(), [b"0"], "YRECV's exit code")


def expect_kept(receiver, files):
    """YRECV's session kept exactly `files` in C:\\IN."""
    indir = os.path.join(receiver.cdir, "IN")
    received = {}
    for name in os.listdir(indir):
        with open(os.path.join(indir, name), "rb") as f:
            received[name.upper()] = f.read()
    expect_equal(sorted(received), sorted(n.upper() for n, _ in files), "files YRECV kept")
    for name, data in files:
        expect(received[name.upper()] == data, "%s differs" % name)


def case_g_to_yrecv(a, folder):
    """YSEND with G to YRECV with G in a second DOSBox, over the cable; at
    the same time lrzsz sb sends the same batch to YRECV."""
    expect(a.yrecv, "this case needs --yrecv YRECV.COM")
    started = time.monotonic()
    sb_folder = os.path.join(folder, "sb")
    os.makedirs(sb_folder)
    sb_join = in_thread(lambda: YrecvSession(sb_folder, a.yrecv, G_SIZES, SPEED, 2, limit_s=40,
                                             ymodem_g=True, txdelay_ms=TXDELAY_MS).run())

    src, files = ysend_files(folder, G_SIZES, G_SEED)
    cable = Cable(limit_s=60, txdelay_ms=TXDELAY_MS)
    sender, receiver = over_the_cable(a, folder, cable, src, files, " G")
    sb = sb_join(45)
    for s, who in ((sender, "YSEND's"), (receiver, "YRECV's"), (sb, "sb's YRECV")):
        expect(not s.timed_out, "%s DOSBox ran into its time limit" % who)
    expect_both_ended_well(cable, sender, receiver, files)
    # sb's batch, the same files, arrived too.
    expect_equal(sorted(sb.received()), sorted(n.upper() for n, _ in files), "files from sb")
    for name, data in files:
        expect(sb.received()[name.upper()] == data, "%s from sb differs" % name)
    expect_equal(sb.bridge.code, 0, "sb's exit status")

    # From the sender's first byte to the receiver's last answer, as
    # yrecv_e2e times sb.
    payload = sum(len(d) for _, d in files)
    span = cable.ends[1].last_s - cable.ends[0].first_s
    share = payload / span / RATE
    sb_share = line_share(sb, SPEED)
    print("%d files, %d bytes at %d bit/s with RTS/CTS and YMODEM-G, same run (nullmodem txdelay "
          "%d ms): YSEND to YRECV over the cable %.4f of the line rate (%.2f s), sb to YRECV "
          "%.4f (%.2f s); all exact" % (len(files), payload, SPEED, TXDELAY_MS, share, span,
                                        sb_share, payload / sb_share / RATE))
    expect(share >= MIN_G_SHARE, "YSEND reached only %.3f of the line rate (at least %.2f wanted)"
           % (share, MIN_G_SHARE))
    sb_span = payload / sb_share / RATE
    allowed = HOP_S * len(cable.ends[1].data)
    expect(span <= sb_span + allowed, "YSEND took %.3f s, sb %.3f s (%.3f s allowed for the "
           "cable's hop)" % (span, sb_span, allowed))
    return Result(time.monotonic() - started)


class CancellingReceiver(NullmodemPeer):
    """A YMODEM receiver that asks with `request` once YSEND has raised DTR,
    ACKs block 0, asks again, and sends CAN CAN once `after` bytes of data
    (block headers included) have come; it notes when DTR drops (YSEND's
    close_port) and every byte YSEND sent after the CAN CAN."""

    def __init__(self, request, after):
        super().__init__(RATE, rts_cts=True, limit_s=30)
        self.request = request
        self.after = after
        self.out = bytearray()
        self.asked_s = None
        self.header = bytearray()
        self.data = 0
        self.can_s = None
        self.after_can = 0
        self.dtr_down_s = None

    def busy(self):
        return bool(self.out)

    def ready(self):
        if self.asked_s is None and self.dtr_up_s is not None and \
                self.now() - self.dtr_up_s > 0.5:
            self.asked_s = self.now()
            self.out += bytes((self.request,))
        if self.dtr_up_s is not None and self.dtr_down_s is None and not self.dtr():
            self.dtr_down_s = self.now()
        return True

    def next_bytes(self, n):
        piece = bytes(self.out[:n])
        del self.out[:n]
        return piece

    def on_data(self, byte):
        if self.can_s is not None:
            self.after_can += 1
        elif len(self.header) < 133:
            self.header.append(byte)
            if len(self.header) == 133:
                self.out += bytes((ACK, self.request))
        else:
            self.data += 1
            if self.data == self.after:
                self.can_s = self.now()
                self.out += bytes((CAN, CAN))

    def summary(self):
        return "header=%d data=%d can_s=%s dtr_down_s=%s" % (len(self.header), self.data,
                                                             self.can_s, self.dtr_down_s)


def cancel_case(request, words, after):
    def case(a, folder):
        src, files = ysend_files(folder, [("big.bin", 40000), ("next.bin", 100)], 7)
        peer = CancellingReceiver(ord(request), after)
        c_files = {"YSEND.COM": a.com, "BIG.BIN": os.path.join(src, "big.bin"),
                   "NEXT.BIN": os.path.join(src, "next.bin")}
        session = Session(folder, noted("C:\\YSEND 1 %d 2%s BIG.BIN NEXT.BIN" % (SPEED, words),
                                        "OUT.TXT"), peer, files=c_files,
                          cycles=RECEIVER_CYCLES, limit_s=20).run()
        expect(not session.timed_out, "DOSBox ran into its time limit")
        expect(peer.error is None, "peer: %s" % peer.error)
        expect(peer.can_s is not None, "the receiver never cancelled")
        expect_equal(session.file("OUT.TXT"),
                     b"No carrier detect: not watching the carrier\r\n"
                     b"BIG.BIN not sent: cancelled by the receiver\r\n"
                     b"NEXT.BIN not sent: batch ended\r\n", "YSEND's lines")
        expect_equal(session.exit_codes(), [b"1"], "YSEND's exit code")
        expect(peer.dtr_down_s is not None, "YSEND never closed the port")
        took = peer.dtr_down_s - peer.can_s
        expect(took < 2.0, "YSEND closed the port %.2f s after the CAN CAN" % took)
        print("CAN CAN %s: YSEND stopped (%d bytes after it, those on their way), closed the "
              "port %.2f s later, errorlevel 1; DOSBox %.1f s"
              % ("while streaming" if request == "G" else "instead of an ACK", peer.after_can,
                 took, session.seconds))
        return session
    return case


CASES = {
    "rb": case_rb,
    "rb_damaged": case_rb_damaged,
    "g_to_yrecv": case_g_to_yrecv,
    "yrecv_damaged": case_yrecv_damaged,
    "yrecv_empty": case_yrecv_empty,
    # The CAN CAN comes while YSEND streams, or (without G) it answers the
    # first data block instead of an ACK.
    "cancel_g": cancel_case("G", " G", 1029 + 500),
    "cancel": cancel_case("C", "", 1029),
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, programs=("dosbox", "sb", "rb"), options=[
        ("--com", dict(required=True, help="YSEND.COM", path=True)),
        ("--yrecv", dict(help="YRECV.COM (the g_to_yrecv case)", path=True)),
    ]))
