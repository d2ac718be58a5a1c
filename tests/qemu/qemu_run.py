#!/usr/bin/python3
"""One DOS program on QEMU's PC, under the boot floppy of boot.S.

A run writes the floppy (boot code, the settings sector, the .COM), starts
qemu-system-i386 with COM1 on a pty of its own, the modem lines of that
pty answered by the preloaded modem_lines.so, the console on one debugcon
and the boot code's reports on another, and QEMU's trace of the UART and
8259 writes.  The test sets DCD, CTS, DSR and RI at any moment
(`Run.set_lines`), talks to the program through the pty (`Run.read`,
`Run.write`) and gets DTR and RTS with times (`Run.output_lines`).  Every
run is bounded (`limit_s`); QEMU is ended with the run.
"""

import fcntl
import mmap
import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "e2e"))
from harness import Failure, expect, expect_equal  # noqa: E402,F401

SECTOR = 512
FLOPPY_BYTES = 1474560
COM1 = 0x3F8
WAIT_TRANSMITTER = 0xFFFF   # a "port write" of the settings: COM1's transmitter empties

DCD, CTS, DSR, RI = 1, 2, 4, 8
DTR, RTS = 1, 2

GARBAGE = 1                 # settings flags
OTHER_HANDLER = 2
STDIN_FILE = 4


def floppy(boot, com, tail=b"", version=(5, 0), writes=(), flags=0, stdin=b"", key_ticks=0):
    """The floppy image: `boot` (boot.S built), the settings, the .COM."""
    expect(len(boot) % SECTOR == 0, "the boot code is not whole sectors")
    expect(len(tail) <= 126 and b"\r" not in tail, "command tail %r" % tail)
    expect(len(writes) <= 28 and len(stdin) <= 256, "too many port writes or input bytes")
    settings = bytearray(SECTOR)
    settings[0:2] = b"KQ"
    struct.pack_into("<HBBBBHB", settings, 4, len(com), version[0], version[1], flags,
                     len(writes), len(stdin), key_ticks)
    for i, (port, value) in enumerate(writes):
        struct.pack_into("<HBB", settings, 0x10 + 4 * i, port, value, 0)
    settings[0x80] = len(tail)
    settings[0x81:0x82 + len(tail)] = tail + b"\r"
    settings[0x100:0x100 + len(stdin)] = stdin
    program = com + bytes(-len(com) % SECTOR)
    image = bytearray(boot) + settings + program
    struct.pack_into("<H", image, 3, len(image) // SECTOR - 1)
    expect(len(image) <= 0x8000, "the program is too large for the boot code's load area")
    return bytes(image) + bytes(FLOPPY_BYTES - len(image))


REPORT = re.compile(rb"(before|after)((?: [A-Z]+=[0-9A-F:]+)+)")


def parse_state(fields):
    return dict(f.split("=") for f in fields.decode().split())


class Run:
    """One QEMU run; use as a context manager, or call `start` and `finish`."""

    def __init__(self, qemu, boot, shim, com, folder, tail=b"", version=(5, 0), writes=(),
                 flags=0, stdin=b"", key_ticks=0, lines=0, limit_s=20, trace=False,
                 trace_reads=False):
        self.qemu, self.shim, self.folder, self.limit_s = qemu, shim, folder, limit_s
        self.image = floppy(boot, com, tail, version, writes, flags, stdin, key_ticks)
        self.initial_lines = lines
        self.trace = trace or trace_reads
        self.trace_reads = trace_reads
        self.received = bytearray()   # what the program sent on COM1, as it came
        self.received_at = []         # (seconds since the start, byte)
        self.process = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        with open(self.path("floppy.img"), "wb") as f:
            f.write(self.image)
        with open(self.path("lines"), "wb") as f:
            f.write(bytes([self.initial_lines, 0]) + bytes(4094))
        for name in ("lines.log", "console", "report", "trace"):
            if os.path.exists(self.path(name)):
                os.unlink(self.path(name))
        fd = os.open(self.path("lines"), os.O_RDWR)
        self.lines = mmap.mmap(fd, 4096)
        os.close(fd)
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        pty = os.ttyname(self.slave)
        env = dict(os.environ, LD_PRELOAD=self.shim, KAVREL_QEMU_PTY=pty,
                   KAVREL_QEMU_LINES=self.path("lines"),
                   KAVREL_QEMU_LINES_LOG=self.path("lines.log"))
        command = [self.qemu, "-M", "pc", "-accel", "tcg", "-nodefaults", "-display", "none",
                   "-no-reboot", "-m", "16", "-monitor", "none", "-serial", "none",
                   "-drive", "file=%s,if=floppy,format=raw" % self.path("floppy.img"),
                   "-boot", "a",
                   "-chardev", "serial,id=com1,path=%s" % pty,
                   "-device", "isa-serial,chardev=com1,iobase=0x3f8,irq=4",
                   "-chardev", "file,id=console,path=%s" % self.path("console"),
                   "-device", "isa-debugcon,iobase=0xe9,chardev=console",
                   "-chardev", "file,id=report,path=%s" % self.path("report"),
                   "-device", "isa-debugcon,iobase=0xea,chardev=report",
                   "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04"]
        if self.trace:
            command += ["-msg", "timestamp=on", "-D", self.path("trace"),
                        "-trace", "serial_write", "-trace", "pic_ioport_write",
                        "-trace", "pic_interrupt"]
            if self.trace_reads:
                command += ["-trace", "serial_read", "-trace", "pic_ioport_read"]
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        start_new_session=True, preexec_fn=die_with_parent)

    def seconds(self):
        return time.monotonic() - self.started

    def set_lines(self, bits):
        """DCD, CTS, DSR and RI at once: one byte store."""
        self.lines[0] = bits

    def output_lines(self):
        """DTR and RTS now, as the bits DTR and RTS."""
        return self.lines[1]

    def waiting(self):
        """Bytes written to COM1 that QEMU has not taken yet."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def running(self):
        return self.process.poll() is None

    def poll(self, timeout=0.01):
        """Takes what the program sent; False once QEMU has ended."""
        ready, _, _ = select.select([self.master], [], [], timeout)
        if ready:
            try:
                data = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                data = b""
            now = self.seconds()
            self.received += data
            self.received_at += [(now, b) for b in data]
        expect(self.seconds() < self.limit_s, "the run took longer than %d s" % self.limit_s)
        return self.running()

    def write(self, data):
        """Writes `data` to the program's COM1 (all of it, or fails)."""
        view = memoryview(data)
        while view:
            try:
                n = os.write(self.master, view)
            except BlockingIOError:
                n = 0
            view = view[n:]
            if view:
                self.poll(0.001)

    def wait(self):
        """Until QEMU ends (bounded); returns the parsed result."""
        while self.poll():
            pass
        return self.finish()

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        for fd in ("master", "slave"):
            if getattr(self, fd, None) is not None:
                os.close(getattr(self, fd))
                setattr(self, fd, None)

    def finish(self):
        self.process.wait(timeout=5)
        self.seconds_taken = self.seconds()
        self.qemu_output = self.process.stdout.read()
        self.stop()
        return Result(self)


class Result:
    def __init__(self, run):
        self.status = run.process.returncode
        self.seconds = run.seconds_taken
        self.qemu_output = run.qemu_output
        self.received = bytes(run.received)
        self.received_at = run.received_at
        self.console = read(run.path("console"))
        self.report = read(run.path("report"))
        self.states = {m.group(1).decode(): parse_state(m.group(2))
                       for m in REPORT.finditer(self.report)}
        exit_line = re.search(rb"^exit ([0-9A-F]{2})$", self.report, re.M)
        self.exit_code = int(exit_line.group(1), 16) if exit_line else None
        self.unsupported = re.search(rb"^unsupported .*$", self.report, re.M)
        self.line_changes = []        # (seconds since the start, DTR, RTS)
        for line in read(run.path("lines.log")).decode().splitlines():
            at, dtr, rts = line.split()
            self.line_changes.append((float(at) - run.started, int(dtr), int(rts)))
        self.trace = read(run.path("trace")).decode() if run.trace else ""
        self.trace_reads = run.trace_reads

    def expect_ended(self, exit_code):
        """QEMU ended through the boot code, after the program's exit."""
        expect(self.unsupported is None,
               "the program called a function the boot code does not serve: %s"
               % self.unsupported.group(0).decode() if self.unsupported else "")
        expect("before" in self.states and "after" in self.states,
               "the reports before and after the program: %r" % self.report)
        expect_equal(self.exit_code, exit_code, "the program's exit code")
        expect_equal(self.status, ((exit_code << 1) | 1) & 0xFF,
                     "QEMU's exit status, from the exit code through isa-debug-exit "
                     "(QEMU's output %r)" % self.qemu_output[-300:])

    def ticks(self):
        """Timer ticks from the program's start to its end."""
        return (int(self.states["after"]["TICKS"], 16) -
                int(self.states["before"]["TICKS"], 16)) & 0xFFFF

    def program_events(self):
        """The program's port accesses and COM1's and the timer's interrupts
        from QEMU's trace, between the two marks: [(seconds, event)], an
        event ("out", port, value), ("in", port, value), ("irq", line) or
        ("eoi", line), ports as the PC sees them.  An interrupt ends with
        the first end of interrupt after it (the program's handler's for
        line 4, the BIOS's for the timer's): that write is ("eoi", line)."""
        events = []
        for line in self.trace.splitlines():
            m = TRACE_LINE.match(line)
            if not m:
                continue
            at, kind, rest = float(m.group(1)), m.group(2), m.group(3)
            m = TRACE_ARGS[kind].match(rest)
            if not m:
                continue
            if kind == "serial_write":
                events.append((at, ("out", COM1 + int(m.group(1), 16), int(m.group(2), 16))))
            elif kind == "serial_read":
                events.append((at, ("in", COM1 + int(m.group(1), 16), int(m.group(2), 16))))
            elif kind == "pic_ioport_write" and m.group(1) == "1":
                events.append((at, ("out", 0x20 + int(m.group(2), 16), int(m.group(3), 16))))
            elif kind == "pic_ioport_read" and m.group(1) == "1":
                events.append((at, ("in", 0x20 + int(m.group(2), 16), int(m.group(3), 16))))
            elif kind == "pic_interrupt":
                events.append((at, ("irq", int(m.group(1)))))
        taken = []
        for i, (at, event) in enumerate(events):
            if event[0] == "irq":
                taken.append(event[1])
            elif event == ("out", 0x20, 0x20) and taken:
                events[i] = (at, ("eoi", taken.pop(0)))
        marks = [i for i, (_, event) in enumerate(events) if event == ("out", COM1 + 7, 0x5A)]
        expect(len(marks) == 2, "the two marks in QEMU's trace: %d found" % len(marks))
        return events[marks[0] + 2:marks[1] - (1 if self.trace_reads else 0)]


TRACE_LINE = re.compile(r"\d+@(\d+\.\d+):(\w+) (.*)")
TRACE_ARGS = {
    "serial_write": re.compile(r"write addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"),
    "serial_read": re.compile(r"read addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"),
    "pic_ioport_write": re.compile(r"master (\d) addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"),
    "pic_ioport_read": re.compile(r"master (\d) addr 0x([0-9a-f]+) val 0x([0-9a-f]+)"),
    "pic_interrupt": re.compile(r"irq (\d+) "),
    "serial_update_parameters": re.compile(""),
}


def die_with_parent():
    """QEMU ends with the test, however the test ends (prctl PR_SET_PDEATHSIG)."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def new_folder(base, name):
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix=name + ".", dir=base)


if __name__ == "__main__":
    # qemu_run.py QEMU BOOT SHIM COM [TAIL]: one run, its reports shown.
    qemu, boot, shim, com = sys.argv[1:5]
    with open(boot, "rb") as f:
        boot_code = f.read()
    with open(com, "rb") as f:
        program = f.read()
    tail = sys.argv[5].encode() if len(sys.argv) > 5 else b""
    run = Run(qemu, boot_code, shim, program, new_folder("/tmp", "qemu-run"), tail=tail,
              trace=True)
    run.start()
    result = run.wait()
    print(result.status, result.seconds, result.report.decode(), result.console, result.received)
