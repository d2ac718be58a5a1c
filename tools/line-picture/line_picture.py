#!/usr/bin/python3
"""Timing diagrams of KAVREL's serial line, as a logic analyser shows one.

    line_picture.py INPUT OUTPUT [--title TEXT]

INPUT is either kavrel-sim's trace (`kavrel-sim ... --trace=FILE`) or
kavrel-modem's timeline (`--timeline FILE`); which of the two it is, is told
by its content. OUTPUT is written in the format its extension names (.svg,
.png, .pdf, ... what matplotlib writes without LaTeX); a name without one is
refused. The picture has a time axis in milliseconds and one row each for:

  bytes   every byte the computer sent the modem, labelled (A, T, CR, LF,
          ...) at the time it had crossed the line, and the pause before it;
  DTR, RTS, DCD
          the levels as the line carried them;
  modem   the hook (on-hook low, off-hook high) and what the modem made of
          the commands (ATH1 -> OK).

Levels are drawn from the time the input first tells them; before that the
row is hatched; a level changing faster than the picture can show is drawn
as both. A dotted line marks each change of the hook and the end of the run.
Labels go only where they can be read: a long run of bytes is a row of stems
with a name now and then (20000 bytes draw in about a second). An SVG is
the same bytes for the same input (fixed ids, no date).

An input that breaks its format (a time that is not a number from 0 to
10^12 ms, a byte or a port that is no hex number or out of range, more than
a million events, ...) is refused with one line, `line-picture: INPUT line
N: ...`, and exit status 1, as is an output name that names no format;
nothing is drawn then. Texts are drawn as written (a $
is a dollar sign, not mathematics); a control character as <HH>.

It runs on Debian's python3 with python3-matplotlib, also when started by
another python3 without matplotlib (a pyenv's first on PATH); without it,
it says what to install.

As a module: read_events(text) gives the events of either kind of input,
render(input_path, output_path, title=None) draws one picture.
"""

import argparse
import collections
import io
import itertools
import os
import re
import sys

# One thing the input tells, at `ms` milliseconds:
#   byte    value: the byte (int) the computer sent, as it finished crossing
#   DTR, RTS, DCD
#           value: 1 on, 0 off; given when the level is first told and
#           when it changes
#   hook    value: "on-hook" or "off-hook"; likewise
#   command value: the command line the modem took ("ATH1")
#   result  value: the modem's answer ("OK")
#   end     value: how the run ended ("exit 0", "closed", ...); the last event
Event = collections.namedtuple("Event", "ms what value")

TRACE, TIMELINE = "kavrel-sim trace", "kavrel-modem timeline"

# Kinds that only one of the two inputs has.
TRACE_KINDS = {"in", "out", "exit", "getvec", "setvec", "cli", "sti", "irq", "iret",
               "bios-irq", "console", "ticks"}
# A timeline's lines for how the run ended (the line before `final`).
TIMELINE_ENDS = ("closed", "timeout", "terminated", "dropped", "failed")
TIMELINE_KINDS = {"line", "connect", "final"} | set(TIMELINE_ENDS)

# The COM ports' base addresses; MCR is base + 4, MSR base + 6.
COM_BASES = (0x3F8, 0x2F8, 0x3E8, 0x2E8)
MCR_DTR, MCR_RTS, MCR_LOOP = 0x01, 0x02, 0x10
MSR_DCD = 0x80

BYTE_NAMES = {0x0D: "CR", 0x0A: "LF", 0x20: "SP", 0x1B: "ESC", 0x08: "BS", 0x00: "NUL"}


def byte_label(b):
    """A / CR / LF as a byte is written in a modem's manual; <9B> otherwise."""
    if b in BYTE_NAMES:
        return BYTE_NAMES[b]
    return chr(b) if 0x20 < b < 0x7F else "<%02X>" % b


# What the reader takes: times from 0 up to MAX_MS milliseconds (a run of
# more than 30 years is no run; larger numbers would overflow the drawing's
# arithmetic), lines of at most MAX_LINE characters (a longer comment is
# skipped), and at most MAX_EVENTS events, so that any input is read in
# bounded memory: a picture of more is a solid band anyway. A text kept
# (a command, a result) is cut to MAX_TEXT characters; the kind of input
# must be told within MAX_UNTOLD lines.
MAX_MS = 1e12
MAX_LINE = 65536
MAX_EVENTS = 1000000
MAX_TEXT = 200
MAX_UNTOLD = 1000


class InputError(ValueError):
    """What is wrong with the input (one line of text), and at which line."""

    def __init__(self, message, lineno=None):
        super().__init__(message)
        self.lineno = lineno

    def where(self, name):
        """The message after the input's name and the line."""
        return "%s%s: %s" % (name, " line %d" % self.lineno if self.lineno else "", self)


def _shown(word, limit=24):
    """`word` as an error message may quote it: printable, and short."""
    text = "".join(c if " " <= c <= "~" else "\\x%02x" % ord(c) if ord(c) < 0x100
                   else "\\u%04x" % ord(c) if ord(c) < 0x10000 else "?" for c in word)
    return '"%s"' % (text if len(text) <= limit else text[:limit] + "...")


# A number as the two inputs write it (or as a broken one may: a sign, an
# exponent, inf, nan), in ASCII.
_NUMBER = re.compile(r"[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?|[-+]?(inf|infinity|nan)",
                     re.IGNORECASE)


def _time(word, lineno):
    """The time in milliseconds that starts line `lineno`."""
    ms = float(word) if _NUMBER.fullmatch(word) else None
    if ms is None:
        raise InputError("the time %s is not a number" % _shown(word), lineno)
    if ms != ms or ms in (float("inf"), float("-inf")):
        raise InputError("the time %s is not a finite number" % _shown(word), lineno)
    if ms < 0:
        raise InputError("the time %s is negative; times count from the start"
                         % _shown(word), lineno)
    if ms > MAX_MS:
        raise InputError("the time %s is too large (at most %d ms)" % (_shown(word), MAX_MS),
                         lineno)
    return ms


def _hex(word, lineno, what, largest):
    """A hex number of the input (a port, a byte) up to `largest`."""
    if not word or len(word) > 8 or any(c not in "0123456789abcdefABCDEF" for c in word):
        raise InputError("the %s %s is not a hex number" % (what, _shown(word)), lineno)
    value = int(word, 16)
    if value > largest:
        raise InputError("the %s %s is larger than %x" % (what, _shown(word), largest), lineno)
    return value


def _bit(fields, name, lineno):
    value = fields.get(name, "0")
    if value not in ("0", "1"):
        raise InputError("%s=%s is neither 0 nor 1" % (name, _shown(value)), lineno)
    return int(value)


def _lines(source):
    """The lines of `source` (a text or a file read as text), without their
    line ends. A line longer than MAX_LINE is refused, or skipped when it is
    a comment; nothing longer is ever held."""
    if isinstance(source, str):
        source = io.StringIO(source)
    lineno = 0
    while True:
        line = source.readline(MAX_LINE)
        if not line:
            return
        lineno += 1
        if not line.endswith("\n") and len(line) == MAX_LINE:
            if not line.startswith("#"):
                raise InputError("longer than %d characters" % MAX_LINE, lineno)
            rest = line
            while rest and not rest.endswith("\n"):
                rest = source.readline(MAX_LINE)
            line = "#"
        yield line.rstrip("\n").rstrip("\r")


def _row(lineno, line):
    """(line number, ms, kind, rest) of a line, None for a comment."""
    words = line.split(" ", 2)
    if line.startswith("#") or len(words) < 2:
        return None
    return lineno, _time(words[0], lineno), words[1], words[2] if len(words) > 2 else ""


def _telling_kind(what):
    """TRACE or TIMELINE if a line of this kind tells which input it is."""
    if what in TRACE_KINDS:
        return TRACE
    if what in TIMELINE_KINDS:
        return TIMELINE
    return None


def _kind_and_rows(source):
    """The input's kind, by the first line whose kind only one of them has
    (or a timeline's header), and its rows (see _row). Rows before that
    line are held until it comes: a trace tells its kind in its first line,
    a timeline in its header."""
    lines = enumerate(_lines(source), 1)
    held = []
    kind = None
    for lineno, line in lines:
        if line.startswith("# kavrel-modem timeline"):
            kind = TIMELINE
            break
        row = _row(lineno, line)
        if row is None:
            continue
        held.append(row)
        kind = _telling_kind(row[2])
        if kind:
            break
        if len(held) >= MAX_UNTOLD:
            raise InputError("no line up to here tells which input this is", lineno)
    if kind is None:
        raise InputError("neither a kavrel-sim trace nor a kavrel-modem timeline")
    rest = (_row(lineno, line) for lineno, line in lines)
    return kind, itertools.chain(held, (row for row in rest if row is not None))


def input_kind(source):
    """TRACE or TIMELINE, by the first line whose kind only one of them has."""
    return _kind_and_rows(source)[0]


def read_events(source):
    """The events (see Event) of a kavrel-sim trace or a kavrel-modem
    timeline: `source` is its text, or a file open for reading as text.

    The two say the same things in their own words:
      a byte to the modem    trace `tx BB`; timeline `rx BB NAME`
      DTR, RTS               trace: every read or write of the port's MCR (in
                             loopback the line has both off); timeline: the
                             computer's `line DTR=d RTS=r BRK=b` frames
      DCD                    trace: reads of the MSR (bit 7) once the MCR
                             was seen out of loopback, and `modem carrier
                             on|off`; timeline: the modem's `line ... (to
                             DOSBox)` frames, which carry no DCD: DOSBox's
                             nullmodem shows the program DCD off (usedtr:1
                             sessions aside)
      hook                   `modem off-hook|on-hook` in both; a change tells
                             the state before it too. The trace's last such
                             line before `exit`, and the timeline's `final
                             hook=`, only report the state at the end
      command, result        `modem command TEXT`, `modem result TEXT`
      end                    at the latest time of the input: how the run
                             ended, trace `exit CODE`; timeline `closed`,
                             `timeout`, `terminated`, `dropped` (the
                             computer took no answers), `failed` (an error
                             of kavrel-modem's), each with what follows it
                             on its line ("" if the input does not say)
    The trace's port is the first COM port it touches. Other lines, and the
    bytes from the modem to the computer, are left out. An input that breaks
    the format (see MAX_MS, MAX_LINE, MAX_EVENTS, MAX_UNTOLD) raises
    InputError."""
    return _read(source)[1]


def _read(source):
    """The input's kind and its events (see read_events)."""
    kind, rows = _kind_and_rows(source)

    events = []
    levels = {}

    def add(event):
        if len(events) >= MAX_EVENTS:
            raise InputError("more than %d events (bytes and changes), too many to draw"
                             % MAX_EVENTS, lineno)
        events.append(event)

    def level(ms, name, value):
        if levels.get(name) != value:
            levels[name] = value
            add(Event(ms, name, value))

    base = None
    mcr_known = loopback = False  # the MSR tells the line's DCD out of loopback only
    hook_told = False
    how = None  # how the run ended
    start = last = None
    # Each row is read with the kind of the one after it at hand.
    rows = iter(rows)
    after = next(rows, None)
    while after is not None:
        lineno, ms, what, rest = after
        after = next(rows, None)
        following = after[2] if after is not None else None
        if start is None:
            start = ms
        last = ms if last is None else max(last, ms)
        args = rest.split()
        if kind == TRACE and what in ("in", "out") and len(args) == 2:
            port = _hex(args[0], lineno, "port", 0xFFFF)
            value = _hex(args[1], lineno, "value", 0xFF)
            if base is None:
                base = next((b for b in COM_BASES if b <= port < b + 8), None)
            if base is not None and port == base + 4:
                mcr_known = True
                loopback = bool(value & MCR_LOOP)
                level(ms, "DTR", int(bool(value & MCR_DTR) and not loopback))
                level(ms, "RTS", int(bool(value & MCR_RTS) and not loopback))
            elif base is not None and port == base + 6 and what == "in" and mcr_known \
                    and not loopback:
                level(ms, "DCD", int(bool(value & MSR_DCD)))
        elif (kind, what) in ((TRACE, "tx"), (TIMELINE, "rx")) and args:
            add(Event(ms, "byte", _hex(args[0], lineno, "byte", 0xFF)))
        elif kind == TIMELINE and what == "line":
            fields = dict(f.split("=", 1) for f in args if "=" in f)
            if "(to" in args:
                level(ms, "DCD", _bit(fields, "DCD", lineno))
            elif "DTR" in fields and "RTS" in fields:
                level(ms, "DTR", _bit(fields, "DTR", lineno))
                level(ms, "RTS", _bit(fields, "RTS", lineno))
        elif what == "modem" and rest in ("off-hook", "on-hook"):
            report = following == "exit"
            if not hook_told and not report:
                level(start, "hook", "on-hook" if rest == "off-hook" else "off-hook")
            hook_told = True
            level(ms, "hook", rest)
        elif kind == TRACE and what == "modem" and rest in ("carrier on", "carrier off"):
            level(ms, "DCD", int(rest == "carrier on"))
        elif what == "modem" and args and args[0] in ("command", "result"):
            add(Event(ms, args[0], rest.split(" ", 1)[1][:MAX_TEXT] if len(args) > 1 else ""))
        elif kind == TIMELINE and what == "final":
            fields = dict(f.split("=", 1) for f in args if "=" in f)
            if "hook" in fields:
                if fields["hook"] not in ("on-hook", "off-hook"):
                    raise InputError("hook=%s is neither on-hook nor off-hook"
                                     % _shown(fields["hook"]), lineno)
                level(ms, "hook", fields["hook"])
        elif (kind == TRACE and what == "exit") or (kind == TIMELINE and what in TIMELINE_ENDS):
            if how is None:
                how = (what + (" " + rest if rest else ""))[:MAX_TEXT]
    # The hook's state before its first change went in when the change was
    # read; a stable sort by time puts it first and keeps the rest in order.
    events.sort(key=lambda e: e.ms)
    events.append(Event(last if last is not None else 0.0, "end", how or ""))
    return kind, events


# ---- the picture --------------------------------------------------------------

# Rows, top to bottom: (name, centre); a level row spans centre -+ HALF.
BYTES_Y, LEVEL_ROWS, MODEM_Y = 5.0, (("DTR", 3.6), ("RTS", 2.8), ("DCD", 2.0)), 0.6
HALF = 0.25
INK, LEVEL_FILL, UNKNOWN, GUIDE = "#1f3b73", "#c9d8f2", "#9a9a9a", "#b03a2e"
HOOK_FILL = "#f4dcc0"
# A level that changes faster than the picture can show, drawn as both.
BUSY = "busy"
# The picture tells times apart to 1/RESOLUTION of its span (about half a
# pixel): stems and edges closer than that are drawn once, so that any
# input gives a bounded number of shapes.
RESOLUTION = 2000
# A text as drawn: at most this many characters (a note of the modem's, a
# title), so that it stays in the picture.
LONGEST_NOTE, LONGEST_TITLE = 60, 130

# The same SVG bytes for the same picture: fixed ids, text as text, one font
# (matplotlib's own; a viewer without it takes its sans-serif). Every text
# is plain: a $ is a dollar sign, not the start of mathematics.
STABLE = {
    "svg.hashsalt": "kavrel",
    "svg.fonttype": "none",
    "font.family": "sans-serif",
    "font.sans-serif": ["DejaVu Sans"],
    "font.size": 9,
    "path.simplify": False,
    "text.usetex": False,
    "text.parse_math": False,
}
PLAIN = {"usetex": False, "parse_math": False}


def plain_text(text, longest=LONGEST_NOTE):
    """`text` as the picture shows it: control characters as <HH>, at most
    `longest` characters."""
    shown = "".join("<%02X>" % ord(c) if ord(c) < 0x20 or 0x7F <= ord(c) < 0xA0 else c
                    for c in text)
    return shown if len(shown) <= longest else shown[:longest - 1] + "\u2026"


def _steps(events, name, start, right):
    """(from, to, value) for the row's told levels, up to `right`; the time
    before the first one (from `start`) has value None."""
    told = [(e.ms, e.value) for e in events if e.what == name]
    if not told:
        return [(start, right, None)]
    out = [(start, told[0][0], None)] if told[0][0] > start else []
    for (t, v), (t_next, _) in zip(told, told[1:] + [(right, None)]):
        out.append((t, t_next, v))
    return out


def _merged(steps, q):
    """The steps with each run of two or more told steps shorter than `q`
    made one BUSY step: the picture could not tell them apart."""
    out = []
    for t0, t1, v in steps:
        if out and v is not None and out[-1][2] is not None and t1 - t0 < q \
                and (out[-1][2] == BUSY or out[-1][1] - out[-1][0] < q):
            out[-1] = (out[-1][0], t1, BUSY)
        else:
            out.append((t0, t1, v))
    return out


def _level_row(ax, steps, y, fill, names, span):
    """One row of levels: low off, high on; unknown stretches hatched."""
    from matplotlib.collections import LineCollection, PolyCollection

    steps = _merged(steps, span / RESOLUTION)
    lines, edges, boxes = [], [], []
    for t0, t1, v in steps:
        if v is None:
            ax.add_patch(_hatch(t0, t1, y))
            if t1 - t0 > 0.05 * span:
                ax.text((t0 + t1) / 2, y, "not told", ha="center", va="center",
                        color="#666666", fontsize=7.5, **PLAIN,
                        bbox=dict(boxstyle="square,pad=0.2", facecolor="white", linewidth=0))
            continue
        high = v not in (0, "on-hook")
        if high:
            boxes.append([(t0, y - HALF), (t1, y - HALF), (t1, y + HALF), (t0, y + HALF)])
        for top in (y + HALF, y - HALF) if v == BUSY else (y + HALF if high else y - HALF,):
            lines.append([(t0, top), (t1, top)])
        if t1 - t0 > 0.06 * span and v != BUSY:
            ax.text(t0 + 0.008 * span, y, names[high], ha="left", va="center",
                    color=INK, fontsize=8, **PLAIN)
    # The edges between two told levels.
    for (_, t, v0), (_, _, v1) in zip(steps, steps[1:]):
        if v0 is not None and v1 is not None:
            edges.append([(t, y - HALF), (t, y + HALF)])
    ax.add_collection(PolyCollection(boxes, facecolors=fill, edgecolors="none", linewidths=0))
    ax.add_collection(LineCollection(lines, colors=INK, linewidths=1.6, capstyle="butt"))
    ax.add_collection(LineCollection(edges, colors=INK, linewidths=1.6, capstyle="projecting"))


def _hatch(t0, t1, y):
    from matplotlib.patches import Rectangle
    return Rectangle((t0, y - HALF), t1 - t0, 2 * HALF, facecolor="none", edgecolor=UNKNOWN,
                     hatch="////", linewidth=0)


def _apart(times, q):
    """The times with each one closer than `q` to the last one kept left out."""
    kept = []
    for t in times:
        if not kept or t - kept[-1] >= q:
            kept.append(t)
    return kept


def _byte_row(ax, bytes_sent, span):
    """`bytes_sent` gives (time, byte) in time order, each time it is called.
    Each byte a stem with its name above (staggered when two would
    touch), its hex code below; the pause since the byte before in between.
    A name goes only where it can be read: bytes too close to have one are
    stems alone."""
    from matplotlib.collections import LineCollection

    stems = _apart((t for t, _ in bytes_sent()), span / RESOLUTION)
    ax.add_collection(LineCollection([[(t, BYTES_Y - 0.3), (t, BYTES_Y + 0.12)] for t in stems],
                                     colors=INK, linewidths=1.2, capstyle="projecting"))
    ax.plot(stems, [BYTES_Y - 0.3] * len(stems), linestyle="none", marker="o", markersize=2.5,
            color=INK)
    min_dx = 0.035 * span
    last_x = [None, None, None]
    previous = None  # the time of the byte before
    for t, b in bytes_sent():
        t_before, previous = previous, t
        tier = next((k for k, x in enumerate(last_x) if x is None or t - x >= min_dx), None)
        if tier is None:
            continue
        last_x[tier] = t
        ax.text(t, BYTES_Y + 0.32 + 0.42 * tier, byte_label(b), ha="center", va="center",
                fontsize=9.5, fontweight="bold", color=INK, **PLAIN,
                bbox=dict(boxstyle="round,pad=0.25", facecolor="white", edgecolor=INK,
                          linewidth=0.8))
        ax.text(t, BYTES_Y - 0.48, "%02X" % b, ha="center", va="center", fontsize=7,
                color="#555555", zorder=3, **PLAIN,
                bbox=dict(boxstyle="square,pad=0.1", facecolor="white", linewidth=0))
        if t_before is not None and t - t_before >= 2 * min_dx:
            ax.annotate("", xy=(t - 0.006 * span, BYTES_Y - 0.12),
                        xytext=(t_before + 0.006 * span, BYTES_Y - 0.12),
                        arrowprops=dict(arrowstyle="<->", color="#777777", linewidth=0.7,
                                        shrinkA=0, shrinkB=0))
            ax.text((t + t_before) / 2, BYTES_Y + 0.02, "%.0f ms" % (t - t_before),
                    ha="center", va="bottom", fontsize=7.5, color="#555555", **PLAIN)


def _notes(events):
    """(time, text) for what the modem made of each command line: "ATH1 -> OK".
    A result belongs to the last command when no byte came in between;
    otherwise it stands alone."""
    notes = []
    answered = None  # the note results still join
    for e in events:
        if e.what == "command":
            notes.append([e.ms, e.value])
            answered = notes[-1]
        elif e.what == "result" and answered is not None:
            if len(answered[1]) <= LONGEST_NOTE:
                answered[1] += " \u2192 " + e.value
        elif e.what == "result":
            notes.append([e.ms, e.value])
        elif e.what == "byte":
            answered = None
    return [(t, plain_text(text)) for t, text in notes]


def _readable(notes, span):
    """The notes that stand apart from the one drawn before them: a text of
    n characters at font size 8 is about 0.0065 n of the axis wide."""
    kept = []
    for t, text in notes:
        width = (0.0065 * len(text) + 0.01) * span
        if not kept or t - kept[-1][0] >= (kept[-1][2] + width) / 2:
            kept.append((t, text, width))
    return [(t, text) for t, text, _ in kept]


def _ms(t):
    """1322.5 -> "1322.5", 1312.0 -> "1312": as precise as the input."""
    return ("%.1f" % t).rstrip("0").rstrip(".")


def draw(fig, events, title):
    """Draws the events on the matplotlib Figure `fig`."""
    from matplotlib.collections import LineCollection
    from matplotlib.ticker import MaxNLocator

    start = min(0.0, min(e.ms for e in events))
    end = [e for e in events if e.what == "end"][-1]
    span = max(end.ms - start, 100.0)  # a run of no time still gets an axis
    right = start + 1.07 * span
    left = start - 0.03 * span

    ax = fig.add_axes([0.1, 0.11, 0.87, 0.78])
    ax.set_xlim(left, right)
    ax.set_ylim(0.0, 6.0)
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    ax.xaxis.set_major_locator(MaxNLocator(nbins=20, steps=[1, 2, 2.5, 5, 10]))
    ax.grid(axis="x", color="#e4e4e4", linewidth=0.6)
    ax.set_axisbelow(True)
    ax.set_xlabel("time (ms)", **PLAIN)
    ax.set_yticks([BYTES_Y] + [y for _, y in LEVEL_ROWS] + [MODEM_Y])
    ax.set_yticklabels(["bytes sent"] + [n for n, _ in LEVEL_ROWS] + ["modem"], **PLAIN)
    ax.tick_params(axis="y", length=0)
    ax.set_title(plain_text(title, LONGEST_TITLE), loc="left", fontsize=10.5, **PLAIN)

    _byte_row(ax, lambda: ((e.ms, e.value) for e in events if e.what == "byte"), span)
    for name, y in LEVEL_ROWS:
        _level_row(ax, _steps(events, name, start, right), y, LEVEL_FILL, ("off", "on"), span)
    hook = _steps(events, "hook", start, right)
    _level_row(ax, hook, MODEM_Y, HOOK_FILL, ("on-hook", "off-hook"), span)

    # Hook changes and the end: dotted lines through every row; the time of
    # each change under it where it can be read.
    changes = [(t, v1) for (_, t, v0), (_, _, v1) in zip(hook, hook[1:])
               if v0 is not None and v1 is not None]
    guides = _apart((t for t, _ in changes), span / RESOLUTION)
    ax.add_collection(LineCollection([[(t, MODEM_Y - HALF), (t, BYTES_Y - 0.3)] for t in guides],
                                     colors=GUIDE, linewidths=0.9, linestyles=[(0, (2, 2))]))
    for t, text in _readable([(t, "%s %s ms" % (v1, _ms(t))) for t, v1 in changes], span):
        ax.text(t, MODEM_Y - HALF - 0.12, text, ha="center", va="top", fontsize=7.5,
                color=GUIDE, **PLAIN)
    ax.plot([end.ms, end.ms], [MODEM_Y - HALF, BYTES_Y + 0.12], color="#555555",
            linewidth=0.9, linestyle=(0, (1, 2)))
    # One line per text: a text of several lines is placed by font metrics,
    # a line by its anchor alone, which holds in any viewer's font.
    ax.text(end.ms, BYTES_Y + 0.42, plain_text(end.value or "end"), ha="center", va="bottom",
            fontsize=7.5, color="#555555", **PLAIN)
    ax.text(end.ms, BYTES_Y + 0.2, "%s ms" % _ms(end.ms), ha="center", va="bottom",
            fontsize=7.5, color="#555555", **PLAIN)
    for t, text in _readable(_notes(events), span):
        ax.text(t, MODEM_Y + HALF + 0.22, text, ha="center", va="bottom", fontsize=8,
                color=INK, **PLAIN, bbox=dict(boxstyle="round,pad=0.2", facecolor="#fff8ec",
                                              edgecolor=HOOK_FILL, linewidth=0.8))


def output_format(path):
    """The picture's format, named by the extension of `path` ("svg",
    "png", ...): one that matplotlib writes without LaTeX."""
    from matplotlib.backend_bases import FigureCanvasBase

    formats = sorted(f for f in FigureCanvasBase.get_supported_filetypes() if f != "pgf")
    ext = os.path.splitext(path)[1][1:].lower()
    if not ext:
        raise InputError("%s: no extension to name the picture's format (%s)"
                         % (path, ", ".join("." + f for f in formats)))
    if ext not in formats:
        raise InputError("%s: .%s is no picture format this tool writes (%s)"
                         % (path, ext, ", ".join("." + f for f in formats)))
    return ext


def render(input_path, output_path, title=None):
    """Draws the trace or timeline at `input_path` into `output_path`, in the
    format its extension names. The title defaults to the input's kind and
    file name. A fault of the input or of the output's name raises
    InputError (a ValueError); one of the files, OSError."""
    import warnings

    import matplotlib
    from matplotlib.figure import Figure

    fmt = output_format(output_path)
    if os.path.exists(output_path) and os.path.exists(input_path) \
            and os.path.samefile(input_path, output_path):
        raise InputError("%s: the picture would replace its input" % output_path)
    with open(input_path, encoding="ascii", errors="replace", newline="\n") as f:
        try:
            kind, events = _read(f)
        except InputError as e:
            raise InputError(e.where(input_path)) from None
    if title is None:
        title = "The serial line, from the %s %s" % (kind, os.path.basename(input_path))
    with matplotlib.rc_context(STABLE), warnings.catch_warnings():
        # A character the font does not have is drawn as a box.
        warnings.filterwarnings("ignore", message="Glyph .* missing from")
        fig = Figure(figsize=(11, 5.2))
        draw(fig, events, title)
        metadata = _metadata(fmt, title)
        fig.savefig(output_path, format=fmt, dpi=110, **({"metadata": metadata} if metadata else {}))


def _metadata(fmt, title):
    """The title, and no date or program version in the file, so the same
    picture gives the same bytes."""
    if fmt in ("svg", "svgz"):
        return {"Title": title, "Date": None, "Creator": None}
    if fmt == "png":
        # PNG's text chunks are Latin-1.
        return {"Title": title.encode("latin-1", "replace").decode("latin-1"), "Software": None}
    if fmt == "pdf":
        return {"Title": title, "CreationDate": None, "Creator": None, "Producer": None}
    return None


def main(argv=None):
    p = argparse.ArgumentParser(prog="line-picture", description=__doc__.splitlines()[0])
    p.add_argument("input", help="a kavrel-sim trace or a kavrel-modem timeline")
    p.add_argument("output", help="the picture: OUTPUT.svg, OUTPUT.png, OUTPUT.pdf, ...")
    p.add_argument("--title", help="the picture's title")
    a = p.parse_args(argv)
    try:
        render(a.input, a.output, a.title)
    except (OSError, ValueError) as e:
        print("line-picture: %s" % " ".join(str(e).split()), file=sys.stderr)
        return 1
    return 0


def _with_matplotlib():
    """Runs this program on Debian's python3 when the python3 that started it
    has no matplotlib (a pyenv's, a virtualenv's first on PATH); or says
    what to install."""
    try:
        import matplotlib.figure  # noqa: F401
        return
    except ImportError:
        pass
    debian = "/usr/bin/python3"
    if not os.environ.get("LINE_PICTURE_REEXEC") and os.access(debian, os.X_OK):
        env = dict(os.environ, LINE_PICTURE_REEXEC="1")
        # -E: the other python's PYTHONPATH or PYTHONHOME is not Debian's.
        os.execve(debian, [debian, "-E", os.path.abspath(__file__)] + sys.argv[1:], env)
    print("line-picture: needs Python 3 with matplotlib, Debian's python3-matplotlib: "
          "apt-get install python3-matplotlib", file=sys.stderr)
    sys.exit(1)


if __name__ == "__main__":
    _with_matplotlib()
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
