"""A headless DOSBox session: C: with the case's files and RUN.BAT, the
configuration with its COM line to a peer, DOSBox run under a time limit,
and the processes started for it ended on every path."""

import os
import shutil
import signal
import subprocess
import time

CRLF = b"\r\n"

DOSBOX_LIMIT_S = 40     # default limit of one DOSBox session
ACCEPT_LIMIT_S = 20     # DOSBox connects during start-up (or on DTR)

# DOSBox's speed in emulated instructions per millisecond.  3000 is enough
# for KAVREL; the receive tests run at 10000: measured with the 115200
# cases, no byte lost down to "fixed 500", bytes lost (receiver overruns)
# at "fixed 250"; below about 3000 RXTEST's loop alone cannot keep up with
# 11520 bytes a second, so the ring throttles even without pauses.
KAVREL_CYCLES = "fixed 3000"
RECEIVER_CYCLES = "fixed 10000"

CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=svga_s3
memsize=4
[cpu]
core=normal
cputype=386
cycles={cycles}
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1={serial1}
serial2={serial2}
serial3=disabled
serial4=disabled
[dos]
xms=false
ems=false
umb=false
[autoexec]
"""


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(actual, expected, what):
    if actual != expected:
        raise Failure("%s:\n  expected %r\n  actual   %r" % (what, expected, actual))


# ---- processes --------------------------------------------------------------

def stop(proc, grace_s):
    """Ends a process started here (and its process group)."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(grace_s)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


# ---- the DOSBox session -----------------------------------------------------

def batch_file(commands):
    """RUN.BAT's bytes: the commands in order, each ended by CR LF.  '%' is
    the batch variable sign: written as '%%' it reaches the program as one
    '%'.  A batch file keeps tabs and quotes as they are (DOSBox takes only
    a few -c commands)."""
    return b"@echo off\r\n" + b"".join(c.replace("%", "%%").encode("ascii") + CRLF
                                       for c in commands)


def nullmodem(port, usedtr=False):
    """The serial line setting of a nullmodem to a peer on `port`."""
    return "nullmodem server:127.0.0.1 port:%d transparent:0%s" % (port, " usedtr:1" if usedtr
                                                                   else "")


def launch_dosbox(folder, cdir, conf, limit_s):
    """Runs a headless DOSBox on `conf`, with C: on `cdir` and RUN.BAT as its
    program, for at most `limit_s` seconds; its output goes to dosbox.txt in
    `folder`.  Returns its exit status (124: the time limit ended it)."""
    argv = ["timeout", "-k", "3", str(limit_s), "dosbox", "-conf", conf,
            "-c", "mount c " + cdir, "-c", "c:", "-c", "call RUN.BAT", "-c", "exit"]
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    proc = None
    try:
        with open(os.path.join(folder, "dosbox.txt"), "wb") as log:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT, env=env,
                                    cwd=folder, start_new_session=True)
            try:
                proc.wait(limit_s + 5)
            except subprocess.TimeoutExpired:
                raise Failure("DOSBox did not end")
        return proc.returncode
    finally:
        stop(proc, 2)


PEER_FILE = "peer.txt"   # the peer's state after a session, for the failure dump


class Session:
    """One DOSBox session in `folder`: C: holds `files` (8.3 name -> host
    path, or -> bytes), the folders `dirs` and RUN.BAT with `commands`; COM`com`
    (1 or 2) is the line to `peer` (DOSBox's nullmodem, unless the peer
    says otherwise), the other of the two is `other` ("disabled" by
    default).  C: is made here; run() starts the peer (ModemProcess,
    NullmodemPeer, ...), runs DOSBox and finishes the peer, and leaves
    the peer's state in the folder's peer.txt for the failure dump."""

    def __init__(self, folder, commands, peer, files=None, dirs=(), com=1, usedtr=False,
                 cycles=KAVREL_CYCLES, limit_s=DOSBOX_LIMIT_S, other="disabled"):
        self.folder = folder
        self.peer = peer
        self.com = com
        self.usedtr = usedtr
        self.cycles = cycles
        self.limit_s = limit_s
        self.other = other
        self.timed_out = None
        self.seconds = None
        self.dosbox_log = ""
        self.cdir = os.path.join(folder, "c")
        os.makedirs(self.cdir, exist_ok=True)
        for name in dirs:
            os.makedirs(os.path.join(self.cdir, name), exist_ok=True)
        for name, source in (files or {}).items():
            target = os.path.join(self.cdir, name)
            if isinstance(source, bytes):
                with open(target, "wb") as f:
                    f.write(source)
            else:
                shutil.copyfile(source, target)
        with open(os.path.join(self.cdir, "RUN.BAT"), "wb") as f:
            f.write(batch_file(commands))

    def run(self):
        """Runs the session once; returns the session."""
        started = time.monotonic()
        try:
            port = self.peer.start(self.folder)
            line = self.peer.serial_line(port, self.usedtr)
            serial = (line, self.other) if self.com == 1 else (self.other, line)
            conf = os.path.join(self.folder, "dosbox.conf")
            with open(conf, "w") as f:
                f.write(CONF.format(cycles=self.cycles, serial1=serial[0], serial2=serial[1]))
            status = launch_dosbox(self.folder, self.cdir, conf, self.limit_s)
            self.timed_out = status == 124
        finally:
            try:
                self.peer.finish()
            finally:
                with open(os.path.join(self.folder, PEER_FILE), "w") as f:
                    f.write(self.peer.describe())
        self.seconds = time.monotonic() - started
        with open(os.path.join(self.folder, "dosbox.txt"), errors="replace") as f:
            self.dosbox_log = f.read()
        return self

    def file(self, name):
        """The bytes of C:\\`name` after the session."""
        path = os.path.join(self.cdir, name)
        if not os.path.exists(path):
            raise Failure("DOSBox left no %s" % name)
        with open(path, "rb") as f:
            return f.read()

    def exit_codes(self, name="RC.TXT"):
        """The words the session's `if errorlevel` lines wrote to `name`."""
        return self.file(name).split()

    def describe(self):
        return self.peer.describe()


def noted(command, out, rc="RC.TXT", prefix=""):
    """DOS commands that run `command` into C:\\`out` and note its exit code
    as a word in C:\\`rc`: `prefix`0 or `prefix`1 (1 for any code from 1 on).
    DOSBox's shell opens a redirect even when the IF does not run its
    command, so both lines write."""
    return ["%s > C:\\%s" % (command, out),
            "if errorlevel 1 echo %s1 >> C:\\%s" % (prefix, rc),
            "if not errorlevel 1 echo %s0 >> C:\\%s" % (prefix, rc)]
