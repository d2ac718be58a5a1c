#!/usr/bin/python3
"""The DOSBox harness's peer in this process (dosbox_run.peers.NullmodemPeer)
paces what it sends at its line rate, also after the line has been idle:
a line that had nothing to send gains no credit beyond one character, so
rates measured through it are no better than a real line gives.  A client
socket stands in for DOSBox; no DOSBox runs.

    dosbox_run_peer_test.py [TEST ...]
"""

import os
import socket
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "dosbox-run"))
from dosbox_run.peers import NullmodemPeer  # noqa: E402

RATE = 11520.0   # bytes a second: 115200 bit/s
BURST = 200


class Queue(NullmodemPeer):
    """Sends what the test puts in `pending`."""

    def __init__(self):
        super().__init__(RATE, limit_s=10)
        self.pending = bytearray()

    def busy(self):
        return bool(self.pending)

    def next_bytes(self, n):
        piece = bytes(self.pending[:n])
        del self.pending[:n]
        return piece


def read_exactly(sock, count, limit_s=5):
    got = b""
    deadline = time.monotonic() + limit_s
    while len(got) < count and time.monotonic() < deadline:
        got += sock.recv(count - len(got))
    return got


class PacingTest(unittest.TestCase):
    def test_bytes_after_an_idle_line_go_at_the_line_rate(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-peer-test-") as folder:
            peer = Queue()
            port = peer.start(folder)
            try:
                with socket.create_connection(("127.0.0.1", port)) as sock:
                    self.assertEqual(read_exactly(sock, 2), b"\xff\x03")  # CTS and DSR on
                    time.sleep(0.2)   # the line idle for a while
                    started = time.monotonic()
                    peer.pending += b"x" * BURST
                    self.assertEqual(read_exactly(sock, BURST), b"x" * BURST)
                    took = time.monotonic() - started
            finally:
                peer.finish()
            self.assertIsNone(peer.error)
            # The first byte may go at once; each of the others a character
            # time after the one before.  A slow machine only makes it later.
            self.assertGreaterEqual(took, (BURST - 2) / RATE,
                                    "%d bytes in %.2f ms" % (BURST, took * 1000))


if __name__ == "__main__":
    unittest.main()
