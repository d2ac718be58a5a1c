#!/usr/bin/python3
"""Sending with flow control, end to end: TXTEST.COM in a headless DOSBox
sends its seeded stream to a peer on the far end of COM1.

The peer listens on a free loopback port; DOSBox connects to it as its COM1
(nullmodem, transparent:0, usedtr:1, so that DCD is on). It takes what
TXTEST sends, sends nothing itself, and may drop CTS at times (FF 02 for
CTS off, FF 03 for CTS and DSR on again). At the end TXTEST prints
"sent <count> <CRC-32>" and "received 0 00000000"; the peer checks that it
got TXTEST's stream whole and in order, that the count and CRC match, and
how fast the stream came.

    tx_flow_test.py CASE --com TXTEST.COM [--runs N] [--keep]

Cases: see CASES below.
"""

import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (RECEIVER_CYCLES, NullmodemPeer, Session, expect, expect_equal,  # noqa: E402
                     expect_usage, main, noted, usage_commands)

USAGE = b"Usage: TXTEST port speed handshake count\r\n"
CARRIER_LOST = b"CARRIER LOST\r\n"
CTS_OFF = b"\xff\x02"        # DSR on, CTS off
CTS_ON = b"\xff\x03"         # CTS and DSR on
LATE_LIMIT_S = 0.060         # the nullmodem's ~12 ms of data, and TXTEST's reaction


def txtest_stream(count, xon_xoff=False):
    """TXTEST's stream (txtest::next_stream_byte)."""
    x = 0x4B415652
    out = bytearray()
    while len(out) < count:
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        byte = x >> 24
        if not xon_xoff or byte not in (0x11, 0x13):
            out.append(byte)
    return bytes(out)


class ReceivingPeer(NullmodemPeer):
    """Takes TXTEST's bytes with their arrival times; with `hold_every`,
    drops CTS for `hold_s` each time that many more bytes have come."""

    def __init__(self, limit_s, hold_every=0, hold_s=0.0):
        super().__init__(11520, rts_cts=True, limit_s=limit_s)
        self.data = bytearray()
        self.first_s = self.last_s = None
        self.hold_every = hold_every
        self.hold_s = hold_s
        self.next_hold = hold_every
        self.frames_out = b""
        self.hold_until = None
        self.holds = []           # [start, bytes arrived in the hold, latest arrival offset]

    def ready(self):
        return False              # it sends no data

    def on_data(self, byte):
        now = self.now()
        if self.first_s is None:
            self.first_s = now
        self.last_s = now
        self.data.append(byte)
        if self.hold_until is not None:
            hold = self.holds[-1]
            hold[1] += 1
            hold[2] = now - hold[0]
        elif self.hold_every and len(self.data) >= self.next_hold:
            self.next_hold += self.hold_every
            self.hold_until = now + self.hold_s
            self.holds.append([now, 0, 0.0])
            self.frames_out += CTS_OFF

    def busy(self):
        return self.hold_until is not None

    def line_frames(self):
        if self.hold_until is not None and self.now() >= self.hold_until:
            self.hold_until = None
            self.frames_out += CTS_ON
        out, self.frames_out = self.frames_out, b""
        return out

    def summary(self):
        return "received=%d holds=%d" % (len(self.data), len(self.holds))


def tx_session(a, folder, commands, usedtr=True, **peer_options):
    peer = ReceivingPeer(a.limit + 5, **peer_options)
    return Session(folder, commands, peer, files={"TXTEST.COM": a.com}, usedtr=usedtr,
                   cycles=a.cycles, limit_s=a.limit).run()


def txtest(args, out="OUT.TXT"):
    return noted("TXTEST " + args, out)


def check_stream(a, folder, count, **peer_options):
    data = txtest_stream(count)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    session = tx_session(a, folder, txtest("1 115200 2 %d" % count), **peer_options)
    p = session.peer
    expect(p.error is None, "peer: %s" % p.error)
    expect(p.connected, "DOSBox never connected to the peer")
    expect_equal(session.file("OUT.TXT"),
                 b"sent %d %08X\r\nreceived 0 00000000\r\n" % (count, crc), "TXTEST's accounts")
    expect_equal(len(p.data), count, "bytes the peer got")
    expect(bytes(p.data) == data, "the peer got other bytes than TXTEST's stream")
    expect_equal(session.exit_codes(), [b"0"], "TXTEST's exit code")
    line_s = p.last_s - p.first_s
    rate = count / line_s / 11520.0
    return session, rate


def case_rts_115200(a, folder):
    """32 KiB at 115200 with RTS/CTS: exact, at 0.97 of the line rate or more."""
    count = 32768
    session, rate = check_stream(a, folder, count)
    expect(rate >= 0.97, "line rate %.4f, below 0.97" % rate)
    print("%d bytes at 115200 with RTS/CTS: exact, %.4f of the line rate; DOSBox session %.2f s"
          % (count, rate, session.seconds))
    return session


def case_cts_holds(a, folder):
    """32 KiB at 115200 while the peer drops CTS for 50 ms after every
    4096 bytes: exact, and nothing arrives later than the nullmodem's own
    delay into a hold."""
    count = 32768
    session, rate = check_stream(a, folder, count, hold_every=4096, hold_s=0.050)
    p = session.peer
    expect(len(p.holds) >= 7, "only %d holds" % len(p.holds))
    latest = max(h[2] for h in p.holds)
    expect(latest <= LATE_LIMIT_S, "a byte arrived %.3f s into a hold" % latest)
    print("%d bytes at 115200 with %d CTS holds: exact, %.4f of the line rate; at most %d bytes "
          "arrived in a hold, the latest %.1f ms into it; DOSBox session %.2f s"
          % (count, len(p.holds), rate, max(h[1] for h in p.holds), latest * 1000,
             session.seconds))
    return session


def case_carrier_lost(a, folder):
    """Without usedtr:1 DCD stays off: TXTEST reports CARRIER LOST and
    still closes the port."""
    session = tx_session(a, folder, txtest("1 115200 2 4096"), usedtr=False)
    p = session.peer
    expect(p.error is None, "peer: %s" % p.error)
    expect_equal(session.file("OUT.TXT"), CARRIER_LOST, "TXTEST's output")
    expect(p.frames and p.frames[-1][2] == 0, "DTR still up at the end: the port was not closed")
    expect_equal(session.exit_codes(), [b"0"], "TXTEST's exit code")
    print("CARRIER LOST reported after %d bytes; the port closed" % len(p.data))
    return session


def case_usage(a, folder):
    """Wrong words: the usage line, exit code 1, and the port never opened."""
    bad = ["", "1 115200 2", "1 115200 2 100 1", "5 115200 2 100", "1 49 2 100",
           "1 115200 4 100", "1 115200 2 -1"]
    session = tx_session(a, folder, usage_commands("TXTEST", bad), usedtr=False)
    expect_usage(session, "TXTEST", bad, USAGE)
    return session


CASES = {
    "rts_115200": case_rts_115200,
    "cts_holds": case_cts_holds,
    "carrier_lost": case_carrier_lost,
    "usage": case_usage,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, options=[
        ("--com", dict(required=True, help="TXTEST.COM", path=True)),
        ("--cycles", dict(default=RECEIVER_CYCLES, help="DOSBox cpu cycles setting")),
        ("--limit", dict(type=int, default=30, help="seconds per DOSBox session")),
    ]))
