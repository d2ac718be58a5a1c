"""A null-modem cable between two DOSBoxes, on loopback.

DOSBox's nullmodem (transparent:0) is a TCP client, so the cable is a
small relay in this process that listens on two loopback ports, one for
each DOSBox (Cable.ends[0] and [1], each a harness Peer). Data bytes pass
from one end to the other as they come (0xFF doubled on both sides, as
DOSBox writes and reads it); DOSBox's control frames (bit 0 RTS, bit 1
DTR, bit 2 break) go to the other end as the frames a peer sends (bit 0
CTS, bit 1 DSR): each side's RTS is the other's CTS, its DTR the other's
DSR; a break is not carried. What comes for an end not yet connected
waits for it. DCD is DOSBox's own (off, or on with usedtr:1).

The cable records, for each end, when its data bytes came and its
control frames, so that a case can time what went across.  It can damage
what an end sends, once per fault: `faults` of an end are (nth, value,
into): the `nth` (from 1) byte `value` from that end reaches the other as
the bytes `into` (b"": lost); `flips` are offsets in what the end sends
whose byte reaches the other changed.

Standard library only.
"""

import select
import threading
import time

from harness import (ACCEPT_LIMIT_S, LineThread, NullmodemReader, Peer, accept_line,
                     loopback_listener, nullmodem, receive, send_some)


class CableEnd(Peer):
    """One end of the cable, for a Session: its port is the cable's
    listener for that end."""

    def __init__(self, cable, index):
        self.cable = cable
        self.index = index
        self.listener = loopback_listener()
        self.sock = None
        self.data = bytearray()   # data bytes from this end's DOSBox
        self.first_s = None       # when the first and the last of them came
        self.last_s = None
        self.frames = []          # (seconds, rts, dtr) from this end's DOSBox
        self.closed_s = None
        self.out = bytearray()    # for this end's DOSBox, not yet written
        self.other = None         # the far end, set by the cable
        self.reader = NullmodemReader(self._data, self._frame)
        self.chunk_s = None       # when the chunk being read came
        self.faults = {}          # (nth, value) -> what reaches the other end
        self.flips = set()        # offsets of bytes that arrive changed
        self.counts = {}          # value -> how many this end sent
        self.faults_done = 0

    def serial_line(self, port, usedtr):
        line = nullmodem(port, usedtr)
        if self.cable.txdelay_ms is not None:
            line += " txdelay:%d" % self.cable.txdelay_ms
        return line

    def start(self, folder):
        self.cable.begin()
        return self.listener.getsockname()[1]

    def finish(self):
        self.cable.end_finished()

    def take(self, chunk, now):
        """What this end's DOSBox sent, come at `now`: kept, and passed on
        to the other end."""
        self.chunk_s = now
        self.reader.feed(chunk)

    def damage(self, faults=(), flips=()):
        """Faults on what this end sends (see the module's text)."""
        self.faults = {(nth, value): into for nth, value, into in faults}
        self.flips = set(flips)

    def _data(self, byte):
        offset = len(self.data)
        self.data.append(byte)
        if self.first_s is None:
            self.first_s = self.chunk_s
        self.last_s = self.chunk_s
        self.counts[byte] = self.counts.get(byte, 0) + 1
        into = bytes((byte,))
        if offset in self.flips:
            into = bytes((byte ^ 0x55,))
        elif (self.counts[byte], byte) in self.faults:
            into = self.faults.pop((self.counts[byte], byte))
        if into != bytes((byte,)):
            self.faults_done += 1
        self.other.out += into.replace(b"\xff", b"\xff\xff")

    def _frame(self, value):
        self.frames.append((self.chunk_s, value & 1, (value >> 1) & 1))
        self.other.out += bytes((0xFF, value & 3))

    def dtr_up_s(self):
        for t, _, dtr in self.frames:
            if dtr:
                return t
        return None

    def describe(self):
        return ("cable end %d: connected=%s data=%d first=%s last=%s closed=%s frames=%s"
                % (self.index, self.sock is not None, len(self.data), self.first_s, self.last_s,
                   self.closed_s, [("%.3f" % t, r, d) for t, r, d in self.frames[:8]]))


class Cable(LineThread):
    """The relay: Cable(limit_s).ends are the two Peers; it runs from the
    first end's start until both ends have finished (or `limit_s`).  With
    `txdelay_ms`, both DOSBoxes' nullmodems gather the bytes to send for
    that long (DOSBox's txdelay option; its own default is 12 ms)."""

    def __init__(self, limit_s=60, txdelay_ms=None):
        LineThread.__init__(self)
        self.limit_s = limit_s
        self.txdelay_ms = txdelay_ms
        self.ends = [CableEnd(self, 0), CableEnd(self, 1)]
        self.ends[0].other, self.ends[1].other = self.ends[1], self.ends[0]
        self.lock = threading.Lock()
        self.started = False
        self.finished_ends = 0
        self.t0 = time.monotonic()

    def now(self):
        return time.monotonic() - self.t0

    def begin(self):
        with self.lock:
            if not self.started:
                self.started = True
                threading.Thread.start(self)

    def end_finished(self):
        with self.lock:
            self.finished_ends += 1
            last = self.finished_ends == 2
        if last:
            self.stop_event.set()
            self.join(5)
            for end in self.ends:
                end.listener.close()

    def on_finish(self):
        for end in self.ends:
            if end.sock is not None:
                end.sock.close()


    def _run(self):
        deadline = time.monotonic() + self.limit_s
        accept_by = time.monotonic() + ACCEPT_LIMIT_S * 2
        while not self.stop_event.is_set():
            if time.monotonic() > deadline:
                self.error = "cable deadline reached"
                return
            listeners = [e.listener for e in self.ends if e.sock is None and e.closed_s is None]
            if listeners and time.monotonic() > accept_by:
                self.error = "a DOSBox did not connect"
                return
            socks = [e.sock for e in self.ends if e.sock is not None]
            writers = [e.sock for e in self.ends if e.sock is not None and e.out]
            r, w, _ = select.select(listeners + socks, writers, [], 0.02)
            for end, other in ((self.ends[0], self.ends[1]), (self.ends[1], self.ends[0])):
                if end.listener in r:
                    end.sock = accept_line(end.listener)
                if end.sock is not None and end.sock in r:
                    chunk = receive(end.sock)
                    if chunk == b"":
                        end.closed_s = self.now()
                        end.sock.close()
                        end.sock = None
                        # The far DOSBox sees its CTS and DSR drop.
                        other.out += b"\xff\x00"
                    elif chunk:
                        end.take(chunk, self.now())
            for end in self.ends:
                if end.sock is not None and end.out and not send_some(end.sock, end.out):
                    end.out.clear()
