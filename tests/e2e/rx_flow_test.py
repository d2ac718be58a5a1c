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

Cases: see CASES below. The session and the peer's line handling are the
shared harness's (harness.py); the peer is a thread of this script with its
own deadline.
"""

import os
import random
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (RECEIVER_CYCLES, XOFF, XON, NullmodemPeer, Session, expect,  # noqa: E402
                     expect_equal, expect_usage, main, noted, usage_commands)

DONE = b"DONE\r\n"
USAGE = b"Usage: RXTEST port speed handshake count pause\r\n"
CARRIER_LOST = b"CARRIER LOST\r\n"

QUIET_LIMIT_S = 8        # after the last byte: time for RXTEST to drain
PAD_BYTE = 0x55
PAD_LIMIT = 4096


class StreamPeer(NullmodemPeer):
    """Sends `data` once it has seen DTR up (RXTEST opened the port), and
    filler when RXTEST still waits `quiet_s` after the last byte (bytes were
    lost: the filler lets it finish and print the CRC of what it took);
    stops once DONE CR LF has come back."""

    def __init__(self, data, rate, handshake, limit_s, quiet_s=QUIET_LIMIT_S, lag=0):
        super().__init__(rate, rts_cts=handshake in (2, 3), xon_xoff=handshake in (1, 3),
                         limit_s=limit_s, lag=lag)
        self.data = data
        self.quiet_s = quiet_s
        self.sent = 0             # bytes of `data` sent
        self.padded = 0           # filler bytes sent after the data
        self.text = bytearray()   # other data bytes from the DOS side
        self.first_s = self.last_s = None  # first and last data byte sent
        self.done_s = None        # when DONE CR LF had arrived
        self.next_pad = 0.0

    def ready(self):
        return self.dtr_up_s is not None and self.dtr() and self.done_s is None

    def busy(self):
        return self.dtr() and self.done_s is None

    def next_bytes(self, n):
        now = self.now()
        if self.sent < len(self.data):
            piece = self.data[self.sent:self.sent + n]
            if self.first_s is None:
                self.first_s = now
            self.sent += len(piece)
            if self.sent == len(self.data):
                self.last_s = now
            return piece
        if now - self.last_s > self.quiet_s and self.padded < PAD_LIMIT and now >= self.next_pad:
            self.padded += 1
            self.next_pad = now + 0.005
            return bytes([PAD_BYTE])
        return b""

    def on_data(self, byte):
        self.text.append(byte)
        if self.done_s is None and self.text.endswith(DONE):
            self.done_s = self.now()

    def summary(self):
        return "sent=%d padded=%d text=%r" % (self.sent, self.padded, bytes(self.text[-40:]))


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


def rx_session(a, folder, commands, data=b"", rate=960, handshake=0, usedtr=True,
               quiet_s=QUIET_LIMIT_S, lag=0, files=None):
    """One DOSBox session running RXTEST, with a StreamPeer on COM1."""
    peer = StreamPeer(data, rate, handshake, a.limit + 5, quiet_s, lag)
    return Session(folder, commands, peer, files=dict(files or {}, **{"RXTEST.COM": a.com}),
                   usedtr=usedtr, cycles=a.cycles, limit_s=a.limit).run()


def rxtest(args, out="OUT.TXT"):
    """RXTEST with `args` into `out`, its exit code noted in RC.TXT."""
    return noted("RXTEST " + args, out)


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
    session = rx_session(a, folder, list(before) +
                         rxtest("1 %d %d %d %d" % (speed, handshake, count, pause)),
                         data=data, rate=speed / 10.0, handshake=handshake, lag=a.lag,
                         files=files)
    p = session.peer
    expect(p.error is None, "peer: %s" % p.error)
    expect(p.connected, "DOSBox never connected to the peer")
    expect(p.dtr_up_s is not None, "DTR never came up: RXTEST did not open the port")
    expect_equal(p.sent, count, "bytes the peer sent")
    expect_equal(session.file("OUT.TXT"), b"%d %08X\r\n" % (count, crc),
                 "RXTEST's count and CRC-32 (seed %d)" % seed)
    expect_equal(p.padded, 0, "filler bytes RXTEST needed after the data")
    expect_equal(bytes(p.text), DONE, "what RXTEST sent besides flow control")
    expect_equal(session.exit_codes(), [b"0"], "RXTEST's exit code")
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
    # The stale bytes would come first; 16 KiB also take the ring through
    # XOFF and XON a few times with the FIFO found on.
    session = check_flow(a, folder, 115200, 1, 16384, 2,
                         before=["RESIDENT F > C:\\F.TXT"])
    expect_equal(session.file("F.TXT"), b"C1\r\n", "IIR left by RESIDENT F (FIFO on)")
    return session


def case_overflow_without_handshake(a, folder):
    # The control for the flow-control cases: the same pauses at 115200 with
    # no handshake overflow the ring, and the count-and-CRC check sees it.
    count = 4096
    data = make_data(11, count, 0)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    session = rx_session(a, folder, rxtest("1 115200 0 %d 1" % count), data=data,
                         rate=11520, handshake=0, quiet_s=1)
    p = session.peer
    expect(p.error is None, "peer: %s" % p.error)
    expect_equal(p.sent, count, "bytes the peer sent")
    expect(p.padded > 0, "RXTEST needed no filler: nothing was lost without flow control")
    out = session.file("OUT.TXT")
    expect(out.startswith(b"%d " % count) and out != b"%d %08X\r\n" % (count, crc),
           "RXTEST's line should give the count and a CRC that differs from %08X: %r"
           % (crc, out))
    print("without flow control %d of %d bytes were lost (filler needed); RXTEST printed %r"
          % (p.padded, count, out))
    return session


def case_carrier_lost(a, folder):
    # Without usedtr:1 DCD stays off on DOSBox's nullmodem: the armed event
    # fires at the first data_waiting, and RXTEST reports it instead of a
    # count, sends no DONE and still closes the port (DTR drops).
    data = make_data(7, 2048, 2)
    session = rx_session(a, folder, rxtest("1 9600 2 2048 0"), data=data, rate=960,
                         handshake=2, usedtr=False)
    p = session.peer
    expect(p.error is None, "peer: %s" % p.error)
    expect(p.dtr_up_s is not None, "DTR never came up: RXTEST did not open the port")
    expect_equal(session.file("OUT.TXT"), CARRIER_LOST, "RXTEST's output")
    expect_equal(bytes(p.text), b"", "bytes RXTEST sent")
    expect(p.frames[-1][2] == 0, "DTR still up at the end: the port was not closed")
    expect_equal(session.exit_codes(), [b"0"], "RXTEST's exit code")
    print("CARRIER LOST reported; DTR up at %.2f s and down at %.2f s; %d bytes offered"
          % (p.dtr_up_s, p.frames[-1][0], p.sent))
    return session


def case_usage(a, folder):
    # Wrong words: a usage line, exit code 1, and the port never opened.
    bad = ["", "1 9600 1 100", "1 9600 1 100 1 1", "5 9600 1 100 1", "1 0 1 100 1",
           "1 1 1 100 1", "1 9600 4 100 1", "1 9600 1 -1 1", "1 9600 1 100 70000", "1 9600 1 2147483648 1",
           "1 9600 1 100 -1"]
    session = rx_session(a, folder, usage_commands("RXTEST", bad), usedtr=False)
    expect_usage(session, "RXTEST", bad, USAGE)
    return session


# At 9600 bit/s, RXTEST with a pause of 7 ticks after every 256 bytes takes
# about 660 bytes a second of the 960 that arrive: the ring passes its
# high-water mark after about 5 s, and 8 KiB make the peer be held and
# released several times.
CASES = {
    "xon_9600": flow_case(9600, 1, 8192, 7),
    "rts_9600": flow_case(9600, 2, 8192, 7),
    "xon_115200": flow_case(115200, 1, 65536, 1),
    "rts_115200": flow_case(115200, 2, 65536, 1),
    "both_115200": flow_case(115200, 3, 32768, 1),
    "stale_fifo": case_stale_fifo,
    "overflow_without_handshake": case_overflow_without_handshake,
    "carrier_lost": case_carrier_lost,
    "usage": case_usage,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, options=[
        ("--com", dict(required=True, help="RXTEST.COM", path=True)),
        ("--resident", dict(help="RESIDENT.COM (stale_fifo)", path=True)),
        ("--seed", dict(type=int, help="data seed (default: one per case)")),
        ("--cycles", dict(default=RECEIVER_CYCLES, help="DOSBox cpu cycles setting")),
        ("--limit", dict(type=int, default=60, help="seconds per DOSBox session")),
        ("--lag", dict(type=int, default=0,
                       help="flow cases: bytes the peer sends on after each hold (a slow peer)")),
        ("--speed", dict(type=int, default=115200)),
        ("--handshake", dict(type=int, default=2)),
        ("--count", dict(type=int, default=65536)),
        ("--pause", dict(type=int, default=1)),
    ], default=("custom", lambda a: flow_case(a.speed, a.handshake, a.count, a.pause))))
