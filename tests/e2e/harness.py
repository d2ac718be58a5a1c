"""The end-to-end harness every DOSBox case file shares.

The DOSBox sessions, the peers on their serial line, kavrel-modem and the
command line of a case file are tools/dosbox-run/dosbox_run/ (session,
peers, runner), which run-demo uses too; this file gives the cases what
they take of it under one name, `harness`, and adds what the cases of
KAVREL and its test programs share.

Standard library only.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tools", "dosbox-run"))
# What the cases take of the harness's base (noqa: E402, F401 for each).
from dosbox_run.peers import (XOFF, XON, LineThread, NullmodemPeer,  # noqa
                              NullmodemReader, Peer, accept_line, loopback_listener, receive,
                              send_some)
from dosbox_run.runner import main, modem_session  # noqa
from dosbox_run.session import (ACCEPT_LIMIT_S, CRLF, RECEIVER_CYCLES, Failure,  # noqa
                                Session, expect, expect_equal, noted, nullmodem, stop)

OFF_HOOK_SEQUENCE = b"AT\r\nATH1\r\n"
CARRIER_MESSAGE = b"No Carrier... Make modem busy\r\n"


def kavrel(args, out):
    """DOS commands that run KAVREL with `args` into C:\\`out` and note its
    exit code in RC.TXT."""
    return noted("KAVREL" + (" " + args if args else ""), out)


def expect_exit_codes_zero(session):
    """Every program whose exit code the session noted in RC.TXT gave 0."""
    codes = session.exit_codes()
    expect(codes and all(code == b"0" for code in codes),
           "exit codes noted by the DOS session: %r" % codes)


def parse_probe(text, what):
    """PROBE's line: COM1's registers, the interrupt mask and line 4's vector."""
    fields = {}
    for item in text.decode("ascii", "replace").split():
        key, _, value = item.partition("=")
        fields[key] = value
    expect(set(fields) == {"IER", "LCR", "DLL", "DLM", "MCR", "IMR", "VEC"},
           "%s: not a probe line: %r" % (what, text))
    return fields


def usage_commands(program, bad):
    """DOS commands that run `program` with each of the command lines
    `bad`, into U0.TXT, U1.TXT, ..., their exit codes noted in RC.TXT."""
    commands = []
    for i, args in enumerate(bad):
        commands += noted(program + " " + args, "U%d.TXT" % i)
    return commands


def expect_usage(session, program, bad, usage):
    """Each run of usage_commands(program, bad) printed the usage line
    `usage` and gave exit code 1, and none opened the port (DTR never came
    up at the peer)."""
    for i, args in enumerate(bad):
        expect_equal(session.file("U%d.TXT" % i), usage, "output of '%s %s'" % (program, args))
    expect_equal(session.exit_codes(), [b"1"] * len(bad), "exit codes")
    expect(session.peer.dtr_up_s is None, "DTR came up: a bad command line opened the port")
    print("usage line and exit code 1 for %d bad command lines" % len(bad))
