#!/usr/bin/python3
"""The real DOS binaries on QEMU's PC (qemu_run.py), case by case.

    qemu_cases.py CASE --qemu QEMU --boot BOOT.BIN --shim MODEM_LINES.SO
                  --sim kavrel-sim --kavrel KAVREL.COM --rxtest RXTEST.COM
                  --txtest TXTEST.COM --term TERM.COM --keys KEYS.COM
                  --criterr CRITERR.COM
                  [--folder DIR] [--keep]

Each case boots QEMU once or a few times, each run bounded; the run's
folder is removed when the case passes (kept with --keep or on a failure).
KAVREL's runs are compared with kavrel-sim's trace of the same run from
the same starting state, write by write.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, os.pardir, "e2e"))
from qemu_run import (CTS, DCD, DSR, DTR, GARBAGE, OTHER_HANDLER, RTS, STDIN_FILE,  # noqa: E402
                      WAIT_TRANSMITTER, Run, new_folder)
from harness import (CARRIER_MESSAGE, OFF_HOOK_SEQUENCE, XOFF, XON, Failure,  # noqa: E402
                     expect, expect_equal)
from rx_flow_test import CARRIER_LOST, DONE, make_data  # noqa: E402
from rx_flow_test import USAGE as RXTEST_USAGE  # noqa: E402
from tx_flow_test import USAGE as TXTEST_USAGE  # noqa: E402
from tx_flow_test import txtest_stream  # noqa: E402

TICK_S = 0.0549254
ALL_LINES = DCD | CTS | DSR
GAP_MIN_S, GAP_MAX_S = 0.100, 0.185

# SeaBIOS leaves COM1 so; kavrel-sim's COM1 as a 16550A starts the same
# way but for MCR (OUT2), which --mcr gives it.
SEABIOS_SIM_OPTIONS = ["--uart=1:16550a", "--mcr=1:08"]


def com(a, name):
    with open(getattr(a, name), "rb") as f:
        return f.read()


def boot(a):
    with open(a.boot, "rb") as f:
        return f.read()


def run(a, folder, program, **options):
    """One QEMU run of `program` (an attribute of `a`), to its end."""
    r = Run(a.qemu, boot(a), a.shim, com(a, program), folder, **options)
    with r:
        return r.wait()


def run_with(a, folder, program, peer, **options):
    """One QEMU run with `peer(run)` called until QEMU ends."""
    r = Run(a.qemu, boot(a), a.shim, com(a, program), folder, **options)
    with r:
        while r.poll(0.001):
            peer(r)
        return r.finish()


def sim(a, args, options=()):
    """kavrel-sim's run: (standard output, exit status, trace lines)."""
    out = subprocess.run([a.sim] + list(options) + ["--trace=/dev/stdout", "--"] + args,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
    console = bytes(int(m.group(1), 16) for m in
                    re.finditer(rb"^[\d.]+ console ([0-9a-f]{2})$", out.stdout, re.M))
    return console, out.returncode, out.stdout.decode().splitlines()


def expect_port_as_found(result, dtr_kept, drained=False, line_live=False):
    """The port, its mask and vector after the program as before it (DTR on
    after with `dtr_kept`, the bytes found waiting taken with `drained`);
    MSR is the far end's, and with `line_live` so are LSR's data ready and
    overrun (bytes that landed after the close)."""
    before, after = dict(result.states["before"]), dict(result.states["after"])
    for state in (before, after):
        del state["TICKS"], state["MSR"]
    if dtr_kept:
        before["MCR"] = "%02X" % (int(before["MCR"], 16) | 0x01)
    if drained:
        before["LSR"] = "%02X" % (int(before["LSR"], 16) & ~0x01)
    if line_live:
        for state in (before, after):
            state["LSR"] = "%02X" % (int(state["LSR"], 16) & ~0x03)
    expect_equal(after, before, "COM1, the IMR and vector 0Ch after the program")


def transmitter_writes(events):
    """The indexes of the writes to COM1's transmitter among `events` (THR,
    not the divisor latch)."""
    dlab, out = False, []
    for i, (_, event) in enumerate(events):
        if event[:2] == ("out", 0x3FB):
            dlab = bool(event[2] & 0x80)
        elif event[:2] == ("out", 0x3F8) and not dlab:
            out.append(i)
    return out


def expect_line_untouched(result):
    expect_equal(result.received, b"", "bytes on COM1")
    expect_equal(result.line_changes, [], "DTR and RTS changes")


# ---- the trace comparison ---------------------------------------------------

def sim_writes(lines):
    """kavrel-sim's trace: the main line's writes and, for each interrupt
    the program's handler took, the writes of the handler."""
    main, handlers, handler = [], [], None
    for line in lines:
        fields = line.split()
        if len(fields) < 2:
            continue
        if fields[1] == "irq":
            handler = []
        elif fields[1] == "iret":
            handlers.append(handler)
            handler = None
        elif fields[1] == "out":
            write = (int(fields[2], 16), int(fields[3], 16))
            (main if handler is None else handler).append(write)
    return main, handlers


def qemu_writes(result):
    """QEMU's trace of the program: the main line's writes and, for each
    interrupt of COM1's line, the handler's end of interrupt (the BIOS's
    for the timer's left out)."""
    main, handlers = [], []
    for _, event in result.program_events():
        if event == ("eoi", 4):
            handlers.append([(0x20, 0x20)])
        elif event[0] == "out":
            main.append(event[1:])
    return main, handlers


def accesses(writes):
    return " ".join("%03x<-%02x" % w for w in writes)


def opening(events):
    """The accesses up to the first write to the 8259's mask, in kavrel-sim's
    trace format: what the program read of the port as it found it and
    what it wrote."""
    out = []
    for event in events:
        out.append("%s %x %02x" % event)
        if event[:2] == ("out", 0x21):
            return out
    return out


def compare_writes(result, lines, what):
    """QEMU's writes of the main line against kavrel-sim's, one to one; each
    handler's writes alike; with the reads traced, every access up to the
    line's unmasking, values too.  Returns a note of the interrupts on each
    PC."""
    sim_main, sim_handlers = sim_writes(lines)
    qemu_main, qemu_handlers = qemu_writes(result)
    for i, (q, s) in enumerate(zip(qemu_main, sim_main)):
        expect(q == s, "%s: write %d differs: QEMU %s, kavrel-sim %s (QEMU ... %s ..., "
               "kavrel-sim ... %s ...)" % (what, i, accesses([q]), accesses([s]),
                                          accesses(qemu_main[max(0, i - 3):i + 3]),
                                          accesses(sim_main[max(0, i - 3):i + 3])))
    expect_equal(len(qemu_main), len(sim_main), "%s: the number of writes" % what)
    for h in qemu_handlers + sim_handlers:
        expect_equal(h, [(0x20, 0x20)], "%s: a receive interrupt's writes" % what)
    note = ""
    if result.trace_reads:
        sim_events = []
        for line in lines:
            fields = line.split()
            if len(fields) == 4 and fields[1] in ("in", "out"):
                sim_events.append((fields[1], int(fields[2], 16), int(fields[3], 16)))
        qemu_events = [e for _, e in result.program_events() if e[0] in ("in", "out")]
        expect_equal(opening(qemu_events), opening(sim_events),
                     "%s: the accesses up to the unmasking" % what)
        note = ", the %d accesses up to the unmasking too" % len(opening(sim_events))
    return ("%d writes the same on both%s; the handler ran %d times on QEMU, %d on kavrel-sim"
            % (len(qemu_main), note, len(qemu_handlers), len(sim_handlers)))


# ---- KAVREL -------------------------------------------------------------------

def off_hook_run(a, folder, flags=0, compare=True):
    # A modem without a carrier: CTS and DSR on.
    result = run(a, folder, "kavrel", tail=b" 1 2400", flags=flags, lines=CTS | DSR,
                 trace_reads=compare, trace=True)
    result.expect_ended(0)
    expect_equal(result.console, CARRIER_MESSAGE, "console output")
    expect_equal(result.received, OFF_HOOK_SEQUENCE, "bytes on COM1")
    expect_port_as_found(result, dtr_kept=True)
    # The bytes as the program wrote them, timed by QEMU's trace: the first
    # after part of a tick and two more, then every three ticks.
    events = result.program_events()
    sent = [events[i][0] for i in transmitter_writes(events)]
    expect_equal(len(sent), 10, "bytes written to the transmitter")
    gaps = [b - a_ for a_, b in zip(sent, sent[1:])]
    bad = [round(g * 1000) for g in gaps if not GAP_MIN_S <= g <= GAP_MAX_S]
    expect(not bad, "gaps %s ms outside [%d, %d]" % (bad, GAP_MIN_S * 1000, GAP_MAX_S * 1000))
    expect(sorted(gaps)[len(gaps) // 2] >= 2.5 * TICK_S, "median gap shorter than three ticks")
    expect(result.ticks() in (30, 31), "%d ticks from the start to the end, not 30"
           % result.ticks())
    # DTR and RTS up before the first byte; at the end DTR kept, RTS off.
    changes = result.line_changes
    expect(changes and changes[0][1:] == (1, 1), "DTR and RTS first: %s" % changes)
    expect(changes[-1][1:] == (1, 0), "DTR kept and RTS off at the end: %s" % changes)
    expect(changes[0][0] < result.received_at[0][0], "DTR came up after the first byte")
    # In QEMU's trace: RTS dropped (the port closed) a pause after the last
    # byte was written.
    rts_off = [at for at, event in events if event[:2] == ("out", 0x3FC) and
               not event[2] & 0x02 and at > sent[-1]]
    expect(rts_off, "RTS never dropped after the last byte")
    closed = rts_off[0] - sent[-1]
    expect(closed >= GAP_MIN_S, "the port was closed %.0f ms after the last byte, before its "
           "pause" % (closed * 1000))
    note = ""
    if compare:
        console, status, lines = sim(a, ["1", "2400"], SEABIOS_SIM_OPTIONS)
        expect_equal((console, status), (CARRIER_MESSAGE, 0), "kavrel-sim's run")
        note = "; " + compare_writes(result, lines, "KAVREL 1 2400")
    print("KAVREL 1 2400: gaps %s ms, %d ticks, QEMU run %.2f s%s"
          % ([round(g * 1000) for g in gaps], result.ticks(), result.seconds, note))


def case_kavrel_off_hook(a, folder):
    off_hook_run(a, folder)


def case_kavrel_garbage(a, folder):
    """The same run with garbage in the upper halves of every 32-bit
    register at the start."""
    off_hook_run(a, folder, flags=GARBAGE, compare=False)


def case_kavrel_carrier(a, folder):
    """A caller is connected (DCD on) and the BBS holds DTR: nothing sent,
    the port as found."""
    writes = [(0x3FC, 0x09)]
    result = run(a, folder, "kavrel", tail=b" 1 2400", writes=writes, lines=ALL_LINES,
                 trace_reads=True)
    result.expect_ended(0)
    expect_equal(result.console, b"", "console output")
    expect_equal(result.received, b"", "bytes on COM1")
    expect_port_as_found(result, dtr_kept=False)
    console, status, lines = sim(a, ["1", "2400"],
                                 ["--carrier", "--uart=1:16550a", "--mcr=1:08"])
    expect_equal((console, status), (b"", 0), "kavrel-sim's run")
    print("KAVREL 1 2400 with a carrier: " + compare_writes(result, lines, "with a carrier"))


def case_kavrel_usage(a, folder):
    """No words, one word, two split by a tab: kavrel-sim's usage screen,
    exit code 0, the port untouched."""
    expected, status, _ = sim(a, [])
    expect_equal(status, 0, "kavrel-sim's exit status")
    for tail in (b"", b" 1", b" 1\t2400"):
        result = run(a, os.path.join(folder, "run%d" % len(tail)), "kavrel", tail=tail)
        result.expect_ended(0)
        expect_equal(result.console, expected, "usage screen for %r" % tail)
        expect_port_as_found(result, dtr_kept=False)
        expect_line_untouched(result)


def case_kavrel_missing_com2(a, folder):
    """No controller at COM2: what kavrel-sim's KAVREL says with none
    there, COM1 untouched."""
    expected, status, _ = sim(a, ["2", "9600"], ["--uart=2:none"])
    result = run(a, folder, "kavrel", tail=b" 2 9600", trace=True)
    result.expect_ended(status)
    expect_equal(qemu_writes(result)[0], [], "KAVREL's writes to COM1 and the 8259")
    expect_equal(result.console, expected, "console output")
    expect_port_as_found(result, dtr_kept=False)
    expect_line_untouched(result)
    print("KAVREL 2 9600 without COM2: %r, exit code %d" % (result.console, status))


def case_kavrel_dos_versions(a, folder):
    """DOS 2.00: the message; DOS 1 (function 30h unknown, AL 0) and 1.00:
    nothing at all; 2.10: the program runs (its usage screen)."""
    usage, _, _ = sim(a, [])
    table = [((2, 0), b"\r\nRequires DOS 2.10 or later\r\n"), ((0, 0), b""), ((1, 0), b""),
             ((2, 10), usage)]
    for version, expected in table:
        result = run(a, os.path.join(folder, "%d.%d" % version), "kavrel",
                     tail=b" 1 2400" if version < (2, 10) else b"", version=version)
        result.expect_ended(0)
        expect_equal(result.console, expected, "console output under DOS %d.%02d" % version)
        expect_port_as_found(result, dtr_kept=False)
        expect_line_untouched(result)


def lcr_divisor(lcr, divisor):
    return [(0x3FB, 0x80), (0x3F8, divisor & 0xFF), (0x3F9, divisor >> 8), (0x3FB, lcr)]


def case_kavrel_odd_state(a, folder):
    """The port found at 1200 bit/s 7E2, IER and MCR 0, line 4 masked and
    line 5 unmasked, vector 0Ch on another handler: all of it as found
    afterwards but DTR."""
    writes = lcr_divisor(0x1E, 96) + [(0x3F9, 0x00), (0x3FC, 0x00), (0x21, 0x98)]
    result = run(a, folder, "kavrel", tail=b" 1 2400", writes=writes, flags=OTHER_HANDLER,
                 lines=CTS | DSR, trace_reads=True)
    result.expect_ended(0)
    before = result.states["before"]
    expect_equal((before["LCR"], before["DLL"], before["MCR"], before["IMR"]),
                 ("1E", "60", "00", "98"), "the odd state the boot code set")
    expect(not before["VEC"].startswith("F000"), "vector 0Ch still the BIOS's")
    expect_equal(result.console, CARRIER_MESSAGE, "console output")
    expect_equal(result.received, OFF_HOOK_SEQUENCE, "bytes on COM1")
    expect_port_as_found(result, dtr_kept=True)
    console, status, lines = sim(a, ["1", "2400"], ["--uart=1:16550a", "--lcr=1:1e",
                                                    "--divisor=1:96", "--ier=1:00",
                                                    "--mcr=1:00", "--imr=98"])
    expect_equal((console, status), (CARRIER_MESSAGE, 0), "kavrel-sim's run")
    print("KAVREL 1 2400 from an odd state: the port as found but DTR; %s"
          % compare_writes(result, lines, "from an odd state"))


def case_kavrel_fifo_stale(a, folder):
    """A 16550A found with its FIFO on (trigger 14) and three stale bytes
    in it: the off-hook sequence, and the port as found afterwards (the FIFO
    on again) but DTR and the stale bytes; the writes as kavrel-sim's with
    the same FIFO."""
    result = run(a, folder, "kavrel", tail=b" 1 2400", writes=stale_fifo_writes(0xC0, b"abc"),
                 lines=CTS | DSR,
                 trace_reads=True)
    result.expect_ended(0)
    before, after = result.states["before"], result.states["after"]
    expect_equal((before["IIR"][0], int(before["LSR"], 16) & 1), ("C", 1),
                 "FIFO on with bytes in it before the program")
    expect_port_as_found(result, dtr_kept=True, drained=True)
    expect_equal(result.console, CARRIER_MESSAGE, "console output")
    expect_equal(result.received, OFF_HOOK_SEQUENCE, "bytes on COM1")
    console, status, lines = sim(a, ["1", "2400"], ["--fifo=1:14:abc", "--mcr=1:08"])
    expect_equal((console, status), (CARRIER_MESSAGE, 0), "kavrel-sim's run")
    print("KAVREL 1 2400 with a FIFO on and stale bytes: LSR %s before, %s after; %s"
          % (before["LSR"], after["LSR"], compare_writes(result, lines, "FIFO found on")))


# ---- RXTEST -------------------------------------------------------------------

class StreamPeer:
    """Sends `data` paced at `rate` bytes/s once DTR is up, honouring
    XON/XOFF and RTS as `handshake` says; from `quiet_s` after the data
    on, filler bytes (0x55, at `filler_rate` bytes/s), so that an RXTEST
    that lost bytes still gets its count, until DONE CR LF arrives.  Once it
    has dropped DCD (`drop_dcd_at` bytes sent) it sends nothing more.
    It never gets more than AHEAD bytes ahead of what QEMU has taken from
    the pty: QEMU hands the UART bytes as fast as it takes them, so a
    backlog (QEMU held up by the host) would arrive all at once, faster
    than any line."""

    SETTLE_S = 0.05
    AHEAD = 64                # also the most it sends at once

    def __init__(self, data, rate, handshake, quiet_s=1.0, drop_dcd_at=None, filler_rate=200):
        self.data, self.rate, self.quiet_s = data, rate, quiet_s
        self.filler_cost = rate / filler_rate
        self.xon_xoff, self.rts_cts = handshake in (1, 3), handshake in (2, 3)
        self.sent = self.padded = self.xoff = self.rts_drops = 0
        self.held_x = False
        self.rts_was = True
        self.text = bytearray()
        self.seen = 0
        self.start_s = self.last_s = None
        self.tokens = 0.0
        self.drop_dcd_at = drop_dcd_at
        self.dcd_dropped_s = None

    def __call__(self, r):
        now = r.seconds()
        for byte in r.received[self.seen:]:
            if self.xon_xoff and byte == XOFF:
                self.held_x = True
                self.xoff += 1
            elif self.xon_xoff and byte == XON:
                self.held_x = False
            else:
                self.text.append(byte)
        self.seen = len(r.received)
        if DONE in self.text:
            return
        if self.start_s is None:
            if r.output_lines() & DTR:
                self.start_s = self.last_s = now + self.SETTLE_S
            return
        if now < self.start_s:
            return
        rts = bool(r.output_lines() & RTS)
        if self.rts_was and not rts:
            self.rts_drops += 1
        self.rts_was = rts
        if self.drop_dcd_at is not None and self.dcd_dropped_s is None and \
                self.sent >= self.drop_dcd_at:
            r.set_lines(CTS | DSR)
            self.dcd_dropped_s = now
        if self.dcd_dropped_s is not None:
            return                # the far end has hung up
        self.tokens = min(self.tokens + (now - self.last_s) * self.rate, self.AHEAD)
        self.last_s = now
        if self.held_x or (self.rts_cts and not rts):
            return
        if self.sent < len(self.data):
            n = min(int(self.tokens), self.AHEAD - r.waiting())
            if n > 0:
                r.write(self.data[self.sent:self.sent + n])
                self.sent += n
                self.tokens -= n
                self.data_end_s = now
        elif now - self.data_end_s > self.quiet_s and self.tokens >= 1 and \
                r.waiting() < self.AHEAD:
            r.write(b"\x55")
            self.padded += 1
            self.tokens = min(self.tokens, 1.0) - self.filler_cost


def stale_fifo_writes(trigger_fcr, stale):
    """The boot floppy's port writes that leave COM1's FIFO on (FCR
    `trigger_fcr`) with the bytes `stale` unread in it (sent through the
    loopback)."""
    writes = [(0x3FA, trigger_fcr | 0x07), (0x3FC, 0x18)]
    for byte in stale:
        writes += [(0x3F8, byte), (WAIT_TRANSMITTER, 0)]
    return writes + [(0x3FC, 0x08)]


def rx_flow(a, folder, handshake, count=65536, pause=1, writes=(), held=True):
    """RXTEST takes `count` bytes with `handshake`, pausing `pause` ticks
    after every 256: exact, and (with `held`) the peer held by its flow
    control at least once."""
    data = make_data(1000 + handshake, count, handshake)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    peer = StreamPeer(data, 11520, handshake)
    result = run_with(a, folder, "rxtest", peer, lines=ALL_LINES, writes=writes,
                      tail=b" 1 115200 %d %d %d" % (handshake, count, pause), limit_s=40)
    result.expect_ended(0)
    expect_equal(result.console, b"%d %08X\r\n" % (count, crc), "RXTEST's count and CRC-32")
    expect_equal(peer.padded, 0, "filler bytes RXTEST needed")
    expect_equal(bytes(peer.text), DONE, "what RXTEST sent besides flow control")
    if handshake in (1, 3) and held:
        expect(peer.xoff >= 1, "RXTEST never sent XOFF")
    if handshake in (2, 3) and held:
        expect(peer.rts_drops >= 1, "RXTEST never dropped RTS")
    if handshake == 0:
        expect_equal((peer.xoff, peer.rts_drops), (0, 0), "flow control without a handshake")
    expect_port_as_found(result, dtr_kept=False, drained=True)
    print("RXTEST %d bytes at a paced 115200, handshake %d: exact; %d XOFF, %d RTS drops; "
          "QEMU run %.2f s" % (count, handshake, peer.xoff, peer.rts_drops, result.seconds))
    return result


def case_rxtest_none(a, folder):
    """No handshake and no pause: RXTEST keeps up with 64 KiB."""
    rx_flow(a, folder, 0, pause=0)


def case_rxtest_xon(a, folder):
    rx_flow(a, folder, 1)


def case_rxtest_rts(a, folder):
    rx_flow(a, folder, 2)


def case_rxtest_both(a, folder):
    rx_flow(a, folder, 3)


def case_rxtest_stale_fifo(a, folder):
    """An earlier program left the FIFO on (trigger 1) with three stale
    bytes: RXTEST takes exactly the stream with XON/XOFF, and the FIFO is
    on again afterwards.  (Whether the peer was held depends on the host's
    pace here; the 64 KiB cases show the holds.)"""
    result = rx_flow(a, folder, 1, count=16384, pause=1,
                     writes=stale_fifo_writes(0x00, b"xyz"), held=False)
    before = result.states["before"]
    expect_equal((before["IIR"][0], int(before["LSR"], 16) & 1), ("C", 1),
                 "FIFO on with bytes in it before the program")


def case_rxtest_loss(a, folder):
    """Pauses without a handshake: the ring overflows (QEMU's UART never
    overruns, the layer's ring does), and RXTEST's count needs filler and
    its CRC differs."""
    # RXTEST takes about 1160 bytes a second (four ticks after every 256),
    # a tenth of what arrives: the ring overflows even when the host holds
    # the peer or QEMU up.
    count = 4096
    data = make_data(11, count, 0)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    peer = StreamPeer(data, 11520, 0, quiet_s=0.5, filler_rate=11520)
    result = run_with(a, folder, "rxtest", peer, lines=ALL_LINES,
                      tail=b" 1 115200 0 %d 4" % count, limit_s=40)
    result.expect_ended(0)
    expect(peer.padded > 0, "RXTEST needed no filler: nothing was lost")
    expect(result.console.startswith(b"%d " % count) and
           result.console != b"%d %08X\r\n" % (count, crc),
           "RXTEST's line should give the count and another CRC than %08X: %r"
           % (crc, result.console))
    print("RXTEST without a handshake: bytes lost in the ring, %d filler bytes sent; "
          "QEMU run %.2f s" % (peer.padded, result.seconds))


def case_rxtest_carrier_lost(a, folder):
    """DCD dropped in the middle of the stream: CARRIER LOST, the port
    closed (DTR off)."""
    data = make_data(7, 65536, 2)
    peer = StreamPeer(data, 11520, 2, drop_dcd_at=8192)
    result = run_with(a, folder, "rxtest", peer, lines=ALL_LINES,
                      tail=b" 1 115200 2 65536 1", limit_s=20)
    result.expect_ended(0)
    expect(peer.dcd_dropped_s is not None, "the peer never dropped DCD")
    expect_equal(result.console, CARRIER_LOST, "RXTEST's output")
    expect_equal(bytes(peer.text), b"", "what RXTEST sent")
    expect_equal(result.line_changes[-1][1:], (0, 0), "DTR and RTS at the end")
    # A byte the peer had on its way may land after the port was closed.
    expect_port_as_found(result, dtr_kept=False, line_live=True)
    print("RXTEST: CARRIER LOST %.2f s after DCD dropped at byte %d"
          % (result.line_changes[-1][0] - peer.dcd_dropped_s, peer.sent))


# ---- TXTEST -------------------------------------------------------------------

class ReceivingPeer:
    """Takes TXTEST's stream; after every `every` bytes holds CTS off for
    `hold_s`, or drops DCD once `drop_dcd_at` bytes have come."""

    def __init__(self, every=0, hold_s=0.0, drop_dcd_at=None):
        self.every, self.hold_s, self.drop_dcd_at = every, hold_s, drop_dcd_at
        self.next_hold = every
        self.hold_until = None
        self.holds = []
        self.dcd_dropped = False

    def __call__(self, r):
        now = r.seconds()
        got = len(r.received)
        if self.hold_until is not None:
            if now >= self.hold_until:
                r.set_lines(ALL_LINES)
                self.holds[-1].append(got)
                self.hold_until = None
        elif self.every and got >= self.next_hold:
            r.set_lines(DCD | DSR)
            self.holds.append([got])
            self.hold_until = now + self.hold_s
            self.next_hold += self.every
        if self.drop_dcd_at is not None and not self.dcd_dropped and got >= self.drop_dcd_at:
            r.set_lines(CTS | DSR)
            self.dcd_dropped = True


def msr_guarded_writes(result):
    """From QEMU's trace (reads too): the bytes written to the transmitter
    while the last MSR the program read had CTS off, and the holds the
    program saw (CTS read off after it was read on)."""
    events = result.program_events()
    sending = set(transmitter_writes(events))
    cts = True
    violations = holds_seen = 0
    for i, (_, event) in enumerate(events):
        if event[:2] == ("in", 0x3FE):
            holds_seen += cts and not event[2] & 0x10
            cts = bool(event[2] & 0x10)
        elif i in sending and not cts:
            violations += 1
    return violations, holds_seen


def case_txtest_cts_holds(a, folder):
    """32 KiB with RTS/CTS while the peer holds CTS off for 30 ms after
    every 4096 bytes: the stream exact, and in QEMU's trace no byte written
    to the transmitter after the program read CTS off until it read CTS on
    again."""
    count = 32768
    data = txtest_stream(count)
    crc = zlib.crc32(data) & 0xFFFFFFFF
    peer = ReceivingPeer(every=4096, hold_s=0.030)
    result = run_with(a, folder, "txtest", peer, lines=ALL_LINES,
                      tail=b" 1 115200 2 %d" % count, trace=True, trace_reads=True, limit_s=30)
    result.expect_ended(0)
    expect_equal(result.console, b"sent %d %08X\r\nreceived 0 00000000\r\n" % (count, crc),
                 "TXTEST's accounts")
    # The stream as the program wrote it, from QEMU's trace; QEMU's UART
    # gives a byte up after a few tries when its backend cannot take it
    # (a reader the host starves), so what came out of the pty is only
    # noted.
    events = result.program_events()
    written = bytes(events[i][1][2] for i in transmitter_writes(events))
    expect(written == data, "TXTEST wrote other bytes than its stream (%d of %d)"
           % (len(written), count))
    if result.received != data:
        print("note: %d of the %d bytes came out of QEMU (it dropped what the starved "
              "reader did not take)" % (len(result.received), count))
    violations, holds_seen = msr_guarded_writes(result)
    expect_equal(violations, 0, "bytes written after the program read CTS off")
    # Seven holds; the last may begin only as the stream ends.
    expect(holds_seen >= 6, "the program saw %d holds of the peer's %d"
           % (holds_seen, len(peer.holds)))
    print("TXTEST %d bytes, %d CTS holds of 30 ms (%d seen by the program): exact, no byte "
          "written with CTS seen off; QEMU run %.2f s"
          % (count, len(peer.holds), holds_seen, result.seconds))


def case_txtest_carrier_lost(a, folder):
    """DCD dropped while TXTEST sends: CARRIER LOST, the port closed."""
    peer = ReceivingPeer(drop_dcd_at=8192)
    result = run_with(a, folder, "txtest", peer, lines=ALL_LINES,
                      tail=b" 1 115200 2 10000000", limit_s=20)
    result.expect_ended(0)
    expect(peer.dcd_dropped, "the peer never dropped DCD")
    expect_equal(result.console, CARRIER_LOST, "TXTEST's output")
    expect(len(result.received) < 10000000, "TXTEST sent the whole stream")
    expect_equal(result.line_changes[-1][1:], (0, 0), "DTR and RTS at the end")
    expect_port_as_found(result, dtr_kept=False)
    print("TXTEST: CARRIER LOST after %d bytes; QEMU run %.2f s"
          % (len(result.received), result.seconds))


def case_rxtest_txtest_writes(a, folder):
    """TXTEST sending 64 bytes and RXTEST taking none (it sends DONE), with
    RTS/CTS from SeaBIOS's port: every write, and every access up to the
    unmasking, as kavrel-sim's runs from the same state."""
    table = [("txtest", ["1", "115200", "2", "64"], ["--receiver=115200:2"],
              b"sent 64 2054EF60\r\nreceived 0 00000000\r\n"),
             ("rxtest", ["1", "115200", "2", "0", "0"], ["--peer=115200:2:1"],
              b"0 00000000\r\n")]
    for program, words, device, expected in table:
        result = run(a, os.path.join(folder, program), program,
                     tail=(" " + " ".join(words)).encode(), lines=ALL_LINES, trace_reads=True)
        result.expect_ended(0)
        expect_equal(result.console, expected, "%s's output" % program)
        console, status, lines = sim(a, words, ["--program=" + program] + device +
                                     SEABIOS_SIM_OPTIONS)
        expect_equal((console, status), (expected, 0), "kavrel-sim's %s" % program)
        print("%s %s: %s" % (program.upper(), " ".join(words),
                             compare_writes(result, lines, program)))


# ---- RXTEST and TXTEST refusing -----------------------------------------------

def case_refusals(a, folder):
    """RXTEST and TXTEST with wrong words, and on COM2 where there is no
    controller: their one line, exit code 1 (through isa-debug-exit), COM1
    untouched."""
    table = [("rxtest", b" 1 9600 1 100", RXTEST_USAGE),
             ("rxtest", b" 2 9600 1 100 1", b"No serial port at COM2\r\n"),
             ("txtest", b" 1 49 2 100", TXTEST_USAGE),
             ("txtest", b" 2 115200 2 100", b"No serial port at COM2\r\n")]
    for i, (program, tail, expected) in enumerate(table):
        result = run(a, os.path.join(folder, str(i)), program, tail=tail, lines=ALL_LINES)
        result.expect_ended(1)
        expect_equal(result.console, expected, "%s%s" % (program, tail.decode()))
        expect_port_as_found(result, dtr_kept=False)
        expect_line_untouched(result)


# ---- TERM ---------------------------------------------------------------------

class EchoingModem:
    """A modem in command mode: echoes every byte; after a CR, answers OK."""

    ANSWER = b"\r\nOK\r\n"

    def __init__(self):
        self.seen = 0

    def __call__(self, r):
        for byte in r.received[self.seen:]:
            r.write(bytes([byte]) + (self.ANSWER if byte == 0x0D else b""))
        self.seen = len(r.received)


def term_run(a, folder, keys, flags=0, key_ticks=0, handshake=0, lines=CTS | DSR):
    modem = EchoingModem()
    result = run_with(a, folder, "term", modem, tail=b" 1 2400 %d" % handshake, stdin=keys,
                      flags=flags, key_ticks=key_ticks, lines=lines, limit_s=20)
    result.expect_ended(0)
    expect_port_as_found(result, dtr_kept=False)
    return result


def expect_modem_answered(result, sent):
    expect_equal(result.received, sent, "the keys TERM sent")
    expect_equal(result.console, b"TERM: Esc ends\r\n" + sent + EchoingModem.ANSWER,
                 "what TERM showed")
    # DTR and RTS up from the opening until TERM ends; the first key four
    # ticks after the opening (at least three whole ticks).
    changes = result.line_changes
    expect(changes and changes[0][1:] == (1, 1) and changes[-1][1:] == (0, 0),
           "DTR and RTS: %s" % changes)
    first = result.received_at[0][0] - changes[0][0]
    expect(first >= 3 * TICK_S, "the first key went %.0f ms after DTR" % (first * 1000))
    return first


def case_term_file(a, folder):
    """Keys from a redirected file, ending in Esc, or without it (the file's
    end ends TERM): the command goes to the modem, its echo and answer are
    shown, the port is given back as found."""
    for keys in (b"AT&D2&W\r\x1b", b"AT&D2&W\r"):
        result = term_run(a, os.path.join(folder, "%d" % len(keys)), keys, flags=STDIN_FILE)
        first = expect_modem_answered(result, b"AT&D2&W\r")
        print("TERM < file (%s Esc): the command sent from %.0f ms after DTR, OK shown; "
              "QEMU run %.2f s" % ("with" if keys.endswith(b"\x1b") else "without",
                                   first * 1000, result.seconds))


def case_term_console(a, folder):
    """Keys typed at the console, one every three ticks, F1 among them (0
    and its scan code: not sent)."""
    result = term_run(a, folder, b"AT\x00\x3bZ\r\x1b", key_ticks=3)
    expect_modem_answered(result, b"ATZ\r")
    print("TERM at the console: ATZ sent, OK shown; QEMU run %.2f s" % result.seconds)


def case_term_held(a, folder):
    """RTS/CTS with CTS off for good: no key goes, and after a second
    held, Esc still ends TERM."""
    result = term_run(a, folder, b"AT\r\x1b", flags=STDIN_FILE, handshake=2, lines=DSR)
    expect_equal(result.received, b"", "what TERM sent with CTS off")
    expect_equal(result.console, b"TERM: Esc ends\r\n", "what TERM showed")
    print("TERM with CTS off: nothing sent, ended by Esc; QEMU run %.2f s" % result.seconds)


# ---- the keyboard service ----------------------------------------------------

def case_keys(a, folder):
    """KEYS.COM (the keyboard service alone): keys from a redirected file,
    from the console at once, and from the console only later (none
    waits at the start)."""
    keys = b"a\x03\x1b\r"
    table = [(STDIN_FILE, 0, b"61 03 1b 0d end\r\n"), (0, 0, b"61 03 1b 0d end\r\n"),
             (0, 5, b"end\r\n")]
    for flags, key_ticks, expected in table:
        result = run(a, os.path.join(folder, "%d.%d" % (flags, key_ticks)), "keys", stdin=keys,
                     flags=flags, key_ticks=key_ticks)
        result.expect_ended(0)
        expect_equal(result.console, expected, "KEYS with flags %d, keys every %d ticks"
                     % (flags, key_ticks))


# ---- the boot floppy ----------------------------------------------------------

def case_unsupported_call(a, folder):
    """A program that calls a function the boot floppy does not serve
    (CRITERR.COM resizes its memory first, function 4Ah): the call is
    reported and the run ends at once, before the program goes on."""
    result = run(a, folder, "criterr")
    expect(result.unsupported is not None and
           result.unsupported.group(0).startswith(b"unsupported AX=4A"),
           "the report: %r" % result.report)
    expect_equal(result.status, 0xFF, "QEMU's exit status")
    expect("after" not in result.states and result.exit_code is None,
           "the program ended normally: %r" % result.report)


CASES = {
    "kavrel_off_hook": case_kavrel_off_hook,
    "kavrel_garbage": case_kavrel_garbage,
    "kavrel_carrier": case_kavrel_carrier,
    "kavrel_usage": case_kavrel_usage,
    "kavrel_missing_com2": case_kavrel_missing_com2,
    "kavrel_dos_versions": case_kavrel_dos_versions,
    "kavrel_odd_state": case_kavrel_odd_state,
    "kavrel_fifo_stale": case_kavrel_fifo_stale,
    "rxtest_none": case_rxtest_none,
    "rxtest_xon": case_rxtest_xon,
    "rxtest_rts": case_rxtest_rts,
    "rxtest_both": case_rxtest_both,
    "rxtest_stale_fifo": case_rxtest_stale_fifo,
    "rxtest_loss": case_rxtest_loss,
    "rxtest_carrier_lost": case_rxtest_carrier_lost,
    "txtest_cts_holds": case_txtest_cts_holds,
    "txtest_carrier_lost": case_txtest_carrier_lost,
    "rxtest_txtest_writes": case_rxtest_txtest_writes,
    "refusals": case_refusals,
    "term_file": case_term_file,
    "term_console": case_term_console,
    "term_held": case_term_held,
    "keys": case_keys,
    "unsupported_call": case_unsupported_call,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("case", choices=sorted(CASES))
    for name in ("qemu", "boot", "shim", "sim", "kavrel", "rxtest", "txtest", "term", "keys",
                 "criterr"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--folder", default=os.path.join(os.getcwd(), "qemu-runs"))
    p.add_argument("--keep", action="store_true")
    a = p.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    folder = new_folder(a.folder, a.case)
    started = time.monotonic()
    try:
        CASES[a.case](a, folder)
    except Failure as failure:
        print("FAILED %s: %s (run folder %s)" % (a.case, failure, folder))
        return 1
    except Exception:
        traceback.print_exc()
        print("FAILED %s (run folder %s)" % (a.case, folder))
        return 1
    print("passed %s in %.2f s" % (a.case, time.monotonic() - started))
    if not a.keep:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
