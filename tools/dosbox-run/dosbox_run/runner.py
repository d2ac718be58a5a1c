"""A case run in a temporary folder of its own (kept with a dump of what
its sessions left when it fails), several cases of a file at once, a case
file's command line, and a session on kavrel-modem."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from dosbox_run.peers import ModemProcess
from dosbox_run.session import PEER_FILE, Failure, Session, expect


# ---- running a case ---------------------------------------------------------

def session_folders(folder):
    """`folder` and every folder below it that a session ran in (it holds
    the session's C:), outside the sessions' C: drives."""
    found = []
    for top, dirs, _ in os.walk(folder):
        if top == folder or "c" in dirs:
            found.append(top)
        if "c" in dirs:
            dirs.remove("c")
        dirs.sort()
    return found


def describe_folder(folder):
    """The failure dump: the peers' state (what each session left in its
    peer.txt), the logs in `folder` and the text files DOSBox left in C:;
    the same for the folder of each session that ran in a folder of its own
    below it."""
    subs = session_folders(folder)
    out = []
    for sub in subs:
        try:
            with open(os.path.join(sub, PEER_FILE), errors="replace") as f:
                text = f.read()
        except OSError:
            continue
        if text:
            out.append(text)
    for sub in subs:
        if sub != folder:
            out.append("==== %s ====" % os.path.relpath(sub, folder))
        out += _describe_files(sub)
    return "\n".join(out)


def _describe_files(folder):
    out = []
    for name, tail in (("timeline.txt", None), ("modem.txt", None), ("sb.txt", 15),
                       ("dosbox.txt", 15)):
        try:
            with open(os.path.join(folder, name), errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            continue
        out.append("---- %s%s ----" % (name, " (tail)" if tail else ""))
        out += lines[-tail:] if tail else lines
    cdir = os.path.join(folder, "c")
    for top, _, names in sorted(os.walk(cdir)):
        for name in sorted(names):
            path = os.path.join(top, name)
            rel = os.path.relpath(path, cdir).replace("/", "\\")
            if name.upper().endswith(".TXT"):
                with open(path, "rb") as f:
                    out.append("---- C:\\%s ---- %r" % (rel, f.read()))
            elif top != cdir:
                out.append("---- C:\\%s ---- %d bytes" % (rel, os.path.getsize(path)))
    return out


def run_in_folder(label, keep, body, announce=True, prefix="kavrel-e2e-"):
    """Runs body(folder) in a new temporary folder (`prefix`LABEL-...) and
    prints "LABEL: passed (N s)" (unless `announce` is off; body's result
    has .seconds) or "LABEL: FAILED: why" with the failure dump.  The folder
    is removed unless `keep` is set or the run failed.  Returns whether it
    passed."""
    folder = tempfile.mkdtemp(prefix="%s%s-" % (prefix, label.replace(" ", "-")))
    ok = False
    try:
        result = body(folder)
        ok = True
        if announce:
            print("%s: passed (%.1f s)" % (label, result.seconds))
    except Failure as failure:
        print("%s: FAILED: %s" % (label, failure))
        print(describe_folder(folder))
    finally:
        if keep or not ok:
            print("run folder kept: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    sys.stdout.flush()
    return ok


def run_together(names):
    """Runs this case file once for each of `names`, with the other
    arguments as given, all at the same time: cases that mostly wait (on a
    time limit, on a peer) then take the wall time of the longest, not of
    their sum.  Each case's output is printed whole, in the order given;
    returns 0 when every case passed."""
    rest = [arg for arg in sys.argv[1:] if arg not in names]
    children = [subprocess.Popen([sys.executable, sys.argv[0], name] + rest,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                for name in names]
    failed = []
    for name, child in zip(names, children):
        out, _ = child.communicate()
        sys.stdout.write(out.decode(errors="replace"))
        if child.returncode != 0:
            failed.append(name)
    sys.stdout.flush()
    if failed:
        print("failed: %s" % " ".join(failed))
    return 1 if failed else 0


def main(doc, cases, options=(), programs=("dosbox",), default=None):
    """The command line of a case file: `CASE... [options] [--keep]
    [--runs N]`.  `options` are (flag, argparse keywords) pairs; a keyword
    `path=True` marks a file that must exist.  `programs` must be on PATH.
    `default` makes a case from the arguments for a name not in `cases`.
    Several CASEs run at the same time, each in a process of its own
    (run_together)."""
    p = argparse.ArgumentParser(description=doc.splitlines()[0])
    p.add_argument("case", nargs="+", choices=sorted(cases) + ([default[0]] if default else []))
    paths = []
    for flag, keywords in options:
        keywords = dict(keywords)
        if keywords.pop("path", False):
            paths.append(flag.lstrip("-").replace("-", "_"))
        p.add_argument(flag, **keywords)
    p.add_argument("--keep", action="store_true", help="keep the run folder")
    p.add_argument("--runs", type=int, default=1, help="repeat the case")
    a = p.parse_args()
    if len(a.case) > 1:
        return run_together(a.case)
    a.case = a.case[0]
    for name in paths:
        path = getattr(a, name)
        if path and not os.path.exists(path):
            print("missing: %s (build it first: cmake --build build)" % path, file=sys.stderr)
            return 1
    for program in programs:
        if shutil.which(program) is None:
            print("%s is not installed (Debian packages: dosbox, lrzsz)" % program,
                  file=sys.stderr)
            return 1
    case = cases.get(a.case) or default[1](a)
    # A test runner that gives up sends SIGTERM: end what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    failures = 0
    for run in range(a.runs):
        label = a.case + (" run %d" % (run + 1) if a.runs > 1 else "")
        if not run_in_folder(label, a.keep or getattr(case, "keep", False),
                             lambda folder: case(a, folder),
                             announce=getattr(case, "announce", True)):
            failures += 1
    if a.runs > 1:
        print("%s: %d of %d runs failed" % (a.case, failures, a.runs))
    return 0 if failures == 0 else 1


# ---- a session on kavrel-modem ---------------------------------------------

def modem_session(a, folder, files, commands, usedtr=False, com=1):
    """A session with COM`com` on kavrel-modem (`a.modem`); the modem's
    timeline is the session's .timeline."""
    session = Session(folder, commands, ModemProcess(a.modem), files=files, com=com,
                      usedtr=usedtr).run()
    expect(usedtr or "Serial%d" % com in session.dosbox_log,
           "DOSBox did not set up its COM%d:\n%s" % (com, session.dosbox_log))
    expect(session.peer.timeline is not None, "kavrel-modem wrote no timeline")
    session.timeline = session.peer.timeline
    return session
