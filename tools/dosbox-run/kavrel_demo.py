#!/usr/bin/python3
"""KAVREL at work: runs 'KAVREL 1 SPEED' in a headless DOSBox whose COM1 is
wired to kavrel-modem and shows what the program printed and the serial
line's timeline (every byte with its time and the pause before it, DTR, the
modem going off-hook), then draws that timeline as a timing diagram
(line.svg beside timeline.txt in the run folder, which is kept).  run-demo
builds everything and runs this.

    kavrel_demo.py --com KAVREL.COM --modem kavrel-modem [--speed 2400]
"""

import argparse
import os
import shutil
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from dosbox_run.runner import modem_session, run_in_folder  # noqa: E402
from dosbox_run.session import CRLF, noted  # noqa: E402


def demo(a, folder):
    """Runs KAVREL against the virtual modem and shows what happened."""
    args = "1 %s" % a.speed
    print("Running 'KAVREL %s' in DOSBox; COM1 is wired to kavrel-modem ..." % args)
    run = modem_session(a, folder, {"KAVREL.COM": a.com}, noted("KAVREL " + args, "OUT.TXT"))
    out = run.file("OUT.TXT")
    print()
    print("KAVREL printed (%d bytes):" % len(out))
    for line in out.split(CRLF)[:-1] if out.endswith(CRLF) else out.split(CRLF):
        print("  | " + line.decode("ascii", "replace"))
    print("  exit code: %s" % run.exit_codes()[0].decode())
    print()
    print("The serial line, as the modem saw it (ms since DOSBox connected):")
    names = {0x0D: "CR", 0x0A: "LF"}
    last = None
    state = {"DTR": 0, "RTS": 0}
    for ms, kind, rest in run.timeline.events:
        if kind == "rx":
            b = int(rest.split()[0], 16)
            shown = names.get(b, chr(b) if 0x20 < b < 0x7F else ".")
            pause = "" if last is None else "   (+%d ms)" % (ms - last)
            print("  %6d  byte 0x%02X %-3s%s" % (ms, b, shown, pause))
            last = ms
        elif kind == "line" and rest.startswith("DTR="):
            new = dict((k, int(v)) for k, v in (f.split("=") for f in rest.split()))
            changes = ["%s %s" % (k, "on" if new[k] else "off")
                       for k in ("DTR", "RTS") if new[k] != state[k]]
            if changes:
                print("  %6d  line   %s" % (ms, ", ".join(changes)))
            state.update(new)
        elif kind == "modem" and not rest.startswith("dtr"):
            print("  %6d  modem  %s" % (ms, rest))
        elif kind in ("connect", "closed", "timeout"):
            print("  %6d  %s %s" % (ms, {"connect": "DOSBox connected",
                                         "closed": "DOSBox ended (connection closed)",
                                         "timeout": "time limit reached"}[kind],
                                  rest if kind != "connect" else ""))
    rx = run.timeline.rx()
    lines = run.timeline.lines()
    if rx and lines and lines[-1][0] >= rx[-1][0]:
        print("  The port was closed %d ms after the last byte (its pause), RTS back off;"
              % (lines[-1][0] - rx[-1][0]))
        print("  DTR %s, so a modem set to &D2 %s." %
              (("stays on", "stays off-hook and callers get busy") if lines[-1][1]["DTR"]
               else ("is off", "hangs up again")))
    print()
    summary = [l for l in run.peer.output.splitlines() if not l.startswith("kavrel-modem:")]
    print("\n".join(summary))
    print("(the whole DOSBox session took %.1f s)" % run.seconds)
    print(line_picture_note(folder, "KAVREL %s in DOSBox: the line as kavrel-modem saw it" % args))
    return run


def line_picture_note(folder, title):
    """Draws the timeline of `folder` as a timing diagram beside it
    (line.svg) and gives the line that says where it is, or why there is
    none. The picture only shows the run: without matplotlib the run is
    still shown and ends as it did."""
    sys.path.insert(0, os.path.join(HERE, os.pardir, "line-picture"))
    picture = os.path.join(folder, "line.svg")
    try:
        import line_picture
        # line_picture needs matplotlib only to draw.
        line_picture.render(os.path.join(folder, "timeline.txt"), picture, title)
    except ImportError:
        return ("(no timing diagram: it needs python3-matplotlib: "
                "apt-get install python3-matplotlib)")
    return "The line as a timing diagram: %s" % picture


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--com", required=True, help="KAVREL.COM")
    p.add_argument("--modem", required=True, help="kavrel-modem")
    p.add_argument("--speed", default="2400", help="the speed word given to KAVREL")
    a = p.parse_args()
    for path in (a.com, a.modem):
        if not os.path.exists(path):
            print("missing: %s (build it first: cmake --build build)" % path, file=sys.stderr)
            return 1
    if shutil.which("dosbox") is None:
        print("dosbox is not installed (Debian package: dosbox)", file=sys.stderr)
        return 1
    # Ended by a signal: end what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    # The run folder stays: the timeline and the picture are for the user.
    return 0 if run_in_folder("run", True, lambda folder: demo(a, folder), announce=False,
                              prefix="kavrel-demo-") else 1


if __name__ == "__main__":
    sys.exit(main())
