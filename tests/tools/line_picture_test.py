#!/usr/bin/python3
"""line_picture.py: the reader of both inputs, the picture, docs/kavrel-line.svg.

    line_picture_test.py --sim KAVREL_SIM --picture docs/kavrel-line.svg [TEST ...]

ReaderTest reads short excerpts of real runs (kavrel-sim traces and
kavrel-modem timelines) and checks every event they give. RenderTest draws
a timeline and checks where the labels went, against the picture's own time
axis. BadInputTest gives the tool numbers and names it must refuse,
PlainTextTest texts with dollar signs, LargeInputTest a 20000-byte timeline
within bounds of time and memory, PythonTest a python3 without matplotlib
first on PATH. DocsPictureTest runs kavrel-sim and checks that the
committed picture is what the program does now, byte for byte.
"""

import argparse
import contextlib
import difflib
import io
import os
import random
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools",
                    "line-picture")
TOOL = os.path.join(HERE, "line_picture.py")
sys.path.insert(0, HERE)
import docs_picture  # noqa: E402
import line_picture  # noqa: E402
from line_picture import Event  # noqa: E402

OPTIONS = None

# `kavrel-sim 1 2400 --trace`, no carrier: the port's set-up and the bytes
# (the modem's echo and answers arrive as `rx`, which the computer did not
# send). The first MSR read comes before the MCR was seen, so it says
# nothing about the line.
TRACE_NO_CARRIER = """\
0.0 in 3fa 01
0.0 out 3fb 83
0.0 in 3fe 30
0.0 getvec 0c
0.0 in 3fc 00
0.0 out 3fc 0b
0.0 modem dtr on
0.0 in 3fe 30
1.6 out 3f8 41
5.7 tx 41
9.9 rx 41
9.9 irq 0c
9.9 iret
168.9 tx 54
333.7 tx 0d
333.7 modem command AT
333.7 modem result OK
337.9 rx 0d
498.5 tx 0a
663.3 tx 41
828.1 tx 54
992.9 tx 48
1157.7 tx 31
1322.5 tx 0d
1322.5 modem command ATH1
1322.5 modem off-hook
1322.5 modem result OK
1326.6 rx 0d
1487.3 tx 0a
1647.9 in 3fc 0b
1647.9 out 3fc 0b
1647.9 out 3fc 01
1647.9 modem off-hook
1647.9 exit 0
"""

SENT = [(5.7, 0x41), (168.9, 0x54), (333.7, 0x0D), (498.5, 0x0A), (663.3, 0x41),
        (828.1, 0x54), (992.9, 0x48), (1157.7, 0x31), (1322.5, 0x0D), (1487.3, 0x0A)]

# `kavrel-sim --carrier --mcr=1:11 1 2400 --trace`: an earlier program left
# the port in loopback, where the line has DTR and RTS off and the MSR tells
# the loop, not the modem (the read of 3fe 30 there is ignored). The hook is
# only reported at the end, so before that it is not known.
TRACE_CARRIER_LOOPBACK = """\
0.0 in 3fe 20
0.0 in 3fc 11
0.0 in 3fe 30
0.0 out 3fc 0b
0.0 modem dtr on
0.0 in 3fe b9
0.0 out 3fc 01
0.0 modem off-hook
0.0 exit 0
"""

# kavrel-modem's timeline of `KAVREL 1 2400` in DOSBox: here `rx` is what
# the computer sent and `tx` the modem's answers.
TIMELINE_DEMO = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 connect 127.0.0.1:49154
0 line CTS=1 DSR=1 (to DOSBox)
0 line DTR=0 RTS=0 BRK=0
0 line DTR=0 RTS=0 BRK=0
0 line DTR=1 RTS=1 BRK=0
0 modem dtr on
1 rx 41 A
1 tx 41
158 rx 54 T gap=157
158 tx 54
323 rx 0D CR gap=165
323 modem command AT
323 modem result OK
323 tx 0D 0D 0A 4F 4B 0D 0A
488 rx 0A LF gap=165
653 rx 41 A gap=165
817 rx 54 T gap=164
983 rx 48 H gap=165
1148 rx 31 1 gap=166
1312 rx 0D CR gap=164
1312 modem command ATH1
1312 modem off-hook
1312 modem result OK
1312 tx 0D 0D 0A 4F 4B 0D 0A
1477 rx 0A LF gap=165
1477 tx 0A
1633 line DTR=1 RTS=0 BRK=0
1633 closed
1633 final hook=off-hook DTR=1 RTS=0 rx=10
# ---- what the modem saw ----
# received 10 bytes: AT<CR><LF>ATH1<CR><LF>
"""

SENT_DEMO = [(1.0, 0x41), (158.0, 0x54), (323.0, 0x0D), (488.0, 0x0A), (653.0, 0x41),
             (817.0, 0x54), (983.0, 0x48), (1148.0, 0x31), (1312.0, 0x0D), (1477.0, 0x0A)]

# DOSBox never connected: the modem's final state is all there is.
TIMELINE_NO_CONNECTION = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 timeout no-connection
0 final hook=on-hook DTR=0 RTS=0 rx=0
"""

# A computer that stopped taking the modem's answers is dropped; an error
# of kavrel-modem's own ends the run as well (said on its standard error).
# The end is the line before `final`.
TIMELINE_DROPPED = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 connect 127.0.0.1:49154
0 line CTS=1 DSR=1 (to DOSBox)
0 line DTR=1 RTS=1 BRK=0
3 rx 41 A
4210 dropped not-reading waiting=65536
4210 final hook=on-hook DTR=1 RTS=1 rx=1
"""
TIMELINE_FAILED = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 connect 127.0.0.1:49154
0 line CTS=1 DSR=1 (to DOSBox)
0 line DTR=1 RTS=1 BRK=0
3 rx 41 A
17 failed
17 final hook=on-hook DTR=1 RTS=1 rx=1
"""
# The start both share: DCD as DOSBox shows it, DTR and RTS on, one byte.
BEFORE_THE_END = [Event(0.0, "DCD", 0), Event(0.0, "DTR", 1), Event(0.0, "RTS", 1),
                  Event(3.0, "byte", 0x41)]


def bytes_at(sent):
    return [Event(ms, "byte", b) for ms, b in sent]


READER_CASES = [
    ("trace, no carrier", TRACE_NO_CARRIER,
     [Event(0.0, "DTR", 0), Event(0.0, "RTS", 0), Event(0.0, "DTR", 1), Event(0.0, "RTS", 1),
      Event(0.0, "DCD", 0), Event(0.0, "hook", "on-hook")]
     + bytes_at(SENT[:3])
     + [Event(333.7, "command", "AT"), Event(333.7, "result", "OK")]
     + bytes_at(SENT[3:9])
     + [Event(1322.5, "command", "ATH1"), Event(1322.5, "hook", "off-hook"),
        Event(1322.5, "result", "OK")]
     + bytes_at(SENT[9:])
     + [Event(1647.9, "RTS", 0), Event(1647.9, "end", "exit 0")]),
    ("trace, carrier, port left in loopback", TRACE_CARRIER_LOOPBACK,
     [Event(0.0, "DTR", 0), Event(0.0, "RTS", 0), Event(0.0, "DTR", 1), Event(0.0, "RTS", 1),
      Event(0.0, "DCD", 1), Event(0.0, "RTS", 0), Event(0.0, "hook", "off-hook"),
      Event(0.0, "end", "exit 0")]),
    ("timeline of the demo", TIMELINE_DEMO,
     [Event(0.0, "DCD", 0), Event(0.0, "DTR", 0), Event(0.0, "RTS", 0), Event(0.0, "DTR", 1),
      Event(0.0, "RTS", 1), Event(0.0, "hook", "on-hook")]
     + bytes_at(SENT_DEMO[:3])
     + [Event(323.0, "command", "AT"), Event(323.0, "result", "OK")]
     + bytes_at(SENT_DEMO[3:9])
     + [Event(1312.0, "command", "ATH1"), Event(1312.0, "hook", "off-hook"),
        Event(1312.0, "result", "OK")]
     + bytes_at(SENT_DEMO[9:])
     + [Event(1633.0, "RTS", 0), Event(1633.0, "end", "closed")]),
    ("timeline without a connection", TIMELINE_NO_CONNECTION,
     [Event(0.0, "hook", "on-hook"), Event(0.0, "end", "timeout no-connection")]),
    ("timeline of a computer that was dropped", TIMELINE_DROPPED,
     BEFORE_THE_END + [Event(4210.0, "hook", "on-hook"),
                       Event(4210.0, "end", "dropped not-reading waiting=65536")]),
    ("timeline of a run that failed", TIMELINE_FAILED,
     BEFORE_THE_END + [Event(17.0, "hook", "on-hook"), Event(17.0, "end", "failed")]),
]


class ReaderTest(unittest.TestCase):
    def test_every_event_of_each_input(self):
        for name, text, expected in READER_CASES:
            with self.subTest(name):
                self.assertEqual(line_picture.read_events(text), expected)

    def test_the_kind_is_told_by_the_content(self):
        for text, kind in ((TRACE_NO_CARRIER, line_picture.TRACE),
                           (TIMELINE_DEMO, line_picture.TIMELINE),
                           # a timeline without its header: its line frames tell
                           ("\n".join(TIMELINE_DEMO.splitlines()[1:]), line_picture.TIMELINE)):
            with self.subTest(kind=kind, first=text.splitlines()[0]):
                self.assertEqual(line_picture.input_kind(text), kind)
        for text in ("", "# a comment\n", "12 nothing known\n", "just words\n"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    line_picture.read_events(text)


SVG = "{http://www.w3.org/2000/svg}"


def svg_texts(path):
    """(text, x) of every text drawn in an SVG that matplotlib wrote, and
    (ms, x) of the time axis' tick labels."""
    root = ET.parse(path).getroot()
    texts = [(e.text, float(e.get("x"))) for e in root.iter(SVG + "text")]
    ticks = [(float(e.text), float(e.get("x")))
             for g in root.iter(SVG + "g") if g.get("id", "").startswith("xtick_")
             for e in g.iter(SVG + "text")]
    return texts, ticks


class RenderTest(unittest.TestCase):
    def test_labels_stand_at_their_times(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            timeline = os.path.join(folder, "timeline.txt")
            with open(timeline, "w") as f:
                f.write(TIMELINE_DEMO)
            svg = os.path.join(folder, "line.svg")
            line_picture.render(timeline, svg, "the demo")
            again = os.path.join(folder, "again.svg")
            line_picture.render(timeline, again, "the demo")
            with open(svg, "rb") as a, open(again, "rb") as b:
                self.assertEqual(a.read(), b.read(), "the same input gave other bytes")
            texts, ticks = svg_texts(svg)
            with open(svg) as f:
                self.assertIn("<dc:title>the demo</dc:title>", f.read())

        # The time axis: its tick labels are milliseconds at known x.
        self.assertEqual([ms for ms, _ in ticks], [100.0 * i for i in range(18)])
        (t0, x0), (t1, x1) = ticks[0], ticks[-1]

        def x_of(ms):
            return x0 + (ms - t0) * (x1 - x0) / (t1 - t0)

        def at(text, ms):
            return any(t == text and abs(x - x_of(ms)) < 0.01 for t, x in texts)

        events = line_picture.read_events(TIMELINE_DEMO)
        for e in (e for e in events if e.what == "byte"):
            with self.subTest(ms=e.ms, byte=e.value):
                self.assertTrue(at(line_picture.byte_label(e.value), e.ms))
                self.assertTrue(at("%02X" % e.value, e.ms))
        # ... and no other byte labels: left to right, what the computer sent.
        names = {"A", "T", "CR", "LF", "H", "1"}
        self.assertEqual([t for t, _ in sorted(texts, key=lambda tx: tx[1]) if t in names],
                         "A T CR LF A T H 1 CR LF".split())
        # The pauses between the bytes, each between its two bytes.
        for (ms0, _), (ms1, _) in zip(SENT_DEMO, SENT_DEMO[1:]):
            with self.subTest(pause_after=ms0):
                self.assertTrue(at("%.0f ms" % (ms1 - ms0), (ms0 + ms1) / 2))
        # The off-hook mark at the CR of ATH1, its command and answer there.
        for text, ms in (("off-hook 1312 ms", 1312.0), ("ATH1 \u2192 OK", 1312.0),
                         ("AT \u2192 OK", 323.0), ("closed", 1633.0)):
            with self.subTest(text):
                self.assertTrue(at(text, ms), texts)

    def test_every_end_of_a_timeline_is_named(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            for text, label, ms in ((TIMELINE_DEMO, "closed", 1633.0),
                                    (TIMELINE_NO_CONNECTION, "timeout no-connection", 0.0),
                                    (TIMELINE_DROPPED, "dropped not-reading waiting=65536",
                                     4210.0),
                                    (TIMELINE_FAILED, "failed", 17.0)):
                with self.subTest(label):
                    timeline = os.path.join(folder, "timeline.txt")
                    with open(timeline, "w") as f:
                        f.write(text)
                    svg = os.path.join(folder, "line.svg")
                    line_picture.render(timeline, svg)
                    texts = [t for t, _ in svg_texts(svg)[0]]
                    # The end's name, and its time below it.
                    at = texts.index("%.0f ms" % ms)
                    self.assertEqual(texts[at - 1], label, texts)


def run_main(argv):
    """(exit status, standard error) of line-picture's main(argv), run in
    this process: an exception other than SystemExit escapes."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            status = line_picture.main(argv)
        except SystemExit as e:
            status = e.code
    return status, err.getvalue()


def with_line(text, number, line):
    """`text` with its line `number` (from 1) replaced by `line`."""
    lines = text.splitlines()
    lines[number - 1] = line
    return "\n".join(lines) + "\n"


# A time, and what the one-line error says of it.
BAD_TIMES = [("1e308", "too large"), ("1e13", "too large"), ("99999999999999999999", "too large"),
             ("1e999", "not a finite number"), ("inf", "not a finite number"),
             ("-inf", "not a finite number"), ("nan", "not a finite number"),
             ("NaN", "not a finite number"), ("-5", "negative"), ("-0.1", "negative"),
             ("1_0", "not a number"), ("0x10", "not a number"), ("ms", "not a number")]
# Where it stands: a byte's line, the last line (the end of the run), the first.
TIME_LINES = [(10, "%s tx 41"), (34, "%s exit 0"), (1, "%s in 3fa 01")]
# Other numbers the reader refuses: (input, line number, what the error says).
BAD_VALUES = [
    (with_line(TRACE_NO_CARRIER, 10, "5.7 tx 141"), 10, 'the byte "141" is larger than ff'),
    (with_line(TRACE_NO_CARRIER, 10, "5.7 tx -1"), 10, 'the byte "-1" is not a hex number'),
    (with_line(TRACE_NO_CARRIER, 6, "0.0 out 3fc 1x"), 6, 'the value "1x" is not a hex number'),
    (with_line(TRACE_NO_CARRIER, 6, "0.0 out 123456789 0b"), 6,
     'the port "123456789" is not a hex number'),
    (with_line(TIMELINE_DEMO, 6, "0 line DTR=7 RTS=1 BRK=0"), 6, 'DTR="7" is neither 0 nor 1'),
    (with_line(TIMELINE_DEMO, 8, "1 rx nan A"), 8, 'the byte "nan" is not a hex number'),
    (with_line(TIMELINE_DEMO, 30, "1633 final hook=nan"), 30,
     'hook="nan" is neither on-hook nor off-hook'),
    ("0 in 3fa 01\n" + "0 in 3fa 01" * 10000 + "\n", 2, "longer than 65536 characters"),
    ("0 tx 41\n" * 2000, 1000, "no line up to here tells which input this is"),
]


class BadInputTest(unittest.TestCase):
    """Numbers out of range and names without a format give one line on
    standard error, `line-picture: ...`, exit status 1 and no picture."""

    def refused(self, folder, text, expected, output="line.svg", title=None):
        trace = os.path.join(folder, "input.txt")
        with open(trace, "w") as f:
            f.write(text)
        picture = os.path.join(folder, output)
        status, err = run_main([trace, picture] + (["--title", title] if title else []))
        self.assertEqual(status, 1, err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertTrue(err.startswith("line-picture: "), err)
        self.assertIn(expected, err)
        self.assertEqual(sorted(os.listdir(folder)), ["input.txt"], "a picture was written")
        return err

    def test_bad_times(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            for word, says in BAD_TIMES:
                for number, line in TIME_LINES:
                    with self.subTest(time=word, line=line):
                        self.refused(folder, with_line(TRACE_NO_CARRIER, number, line % word),
                                     'input.txt line %d: the time "%s" is %s'
                                     % (number, word, says))
            # ... in a timeline too, where a time has no decimals.
            for word, says in BAD_TIMES:
                with self.subTest(timeline_time=word):
                    self.refused(folder, with_line(TIMELINE_DEMO, 10, "%s rx 54 T" % word),
                                 'line 10: the time "%s" is %s' % (word, says))

    def test_bad_values(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            for text, number, says in BAD_VALUES:
                with self.subTest(says):
                    self.refused(folder, text, "input.txt line %d: %s" % (number, says))

    def test_no_more_events_than_the_bound(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            bound = line_picture.MAX_EVENTS
            line_picture.MAX_EVENTS = 100
            try:
                # Five events of the set-up (DTR, RTS, DCD, the hook before
                # and after), then the bytes: the 96th, on line 99, is one too many.
                self.refused(folder, "0 out 3fc 03\n0 in 3fe 00\n0 modem on-hook\n"
                             + "".join("%d tx 41\n" % i for i in range(200)),
                             "input.txt line 99: more than 100 events")
            finally:
                line_picture.MAX_EVENTS = bound

    def test_the_format_comes_from_the_name(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            for output, says in (("line", "line: no extension to name the picture's format"),
                                 ("line.", "line.: no extension"),
                                 (".svg", ".svg: no extension"),
                                 ("line.xyz", "line.xyz: .xyz is no picture format"),
                                 ("line.pgf", "line.pgf: .pgf is no picture format"),
                                 ("input.txt", ".txt is no picture format")):
                with self.subTest(output=output):
                    err = self.refused(folder, TRACE_NO_CARRIER, says, output=output)
                    # ... and the error names the formats there are.
                    self.assertIn(".pdf, .png, .ps, .raw, .rgba, .svg, .svgz", err)
            # A picture in the place of its input would lose the input.
            picture = os.path.join(folder, "input.svg")
            with open(picture, "w") as f:
                f.write(TRACE_NO_CARRIER)
            status, err = run_main([picture, picture])
            self.assertEqual((status, err.strip()),
                             (1, "line-picture: %s: the picture would replace its input"
                              % picture))
            with open(picture) as f:
                self.assertEqual(f.read(), TRACE_NO_CARRIER)
            os.remove(picture)
            # Each format named, in any case of letters, is the format written.
            for ext, magic in (("svg", b"<?xml"), ("SVG", b"<?xml"), ("png", b"\x89PNG"),
                               ("pdf", b"%PDF")):
                with self.subTest(ext=ext):
                    picture = os.path.join(folder, "line." + ext)
                    self.assertEqual(run_main([os.path.join(folder, "input.txt"), picture]),
                                     (0, ""))
                    with open(picture, "rb") as f:
                        self.assertEqual(f.read(len(magic)), magic)
                    os.remove(picture)
                    self.assertEqual(sorted(os.listdir(folder)), ["input.txt"])

    def test_the_program_says_it_in_one_line(self):
        """The same through the program itself, as a user runs it."""
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            trace = os.path.join(folder, "input.txt")
            with open(trace, "w") as f:
                f.write(with_line(TRACE_NO_CARRIER, 10, "1e308 tx 41"))
            run = subprocess.run([TOOL, trace, os.path.join(folder, "line.svg")],
                                 capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 1, run.stderr)
            self.assertEqual(run.stderr, 'line-picture: %s line 10: the time "1e308" is too large '
                             '(at most 1000000000000 ms)\n' % trace)
            self.assertEqual(sorted(os.listdir(folder)), ["input.txt"])


# A US Robotics modem's help commands: AT$ lists the commands, ATS$ the
# registers, AT&$ the & commands. In a title and in notes, each dollar sign
# is a dollar sign.
TIMELINE_DOLLARS = """\
# kavrel-modem timeline: milliseconds since DOSBox connected
0 line DTR=1 RTS=1 BRK=0
10 rx 41 A
20 rx 54 T
30 rx 24 $
40 rx 0D CR
40 modem command AT$
40 modem result OK
200 rx 41 A
210 rx 54 T
220 rx 53 S
230 rx 24 $
240 rx 26 &
250 rx 24 $
260 rx 0D CR
260 modem command ATS$&$
260 modem result ERROR
600 rx 41 A
610 rx 54 T
620 rx 24 $
630 rx 5E ^
640 rx 24 $
650 rx 0D CR
650 modem command AT$^$
660 modem result \\frac{$}
700 closed
"""


class PlainTextTest(unittest.TestCase):
    def test_dollar_signs_are_drawn_as_written(self):
        title = "Help on $ commands: AT$, ATS$ and AT$^$ cost $0"
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            timeline = os.path.join(folder, "timeline.txt")
            with open(timeline, "w") as f:
                f.write(TIMELINE_DOLLARS)
            svg = os.path.join(folder, "line.svg")
            self.assertEqual(run_main([timeline, svg, "--title", title]), (0, ""))
            texts = [t for t, _ in svg_texts(svg)[0]]
        for text in (title, "AT$ \u2192 OK", "ATS$&$ \u2192 ERROR", "AT$^$ \u2192 \\frac{$}", "$"):
            with self.subTest(text):
                self.assertIn(text, texts)
        self.assertFalse([t for t in texts if t and "$" in t and t not in (
            title, "AT$ \u2192 OK", "ATS$&$ \u2192 ERROR", "AT$^$ \u2192 \\frac{$}", "$")], texts)

    def test_a_long_command_is_cut(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            timeline = os.path.join(folder, "timeline.txt")
            with open(timeline, "w") as f:
                f.write(with_line(TIMELINE_DOLLARS, 7, "40 modem command AT" + "S0=1" * 10000))
            svg = os.path.join(folder, "line.svg")
            self.assertEqual(run_main([timeline, svg, "--title", "x" * 1000]), (0, ""))
            texts = [t for t, _ in svg_texts(svg)[0]]
        self.assertIn("AT" + ("S0=1" * 15)[:57] + "\u2026", texts)
        self.assertIn("x" * 129 + "\u2026", texts)

    def test_control_characters_are_shown_as_codes(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            timeline = os.path.join(folder, "timeline.txt")
            with open(timeline, "w") as f:
                f.write(with_line(TIMELINE_DOLLARS, 7, "40 modem command AT\x01\x1b$"))
            svg = os.path.join(folder, "line.svg")
            self.assertEqual(run_main([timeline, svg, "--title", "a\tb"]), (0, ""))
            texts = [t for t, _ in svg_texts(svg)[0]]  # the SVG parses: no control characters
        self.assertIn("AT<01><1B>$ \u2192 OK", texts)
        self.assertIn("a<09>b", texts)


def large_timeline(count, seed=1):
    """A kavrel-modem timeline of `count` pseudo-random bytes from the
    computer, 4 ms apart, with DTR and RTS toggling and a command line every
    50 bytes: a long YMODEM session as the modem sees it."""
    rng = random.Random(seed)
    lines = ["# kavrel-modem timeline: milliseconds since DOSBox connected",
             "0 connect 127.0.0.1:49154", "0 line CTS=1 DSR=1 (to DOSBox)"]
    for i in range(count):
        ms = 4 * i
        if i % 3 == 0:
            lines.append("%d line DTR=%d RTS=%d BRK=0" % (ms, i % 2, rng.randrange(2)))
        b = rng.randrange(256)
        lines.append("%d rx %02X %s gap=4" % (ms, b, line_picture.byte_label(b)))
        if i % 50 == 49:
            lines.append("%d modem command AT$%d" % (ms, i))
            lines.append("%d modem result OK" % ms)
    lines.append("%d closed" % (4 * count))
    return "\n".join(lines) + "\n"


def run_bounded(argv, seconds):
    """(exit status, processor seconds, max RSS in MB) of a child, killed
    after `seconds` of wall time (status None)."""
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    began = time.monotonic()
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - began > seconds:
            child.kill()
            _, status, usage = os.wait4(child.pid, 0)
            status = None
            break
        time.sleep(0.02)
    child.returncode = 0  # reaped here
    child.stderr.close()
    return (None if status is None else os.waitstatus_to_exitcode(status),
            usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024)


class LargeInputTest(unittest.TestCase):
    # Processor time, which a loaded machine does not stretch as it does the
    # wall time; the wall time only ends a run that would not.
    SECONDS, WALL_SECONDS, MEGABYTES = 5.0, 15.0, 200

    def test_a_20000_byte_timeline_draws_in_bounds(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            timeline = os.path.join(folder, "timeline.txt")
            with open(timeline, "w") as f:
                f.write(large_timeline(20000))
            svg = os.path.join(folder, "line.svg")
            status, seconds, megabytes = run_bounded([TOOL, timeline, svg], self.WALL_SECONDS)
            self.assertIsNotNone(status, "still drawing after %.0f s" % self.WALL_SECONDS)
            self.assertEqual(status, 0)
            self.assertLess(seconds, self.SECONDS)
            self.assertLess(megabytes, self.MEGABYTES)
            texts, ticks = svg_texts(svg)
            size = os.path.getsize(svg)
        # Labels only where they can be read; the axis spans the run.
        self.assertLess(len(texts), 400)
        self.assertGreaterEqual(ticks[-1][0], 80000.0)
        self.assertLess(size, 4 << 20)
        print("20000 bytes: %.1f s of processor, %.0f MB, an SVG of %d KB with %d texts"
              % (seconds, megabytes, size >> 10, len(texts)), file=sys.stderr)


class PythonTest(unittest.TestCase):
    """A python3 without matplotlib first on PATH, as a pyenv's shim: the
    tool runs on Debian's python3, or says what to install."""

    def test_a_python_without_matplotlib_first_on_path(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            bin_dir = os.path.join(folder, "bin")
            os.mkdir(bin_dir)
            python = os.path.join(bin_dir, "python3")
            with open(python, "w") as f:
                # Without site: no dist-packages, so no matplotlib.
                f.write('#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n')
            os.chmod(python, 0o755)
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
            env.pop("LINE_PICTURE_REEXEC", None)
            self.assertNotEqual(subprocess.run(["python3", "-c", "import matplotlib"], env=env,
                                               stderr=subprocess.DEVNULL).returncode, 0)
            trace = os.path.join(folder, "trace.txt")
            with open(trace, "w") as f:
                f.write(TRACE_NO_CARRIER)
            for how, argv in (("python3 line_picture.py", ["python3", TOOL]),
                              ("line_picture.py", [TOOL])):
                with self.subTest(how):
                    svg = os.path.join(folder, "line.svg")
                    run = subprocess.run(argv + [trace, svg], env=env, capture_output=True,
                                         text=True, timeout=30)
                    self.assertEqual((run.returncode, run.stderr), (0, ""))
                    self.assertTrue(os.path.getsize(svg) > 0)
                    os.remove(svg)
            # When Debian's python3 has no matplotlib either (the program is
            # already running on it, again without it).
            run = subprocess.run(["python3", TOOL, trace, os.path.join(folder, "line.svg")],
                                 env=dict(env, LINE_PICTURE_REEXEC="1"), capture_output=True,
                                 text=True, timeout=30)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
            self.assertRegex(run.stderr, r"^line-picture: .*apt-get install python3-matplotlib$")


class DocsPictureTest(unittest.TestCase):
    def test_the_committed_picture_is_the_programs_line(self):
        with tempfile.TemporaryDirectory(prefix="line-picture-") as folder:
            fresh = os.path.join(folder, "kavrel-line.svg")
            docs_picture.make(OPTIONS.sim, fresh)
            with open(fresh) as f:
                drawn = f.read()
        with open(OPTIONS.picture) as f:
            committed = f.read()
        if drawn != committed:
            diff = difflib.unified_diff(committed.splitlines(), drawn.splitlines(),
                                        "committed", "drawn now", lineterm="", n=1)
            self.fail("%s is not the picture of what kavrel-sim does now; if the change is "
                      "meant, draw it again: cmake --build build --target line_picture_docs\n%s"
                      % (OPTIONS.picture, "\n".join(list(diff)[:40])))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True, help="kavrel-sim")
    parser.add_argument("--picture", required=True, help="docs/kavrel-line.svg")
    OPTIONS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
