#!/usr/bin/python3
"""kavrel-modem against a plain TCP client playing DOSBox's nullmodem side.

    modem_protocol_test.py KAVREL-MODEM

Checks the wire protocol (CTS/DSR on connect, 0xFF doubling both ways,
control frames also when split across reads), that DTR changes reach the
Hayes modem (&D2 hangs up), the timeline and its final line, the exit codes
of the three ways to end, and that non-loopback addresses are refused.
Standard library only; every modem started here is ended here.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

MODEM = None


class ModemRun:
    """One kavrel-modem on a free loopback port, with its timeline."""

    def __init__(self, folder, *extra):
        self.timeline_path = os.path.join(folder, "timeline.txt")
        port_file = os.path.join(folder, "port")
        self.proc = subprocess.Popen(
            [MODEM, "--port", "0", "--port-file", port_file, "--timeline", self.timeline_path,
             *extra], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        limit = time.monotonic() + 10
        while not os.path.exists(port_file):
            if self.proc.poll() is not None or time.monotonic() > limit:
                self.stop()
                raise AssertionError("kavrel-modem did not start listening")
            time.sleep(0.01)
        with open(port_file) as f:
            self.port = int(f.read())

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def wait(self, seconds=5):
        try:
            code = self.proc.wait(seconds)
        finally:
            self.stop()
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdout.closed:
            self.output = self.proc.stdout.read().decode()
            self.proc.stdout.close()

    def timeline(self):
        events = []
        with open(self.timeline_path) as f:
            for line in f:
                if not line.startswith("#"):
                    _, kind, rest = (line.rstrip("\n") + " ").split(" ", 2)
                    events.append((kind, rest.strip()))
        return events


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class ModemProtocolTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kavrel-modem-test-")
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.stop()
        self.tmp.cleanup()

    def start(self, *extra):
        run = ModemRun(self.tmp.name, *extra)
        self.runs.append(run)
        return run

    def test_raises_cts_and_dsr_then_answers_at_with_ok(self):
        run = self.start()
        s = run.connect()
        self.assertEqual(read_exactly(s, 2), b"\xff\x03")
        s.sendall(b"\xff\x03AT\r")
        self.assertEqual(read_exactly(s, 9), b"AT\r\r\nOK\r\n")
        s.close()
        self.assertEqual(run.wait(), 0)
        events = run.timeline()
        self.assertIn(("line", "DTR=1 RTS=1 BRK=0"), events)
        self.assertIn(("modem", "command AT"), events)
        self.assertEqual(events[-1], ("final", "hook=on-hook DTR=1 RTS=1 rx=3"))

    def test_doubled_ff_is_one_data_byte_both_ways(self):
        run = self.start()
        s = run.connect()
        read_exactly(s, 2)
        s.sendall(b"\xff\x02\xff\xff")
        # The echo of the data byte 0xFF comes back doubled.
        self.assertEqual(read_exactly(s, 2), b"\xff\xff")
        s.close()
        run.wait()
        rx = [rest for kind, rest in run.timeline() if kind == "rx"]
        self.assertEqual(rx, ["FF ."])

    def test_control_frame_split_across_reads(self):
        run = self.start()
        s = run.connect()
        read_exactly(s, 2)
        s.sendall(b"\xff")
        time.sleep(0.1)
        s.sendall(b"\x06")  # DTR on, break on, RTS off
        time.sleep(0.1)
        s.close()
        run.wait()
        events = run.timeline()
        self.assertIn(("line", "DTR=1 RTS=0 BRK=1"), events)
        self.assertEqual([e for e in events if e[0] == "rx"], [])

    def test_dtr_drop_hangs_up_an_off_hook_modem(self):
        run = self.start()
        s = run.connect()
        read_exactly(s, 2)
        s.sendall(b"\xff\x03ATH1\r")
        read_exactly(s, 11)
        s.sendall(b"\xff\x01")  # DTR off, RTS on
        time.sleep(0.1)
        s.close()
        run.wait()
        events = run.timeline()
        modem = [rest for kind, rest in events if kind == "modem"]
        self.assertEqual(modem[-4:], ["off-hook", "result OK", "dtr off", "on-hook"])
        self.assertEqual(events[-1][1].split()[0], "hook=on-hook")

    def test_modem_stays_off_hook_while_dtr_stays_on(self):
        run = self.start()
        s = run.connect()
        read_exactly(s, 2)
        s.sendall(b"\xff\x03AT\r\nATH1\r\n\xff\x02")  # RTS dropped, DTR kept
        time.sleep(0.2)
        s.close()
        run.wait()
        self.assertEqual(run.timeline()[-1], ("final", "hook=off-hook DTR=1 RTS=0 rx=10"))
        self.assertIn("off-hook (line busy), DTR on", run.output)

    def test_time_limit_without_a_connection(self):
        run = self.start("--timeout", "1")
        started = time.monotonic()
        self.assertEqual(run.wait(10), 2)
        self.assertLess(time.monotonic() - started, 5)
        self.assertEqual(run.timeline()[0], ("timeout", "no-connection"))

    def test_time_limit_with_a_silent_peer(self):
        run = self.start("--timeout", "1")
        s = run.connect()
        self.assertEqual(run.wait(10), 2)
        s.close()
        kinds = [kind for kind, _ in run.timeline()]
        self.assertEqual(kinds[0], "connect")
        self.assertIn("timeout", kinds)
        self.assertEqual(kinds[-1], "final")

    def test_terminate_signal_still_writes_the_final_line(self):
        run = self.start()
        s = run.connect()
        read_exactly(s, 2)
        run.proc.terminate()
        self.assertEqual(run.wait(), 3)
        s.close()
        self.assertEqual([k for k, _ in run.timeline()][-2:], ["terminated", "final"])

    def test_refuses_addresses_other_than_loopback(self):
        for host in ("0.0.0.0", "192.168.1.1", "localhost-ish", "::1"):
            with self.subTest(host=host):
                out = subprocess.run([MODEM, "--port", "0", "--host", host],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10)
                self.assertEqual(out.returncode, 1)
                self.assertNotIn(b"listening", out.stdout)


if __name__ == "__main__":
    MODEM = sys.argv.pop(1)
    unittest.main(verbosity=2)
