#!/usr/bin/python3
"""kavrel-modem against a plain TCP client playing DOSBox's nullmodem side.

    modem_protocol_test.py CASE --modem kavrel-modem [--keep]

Checks the wire protocol (CTS/DSR on connect, 0xFF doubling both ways,
control frames also when split across reads), that DTR changes reach the
Hayes modem (&D2 hangs up), the timeline and its final line, the exit codes
of the three ways to end, the usage text, and that non-loopback addresses
are refused.  The modem runs as dosbox-run's ModemProcess (tools/dosbox-run/).
"""

import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "dosbox-run"))
from dosbox_run import ModemProcess, expect, expect_equal, main  # noqa: E402


class Run:
    """One kavrel-modem on a free loopback port of the case's folder."""

    def __init__(self, a, folder, *extra):
        self.modem = ModemProcess(a.modem, *extra)
        self.port = self.modem.start(folder)
        self.started = time.monotonic()
        self.seconds = 0.0

    def connect(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def wait(self, seconds=5):
        """The modem's exit code, once it has ended by itself."""
        code = self.modem.wait(seconds)
        self.seconds = time.monotonic() - self.started
        return code

    def events(self):
        """(kind, rest) of every timeline line."""
        return [(kind, rest) for _, kind, rest in self.modem.timeline.events]


def read_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def connected(run):
    """A connection past the modem's CTS/DSR frame."""
    s = run.connect()
    expect_equal(read_exactly(s, 2), b"\xff\x03", "the modem's first bytes (CTS and DSR on)")
    return s


def case_answers_at_with_ok(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff\x03AT\r")
    expect_equal(read_exactly(s, 9), b"AT\r\r\nOK\r\n", "echo and result of AT")
    s.close()
    expect_equal(run.wait(), 0, "exit code after DOSBox disconnected")
    events = run.events()
    expect(("line", "DTR=1 RTS=1 BRK=0") in events, "no line event for DTR and RTS on")
    expect(("modem", "command AT") in events, "no command event for AT")
    expect_equal(events[-1], ("final", "hook=on-hook DTR=1 RTS=1 rx=3"), "the final line")
    return run


def case_doubled_ff(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff\x02\xff\xff")
    # The echo of the data byte 0xFF comes back doubled.
    expect_equal(read_exactly(s, 2), b"\xff\xff", "the echo of a data byte 0xFF")
    s.close()
    run.wait()
    expect_equal([rest for kind, rest in run.events() if kind == "rx"], ["FF ."],
                 "data bytes received")
    return run


def case_split_frame(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff")
    time.sleep(0.1)
    s.sendall(b"\x06")  # DTR on, break on, RTS off
    time.sleep(0.1)
    s.close()
    run.wait()
    events = run.events()
    expect(("line", "DTR=1 RTS=0 BRK=1") in events, "the split frame was not taken whole")
    expect_equal([e for e in events if e[0] == "rx"], [], "data bytes received")
    return run


def case_dtr_drop_hangs_up(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff\x03ATH1\r")
    read_exactly(s, 11)
    s.sendall(b"\xff\x01")  # DTR off, RTS on
    time.sleep(0.1)
    s.close()
    run.wait()
    events = run.events()
    modem = [rest for kind, rest in events if kind == "modem"]
    expect_equal(modem[-4:], ["off-hook", "result OK", "dtr off", "on-hook"], "modem events")
    expect_equal(events[-1][1].split()[0], "hook=on-hook", "the hook in the final line")
    return run


def case_off_hook_while_dtr_on(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff\x03AT\r\nATH1\r\n\xff\x02")  # RTS dropped, DTR kept
    time.sleep(0.2)
    s.close()
    run.wait()
    expect_equal(run.events()[-1], ("final", "hook=off-hook DTR=1 RTS=0 rx=10"), "the final line")
    expect("off-hook (line busy), DTR on" in run.modem.output,
           "the summary does not say off-hook: %r" % run.modem.output)
    return run


def case_time_limit_without_connection(a, folder):
    run = Run(a, folder, "--timeout", "1")
    expect_equal(run.wait(10), 2, "exit code on the time limit")
    expect(run.seconds < 5, "the 1 s limit took %.1f s" % run.seconds)
    expect_equal(run.events()[0], ("timeout", "no-connection"), "the first timeline line")
    return run


def case_time_limit_with_silent_peer(a, folder):
    run = Run(a, folder, "--timeout", "1")
    s = run.connect()
    expect_equal(run.wait(10), 2, "exit code on the time limit")
    s.close()
    kinds = [kind for kind, _ in run.events()]
    expect_equal((kinds[0], kinds[-1]), ("connect", "final"), "first and last timeline lines")
    expect("timeout" in kinds, "no timeout line: %s" % kinds)
    return run


def case_terminate_signal(a, folder):
    run = Run(a, folder)
    s = connected(run)
    run.modem.proc.terminate()
    expect_equal(run.wait(), 3, "exit code on SIGTERM")
    s.close()
    expect_equal([k for k, _ in run.events()][-2:], ["terminated", "final"],
                 "last timeline lines")
    return run


class Quick:
    seconds = 0.0


def case_refuses_other_addresses(a, folder):
    for host in ("0.0.0.0", "192.168.1.1", "localhost-ish", "::1"):
        out = subprocess.run([a.modem, "--port", "0", "--host", host], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=10)
        expect_equal(out.returncode, 1, "exit code for --host %s" % host)
        expect(b"listening" not in out.stdout, "listened on %s" % host)
    return Quick()


def case_usage(a, folder):
    # --help is an option of its own: the usage on standard output, exit 0;
    # a wrong option or value gives it on standard error with exit code 1.
    out = subprocess.run([a.modem, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=10)
    expect_equal((out.returncode, out.stderr), (0, b""), "exit code and errors of --help")
    for words in (b"usage: kavrel-modem", b"--timeout SECONDS 1-3600", b"0-65535",
                  b"2 on the time limit"):
        expect(words in out.stdout, "--help does not say %r: %r" % (words, out.stdout))
    for wrong in (["--port", "65536"], ["--port", "0", "--timeout", "0"], ["--port"], []):
        bad = subprocess.run([a.modem] + wrong, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             timeout=10)
        expect_equal((bad.returncode, bad.stderr), (1, out.stdout),
                     "exit code and usage for %s" % wrong)
    return Quick()


CASES = {
    "answers_at_with_ok": case_answers_at_with_ok,
    "doubled_ff": case_doubled_ff,
    "split_frame": case_split_frame,
    "dtr_drop_hangs_up": case_dtr_drop_hangs_up,
    "off_hook_while_dtr_on": case_off_hook_while_dtr_on,
    "time_limit_without_connection": case_time_limit_without_connection,
    "time_limit_with_silent_peer": case_time_limit_with_silent_peer,
    "terminate_signal": case_terminate_signal,
    "refuses_other_addresses": case_refuses_other_addresses,
    "usage": case_usage,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, programs=(), options=[
        ("--modem", dict(required=True, help="kavrel-modem", path=True)),
    ]))
