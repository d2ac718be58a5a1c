#!/usr/bin/python3
"""kavrel-modem against a plain TCP client playing DOSBox's nullmodem side.

    modem_protocol_test.py CASE --modem kavrel-modem [--keep]

Checks the wire protocol (CTS/DSR on connect, 0xFF doubling both ways,
control frames also when split across reads), that DTR changes reach the
Hayes modem (&D2 hangs up), the timeline and its final line, the exit codes
of every way to end, the usage text, and that non-loopback addresses are
refused.  Then what a stranger on the line cannot do: a computer that sends
and never reads does not keep the modem past its time limit or a SIGTERM,
and is dropped once it has read nothing for a while; a flood does not grow
its memory or its timeline without bound; and files it cannot write, or
one file named for two outputs, end it at once with exit code 1.  The
modem runs as the DOSBox harness's ModemProcess (tools/dosbox-run/).
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "tools", "dosbox-run"))
from dosbox_run.peers import ModemProcess  # noqa: E402
from dosbox_run.runner import main  # noqa: E402
from dosbox_run.session import Failure, expect, expect_equal  # noqa: E402


class Run:
    """One kavrel-modem on a free loopback port of the case's folder."""

    def __init__(self, a, folder, *extra):
        self.modem = ModemProcess(a.modem, *extra)
        self.port = self.modem.start(folder)
        self.started = time.monotonic()
        self.seconds = 0.0

    def connect(self, receive_buffer=None, send_buffer=None):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        if send_buffer:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, send_buffer)
        s.settimeout(5)
        s.connect(("127.0.0.1", self.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s

    def wait(self, seconds=5):
        """The modem's exit code, once it has ended by itself within
        `seconds` (it is ended otherwise, and the case fails)."""
        try:
            code = self.modem.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure("kavrel-modem still ran after %.1f s" % (time.monotonic() - self.started))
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


def connected(run, **buffers):
    """A connection past the modem's CTS/DSR frame."""
    s = run.connect(**buffers)
    expect_equal(read_exactly(s, 2), b"\xff\x03", "the modem's first bytes (CTS and DSR on)")
    return s


def case_answers_at_with_ok(a, folder):
    run = Run(a, folder)
    s = connected(run)
    s.sendall(b"\xff\x03AT\r")
    expect_equal(read_exactly(s, 9), b"AT\r\r\nOK\r\n", "echo and result of AT")
    # The timeline is written as it goes: the command is in it already.
    time.sleep(0.1)
    with open(run.modem.timeline_path) as f:
        expect(" modem command AT\n" in f.read(), "the timeline lags behind the modem")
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


# A computer that sends and never reads: ATE0, then one line of 83 S0?
# (each answered with 7 bytes), then A/ without end, which repeats that
# line: 2 bytes in, 587 out.  Within about a second the connection holds
# all it can of the answers, and the modem's queue is full.
S0_LINE = b"AT" + b"S0?" * 83 + b"\r"


class NeverReader(threading.Thread):
    """Sends ATE0, the S0? line and A/ on a connection of `run` until the
    modem closes it or stop(); reads nothing."""

    def __init__(self, run):
        threading.Thread.__init__(self, daemon=True)
        self.sock = run.connect(receive_buffer=4096)
        self.sock.sendall(b"\xff\x03ATE0\r" + S0_LINE)
        self.sock.setblocking(False)
        self.closed = False
        self.stopping = threading.Event()
        self.start()

    def run(self):
        limit = time.monotonic() + 15
        while not self.stopping.is_set() and time.monotonic() < limit:
            try:
                self.sock.send(b"A/" * 512)
            except BlockingIOError:
                time.sleep(0.01)
            except OSError:
                self.closed = True
                return

    def wait_until_stuck(self, timeline_path):
        """Waits until the modem has stopped (its timeline has not grown
        for 0.3 s): its answers fill the connection."""
        limit = time.monotonic() + 8
        size, since = -1, time.monotonic()
        while time.monotonic() < limit:
            now = os.path.getsize(timeline_path)
            if now != size:
                size, since = now, time.monotonic()
            elif time.monotonic() - since > 0.3:
                return
            time.sleep(0.02)
        raise Failure("the modem still reads what the computer sends")

    def stop(self):
        self.stopping.set()
        self.join(5)
        self.sock.close()


def case_never_reading_time_limit(a, folder):
    run = Run(a, folder, "--timeout", "2")
    reader = NeverReader(run)
    code = run.wait(3)
    reader.stop()
    expect_equal(code, 2, "exit code on the time limit")
    events = run.events()
    expect_equal(events[-2], ("timeout", ""), "the line before the final one")
    expect_equal(events[-1][0], "final", "the last timeline line")
    return run


def case_never_reading_terminate(a, folder):
    run = Run(a, folder)
    reader = NeverReader(run)
    reader.wait_until_stuck(run.modem.timeline_path)
    sent = time.monotonic()
    run.modem.proc.send_signal(signal.SIGTERM)
    code = run.wait(1)
    took = time.monotonic() - sent
    reader.stop()
    expect_equal(code, 3, "exit code on SIGTERM")
    expect(took < 1, "SIGTERM took %.1f s" % took)
    expect_equal([k for k, _ in run.events()][-2:], ["terminated", "final"], "last timeline lines")
    return run


def case_never_reading_dropped(a, folder):
    # Once its queue is full the modem reads no more, and after 2 s in
    # which the computer took nothing of it the connection is dropped.
    run = Run(a, folder, "--timeout", "20")
    reader = NeverReader(run)
    code = run.wait(5)
    reader.join(5)
    reader.stop()
    expect_equal(code, 4, "exit code of a dropped computer")
    expect(reader.closed, "the computer's connection is still open")
    events = run.events()
    kind, rest = events[-2]
    expect(kind == "dropped" and rest.startswith("not-reading waiting="),
           "the line before the final one: %r" % (events[-2],))
    expect(int(rest.split("=")[1]) >= 32768, "the answers left waiting: %r" % rest)
    expect_equal(events[-1][0], "final", "the last timeline line")
    return run


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS for %d" % pid)


def case_flood_bounded(a, folder):
    # Bytes outside any command line, as fast as the modem takes them, for
    # 2 s: its memory stays where it was after the first half second, the
    # timeline stops at its limit with a `cut` line and ends as always, and
    # the summary counts the bytes instead of repeating them.
    run = Run(a, folder)
    s = connected(run, send_buffer=65536)  # little on the way when the flood ends
    s.sendall(b"\xff\x03ATE0\r")
    expect_equal(read_exactly(s, 11), b"ATE0\r\r\nOK\r\n", "echo and result of ATE0")
    chunk = b"x" * 65536
    sent = 0
    start = time.monotonic()
    base = None
    while time.monotonic() - start < 2:
        s.sendall(chunk)
        sent += len(chunk)
        if base is None and time.monotonic() - start > 0.5:
            base = rss_kb(run.modem.proc.pid)
    grown = rss_kb(run.modem.proc.pid) - base
    s.close()
    expect_equal(run.wait(10), 0, "exit code after the flood")
    print("flood: %d bytes in 2 s, memory grew %d KB after the first half second, timeline %d bytes"
          % (sent, grown, os.path.getsize(run.modem.timeline_path)))
    expect(grown < 2048, "memory grew %d KB in 1.5 s of flood" % grown)
    expect(sent > 2 << 20, "the flood was only %d bytes" % sent)
    events = run.events()
    expect_equal([kind for kind, _ in events if kind == "cut"], ["cut"], "the cut lines")
    expect_equal(events[-1], ("final", "hook=on-hook DTR=1 RTS=1 rx=%d" % (5 + sent)),
                 "the final line")
    expect(os.path.getsize(run.modem.timeline_path) < (16 << 20) + 4096,
           "the timeline holds %d bytes" % os.path.getsize(run.modem.timeline_path))
    expect("received %d bytes, the first 64: ATE0<CR>xxx" % (5 + sent) in run.modem.output,
           "the summary's count: %r" % run.modem.output)
    expect(len(run.modem.output) < 1024, "the summary is %d bytes" % len(run.modem.output))
    return run


class Quick:
    seconds = 0.0


def refused(argv, what, message, stdout=subprocess.PIPE):
    """Runs kavrel-modem, which must end at once with exit code 1 and
    `message` on standard error, without listening."""
    out = subprocess.run(argv, stdout=stdout, stderr=subprocess.PIPE, timeout=10)
    expect_equal(out.returncode, 1, "exit code for %s" % what)
    expect(message in out.stderr, "%s: the error says %r" % (what, out.stderr))
    expect(out.stdout is None or b"listening" not in out.stdout, "%s: it listened" % what)


def case_one_file_for_two_outputs(a, folder):
    # The timeline and the port file in one file would lose the timeline.
    existing = os.path.join(folder, "existing")
    with open(existing, "w") as f:
        f.write("x")
    os.symlink(existing, os.path.join(folder, "link"))
    for what, timeline, port_file in (
            ("one name", "t", "t"),
            ("one file by two names", "t", "./t"),
            ("a link to the other", "existing", "link")):
        refused([a.modem, "--port", "0", "--timeout", "1",
                 "--timeline", os.path.join(folder, timeline),
                 "--port-file", os.path.join(folder, port_file)],
                what, b"kavrel-modem: --timeline and --port-file name the same file")
    with open(existing) as f:
        expect_equal(f.read(), "x", "the file both options named")
    return Quick()


def case_write_errors(a, folder):
    refused([a.modem, "--port", "0", "--timeout", "1", "--timeline", "/dev/full"],
            "--timeline /dev/full", b"kavrel-modem: cannot write the timeline /dev/full: ")
    refused([a.modem, "--port", "0", "--timeout", "1",
             "--port-file", os.path.join(folder, "missing", "port")],
            "a port file in a missing folder", b"kavrel-modem: cannot write the port file ")
    with open("/dev/full", "wb") as full:
        refused([a.modem, "--port", "0", "--timeout", "5"], "standard output on /dev/full",
                b"kavrel-modem: cannot write on standard output: ", stdout=full)
    return Quick()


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
    for words in (b"usage: kavrel-modem", b"--port N          required", b"0-65535",
                  b"--port-file FILE  the port number", b"--timeout SECONDS 1-3600",
                  b"2 on the time limit", b"4 when the computer left the modem's answers"):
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
    "never_reading_time_limit": case_never_reading_time_limit,
    "never_reading_terminate": case_never_reading_terminate,
    "never_reading_dropped": case_never_reading_dropped,
    "flood_bounded": case_flood_bounded,
    "one_file_for_two_outputs": case_one_file_for_two_outputs,
    "write_errors": case_write_errors,
    "refuses_other_addresses": case_refuses_other_addresses,
    "usage": case_usage,
}


if __name__ == "__main__":
    sys.exit(main(__doc__, CASES, programs=(), options=[
        ("--modem", dict(required=True, help="kavrel-modem", path=True)),
    ]))
