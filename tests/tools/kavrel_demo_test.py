#!/usr/bin/python3
"""run-demo's kavrel_demo.py after its DOSBox session, with and without
matplotlib: the session is a stand-in that leaves what a real one leaves
(KAVREL's output, its exit code, kavrel-modem's timeline and summary), so
no DOSBox runs.  Without matplotlib the run is shown all the same, one line
says what the picture needs, and the exit status is the run's.

    kavrel_demo_test.py [TEST ...]
"""

import contextlib
import importlib.abc
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools")
sys.path.insert(0, os.path.join(TOOLS, "dosbox-run"))
import kavrel_demo  # noqa: E402
from dosbox_run.peers import Timeline  # noqa: E402

# What kavrel-modem wrote of `KAVREL 1 2400` in DOSBox (abridged: the bytes
# A T CR LF and the end).
TIMELINE = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 connect 127.0.0.1:49154
0 line CTS=1 DSR=1 (to DOSBox)
0 line DTR=0 RTS=0 BRK=0
0 line DTR=1 RTS=1 BRK=0
0 modem dtr on
1 rx 41 A
158 rx 54 T gap=157
323 rx 0D CR gap=165
323 modem command AT
323 modem result OK
488 rx 0A LF gap=165
653 line DTR=1 RTS=0 BRK=0
653 closed
653 final hook=on-hook DTR=1 RTS=0 rx=4
# ---- what the modem saw ----
# received 4 bytes: AT<CR><LF>
"""


class Session:
    """What dosbox_run.runner.modem_session gives after DOSBox ended."""

    def __init__(self, folder):
        with open(os.path.join(folder, "timeline.txt"), "w") as f:
            f.write(TIMELINE)
        self.timeline = Timeline(TIMELINE)
        self.peer = mock.Mock(output="".join(l[2:] + "\n" for l in TIMELINE.splitlines()
                                             if l.startswith("# received")))
        self.seconds = 1.5

    def file(self, name):
        return {"OUT.TXT": b"No Carrier... Make modem busy\r\n"}[name]

    def exit_codes(self):
        return [b"0"]


class NoMatplotlib(importlib.abc.MetaPathFinder):
    """A python3 without python3-matplotlib: importing it fails."""

    def find_spec(self, name, path=None, target=None):
        if name == "matplotlib" or name.startswith("matplotlib."):
            raise ModuleNotFoundError("No module named %r" % name, name=name)
        return None


@contextlib.contextmanager
def without_matplotlib():
    loaded = {n: m for n, m in sys.modules.items()
              if n == "matplotlib" or n.startswith("matplotlib.")}
    for name in loaded:
        del sys.modules[name]
    hider = NoMatplotlib()
    sys.meta_path.insert(0, hider)
    try:
        yield
    finally:
        sys.meta_path.remove(hider)
        sys.modules.update(loaded)


def run_demo(folder):
    """(exit status, standard output, the run folder) of kavrel_demo's main
    with the stand-in session; the run folder (kept) goes under `folder`."""
    com = os.path.join(folder, "KAVREL.COM")
    open(com, "wb").close()
    out = io.StringIO()
    argv = ["kavrel_demo.py", "--com", com, "--modem", com]
    with mock.patch.object(sys, "argv", argv), \
            mock.patch.object(kavrel_demo.shutil, "which", return_value="/usr/bin/dosbox"), \
            mock.patch.object(kavrel_demo, "modem_session",
                              lambda a, run_folder, *_: Session(run_folder)), \
            mock.patch.object(tempfile, "tempdir", folder), \
            contextlib.redirect_stdout(out):
        status = kavrel_demo.main()
    runs = [os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("kavrel-demo-")]
    return status, out.getvalue(), runs


class DemoTest(unittest.TestCase):
    def shown(self, out):
        """The run as the demo shows it, whatever the picture did."""
        for line in ("  | No Carrier... Make modem busy", "  exit code: 0",
                     "       1  byte 0x41 A  ", "     323  byte 0x0D CR    (+165 ms)",
                     "     323  modem  command AT", "received 4 bytes: AT<CR><LF>"):
            self.assertIn(line, out)
        self.assertNotIn("Traceback", out)

    def test_without_matplotlib_the_run_is_shown_and_one_line_says_what_to_install(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-demo-test-") as folder:
            with without_matplotlib():
                status, out, runs = run_demo(folder)
            self.assertEqual(status, 0, out)
            self.shown(out)
            about = [l for l in out.splitlines() if "timing diagram" in l]
            self.assertEqual(len(about), 1, out)
            self.assertTrue(about[0].endswith("apt-get install python3-matplotlib)"), about)
            self.assertEqual(len(runs), 1)
            self.assertFalse(os.path.exists(os.path.join(runs[0], "line.svg")))

    def test_with_matplotlib_the_picture_is_beside_the_timeline(self):
        with tempfile.TemporaryDirectory(prefix="kavrel-demo-test-") as folder:
            status, out, runs = run_demo(folder)
            self.assertEqual(status, 0, out)
            self.shown(out)
            self.assertEqual(len(runs), 1)
            picture = os.path.join(runs[0], "line.svg")
            self.assertIn("The line as a timing diagram: %s\n" % picture, out)
            self.assertGreater(os.path.getsize(picture), 0)


if __name__ == "__main__":
    unittest.main()
