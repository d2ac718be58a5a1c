#!/usr/bin/python3
"""line_picture.py: the reader of both inputs, the picture, docs/kavrel-line.svg.

    line_picture_test.py --sim KAVREL_SIM --picture docs/kavrel-line.svg [TEST ...]

ReaderTest reads short excerpts of real runs (kavrel-sim traces and
kavrel-modem timelines) and checks every event they give. RenderTest draws
a timeline and checks where the labels went, against the picture's own time
axis. DocsPictureTest runs kavrel-sim and checks that the committed picture
is what the program does now, byte for byte.
"""

import argparse
import difflib
import os
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools",
                    "line-picture")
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
