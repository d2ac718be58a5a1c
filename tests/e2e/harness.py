"""The end-to-end harness every DOSBox case file shares.

The DOSBox sessions, the peers on their serial line, kavrel-modem and the
command line of a case file are tools/dosbox-run/dosbox_run.py, which
run-demo uses too; this file makes all of it importable as `harness` and
adds what the cases of KAVREL and its test programs share.

Standard library only.
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                os.pardir, "tools", "dosbox-run"))
from dosbox_run import (ACCEPT_LIMIT_S, CONF, CRLF, DOSBOX_LIMIT_S, KAVREL_CYCLES,  # noqa: E402,F401
                        RECEIVER_CYCLES, XOFF, XON, Failure, LineThread, ModemProcess,
                        NullmodemPeer, NullmodemReader, Peer, Session, Timeline,
                        _describe_files, _sessions, accept_line, batch_file, describe_folder,
                        expect, expect_equal, launch_dosbox, loopback_listener, main,
                        modem_session, noted, nullmodem, receive, run_in_folder, send_some,
                        stop, wait_for_port_file)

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
