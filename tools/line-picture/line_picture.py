#!/usr/bin/python3
"""Timing diagrams of KAVREL's serial line, as a logic analyser shows one.

    line_picture.py INPUT OUTPUT [--title TEXT]

INPUT is either kavrel-sim's trace (`kavrel-sim ... --trace=FILE`) or
kavrel-modem's timeline (`--timeline FILE`); which of the two it is, is told
by its content. OUTPUT is written in the format its extension names (.svg,
.png, ...). The picture has a time axis in milliseconds and one row each
for:

  bytes   every byte the computer sent the modem, labelled (A, T, CR, LF,
          ...) at the time it had crossed the line, and the pause before it;
  DTR, RTS, DCD
          the levels as the line carried them;
  modem   the hook (on-hook low, off-hook high) and what the modem made of
          the commands (ATH1 -> OK).

Levels are drawn from the time the input first tells them; before that the
row is hatched. A dotted line marks each change of the hook and the end of
the run. An SVG is the same bytes for the same input (fixed ids, no date).

As a module: read_events(text) gives the events of either kind of input,
render(input_path, output_path, title=None) draws one picture.
Debian's python3-matplotlib.
"""

import argparse
import collections
import os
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
TIMELINE_KINDS = {"line", "connect", "final", "closed", "timeout", "terminated"}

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


def input_kind(text):
    """TRACE or TIMELINE, by the first line whose kind only one of them has."""
    for line in text.splitlines():
        if line.startswith("# kavrel-modem timeline"):
            return TIMELINE
        words = line.split()
        if len(words) < 2 or line.startswith("#"):
            continue
        if words[1] in TRACE_KINDS:
            return TRACE
        if words[1] in TIMELINE_KINDS:
            return TIMELINE
    raise ValueError("neither a kavrel-sim trace nor a kavrel-modem timeline")


def read_events(text):
    """The events (see Event) of a kavrel-sim trace or a kavrel-modem timeline.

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
      end                    at the last line's time: how the run ended, trace
                             `exit CODE`; timeline `closed`, `timeout`,
                             `terminated` ("" if the input does not say)
    The trace's port is the first COM port it touches. Other lines, and the
    bytes from the modem to the computer, are left out."""
    kind = input_kind(text)
    rows = []
    for line in text.splitlines():
        words = line.split(" ", 2)
        if line.startswith("#") or len(words) < 2:
            continue
        rows.append((float(words[0]), words[1], words[2] if len(words) > 2 else ""))

    events = []
    levels = {}

    def level(ms, name, value):
        if levels.get(name) != value:
            levels[name] = value
            events.append(Event(ms, name, value))

    base = None
    mcr_known = loopback = False  # the MSR tells the line's DCD out of loopback only
    hook_told = False
    how = None  # how the run ended
    start = rows[0][0] if rows else 0.0
    for i, (ms, what, rest) in enumerate(rows):
        args = rest.split()
        following = rows[i + 1][1] if i + 1 < len(rows) else None
        if kind == TRACE and what in ("in", "out") and len(args) == 2:
            port, value = int(args[0], 16), int(args[1], 16)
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
            events.append(Event(ms, "byte", int(args[0], 16)))
        elif kind == TIMELINE and what == "line":
            fields = dict(f.split("=", 1) for f in args if "=" in f)
            if "(to" in args:
                level(ms, "DCD", int(fields.get("DCD", "0")))
            elif "DTR" in fields and "RTS" in fields:
                level(ms, "DTR", int(fields["DTR"]))
                level(ms, "RTS", int(fields["RTS"]))
        elif what == "modem" and rest in ("off-hook", "on-hook"):
            report = following == "exit"
            if not hook_told and not report:
                level(start, "hook", "on-hook" if rest == "off-hook" else "off-hook")
            hook_told = True
            level(ms, "hook", rest)
        elif kind == TRACE and what == "modem" and rest in ("carrier on", "carrier off"):
            level(ms, "DCD", int(rest == "carrier on"))
        elif what == "modem" and args and args[0] in ("command", "result"):
            events.append(Event(ms, args[0], rest.split(" ", 1)[1] if len(args) > 1 else ""))
        elif kind == TIMELINE and what == "final":
            fields = dict(f.split("=", 1) for f in args if "=" in f)
            if "hook" in fields:
                level(ms, "hook", fields["hook"])
        elif (kind, what) in ((TRACE, "exit"), (TIMELINE, "closed"), (TIMELINE, "timeout"),
                              (TIMELINE, "terminated")):
            if how is None:
                how = what + (" " + rest if rest else "")
    # The hook's state before its first change went in when the change was
    # read; a stable sort by time puts it first and keeps the rest in order.
    events.sort(key=lambda e: e.ms)
    events.append(Event(rows[-1][0] if rows else 0.0, "end", how or ""))
    return events


# ---- the picture --------------------------------------------------------------

# Rows, top to bottom: (name, centre); a level row spans centre -+ HALF.
BYTES_Y, LEVEL_ROWS, MODEM_Y = 5.0, (("DTR", 3.6), ("RTS", 2.8), ("DCD", 2.0)), 0.6
HALF = 0.25
INK, LEVEL_FILL, UNKNOWN, GUIDE = "#1f3b73", "#c9d8f2", "#9a9a9a", "#b03a2e"
HOOK_FILL = "#f4dcc0"

# The same SVG bytes for the same picture: fixed ids, text as text, one font
# (matplotlib's own; a viewer without it takes its sans-serif).
STABLE = {
    "svg.hashsalt": "kavrel",
    "svg.fonttype": "none",
    "font.family": "sans-serif",
    "font.sans-serif": ["DejaVu Sans"],
    "font.size": 9,
    "path.simplify": False,
}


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


def _level_row(ax, steps, y, fill, names, span):
    """One row of levels: low off, high on; unknown stretches hatched."""
    for t0, t1, v in steps:
        if v is None:
            ax.add_patch(_hatch(t0, t1, y))
            if t1 - t0 > 0.05 * span:
                ax.text((t0 + t1) / 2, y, "not told", ha="center", va="center",
                        color="#666666", fontsize=7.5,
                        bbox=dict(boxstyle="square,pad=0.2", facecolor="white", linewidth=0))
            continue
        high = v not in (0, "on-hook")
        top = y + HALF if high else y - HALF
        if high:
            ax.fill_between([t0, t1], y - HALF, y + HALF, color=fill, linewidth=0)
        ax.plot([t0, t1], [top, top], color=INK, linewidth=1.6, solid_capstyle="butt")
        if t1 - t0 > 0.06 * span:
            ax.text(t0 + 0.008 * span, y, names[high], ha="left", va="center",
                    color=INK, fontsize=8)
    # The edges between two told levels.
    for (_, t, v0), (_, _, v1) in zip(steps, steps[1:]):
        if v0 is not None and v1 is not None:
            ax.plot([t, t], [y - HALF, y + HALF], color=INK, linewidth=1.6)


def _hatch(t0, t1, y):
    from matplotlib.patches import Rectangle
    return Rectangle((t0, y - HALF), t1 - t0, 2 * HALF, facecolor="none", edgecolor=UNKNOWN,
                     hatch="////", linewidth=0)


def _byte_row(ax, bytes_sent, span):
    """Each byte a stem with its name above (staggered when two would
    touch), its hex code below; the pause since the byte before in between."""
    min_dx = 0.035 * span
    last_x = [None, None, None]
    for i, (t, b) in enumerate(bytes_sent):
        ax.plot([t, t], [BYTES_Y - 0.3, BYTES_Y + 0.12], color=INK, linewidth=1.2)
        ax.plot([t], [BYTES_Y - 0.3], marker="o", markersize=2.5, color=INK)
        tier = next((k for k, x in enumerate(last_x) if x is None or t - x >= min_dx), None)
        if tier is None:
            continue
        last_x[tier] = t
        ax.text(t, BYTES_Y + 0.32 + 0.42 * tier, byte_label(b), ha="center", va="center",
                fontsize=9.5, fontweight="bold", color=INK,
                bbox=dict(boxstyle="round,pad=0.25", facecolor="white", edgecolor=INK,
                          linewidth=0.8))
        ax.text(t, BYTES_Y - 0.48, "%02X" % b, ha="center", va="center", fontsize=7,
                color="#555555", zorder=3,
                bbox=dict(boxstyle="square,pad=0.1", facecolor="white", linewidth=0))
        if i and t - bytes_sent[i - 1][0] >= 2 * min_dx:
            t_before = bytes_sent[i - 1][0]
            ax.annotate("", xy=(t - 0.006 * span, BYTES_Y - 0.12),
                        xytext=(t_before + 0.006 * span, BYTES_Y - 0.12),
                        arrowprops=dict(arrowstyle="<->", color="#777777", linewidth=0.7,
                                        shrinkA=0, shrinkB=0))
            ax.text((t + t_before) / 2, BYTES_Y + 0.02, "%.0f ms" % (t - t_before),
                    ha="center", va="bottom", fontsize=7.5, color="#555555")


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
            answered[1] += " \u2192 " + e.value
        elif e.what == "result":
            notes.append([e.ms, e.value])
        elif e.what == "byte":
            answered = None
    return [tuple(n) for n in notes]


def _ms(t):
    """1322.5 -> "1322.5", 1312.0 -> "1312": as precise as the input."""
    return ("%.1f" % t).rstrip("0").rstrip(".")


def draw(fig, events, title):
    """Draws the events on the matplotlib Figure `fig`."""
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
    ax.set_xlabel("time (ms)")
    ax.set_yticks([BYTES_Y] + [y for _, y in LEVEL_ROWS] + [MODEM_Y])
    ax.set_yticklabels(["bytes sent"] + [n for n, _ in LEVEL_ROWS] + ["modem"])
    ax.tick_params(axis="y", length=0)
    ax.set_title(title, loc="left", fontsize=10.5)

    bytes_sent = [(e.ms, e.value) for e in events if e.what == "byte"]
    _byte_row(ax, bytes_sent, span)
    for name, y in LEVEL_ROWS:
        _level_row(ax, _steps(events, name, start, right), y, LEVEL_FILL, ("off", "on"), span)
    hook = _steps(events, "hook", start, right)
    _level_row(ax, hook, MODEM_Y, HOOK_FILL, ("on-hook", "off-hook"), span)

    # Hook changes and the end: dotted lines through every row.
    for (_, t, v0), (_, _, v1) in zip(hook, hook[1:]):
        if v0 is not None and v1 is not None:
            ax.plot([t, t], [MODEM_Y - HALF, BYTES_Y - 0.3], color=GUIDE, linewidth=0.9,
                    linestyle=(0, (2, 2)))
            ax.text(t, MODEM_Y - HALF - 0.12, "%s %s ms" % (v1, _ms(t)), ha="center", va="top",
                    fontsize=7.5, color=GUIDE)
    ax.plot([end.ms, end.ms], [MODEM_Y - HALF, BYTES_Y + 0.12], color="#555555",
            linewidth=0.9, linestyle=(0, (1, 2)))
    # One line per text: a text of several lines is placed by font metrics,
    # a line by its anchor alone, which holds in any viewer's font.
    ax.text(end.ms, BYTES_Y + 0.42, end.value or "end", ha="center", va="bottom",
            fontsize=7.5, color="#555555")
    ax.text(end.ms, BYTES_Y + 0.2, "%s ms" % _ms(end.ms), ha="center", va="bottom",
            fontsize=7.5, color="#555555")
    for t, text in _notes(events):
        ax.text(t, MODEM_Y + HALF + 0.22, text, ha="center", va="bottom", fontsize=8,
                color=INK, bbox=dict(boxstyle="round,pad=0.2", facecolor="#fff8ec",
                                     edgecolor=HOOK_FILL, linewidth=0.8))


def render(input_path, output_path, title=None):
    """Draws the trace or timeline at `input_path` into `output_path`, in the
    format its extension names. The title defaults to the input's kind and
    file name."""
    import matplotlib
    from matplotlib.figure import Figure

    with open(input_path, encoding="ascii", errors="replace") as f:
        text = f.read()
    events = read_events(text)
    if title is None:
        title = "The serial line, from the %s %s" % (input_kind(text), os.path.basename(input_path))
    with matplotlib.rc_context(STABLE):
        fig = Figure(figsize=(11, 5.2))
        draw(fig, events, title)
        fig.savefig(output_path, dpi=110, metadata=_metadata(output_path, title))


def _metadata(path, title):
    """The title, and no date or program version in the file, so the same
    picture gives the same bytes."""
    ext = os.path.splitext(path)[1].lower()
    if ext == ".svg":
        return {"Title": title, "Date": None, "Creator": None}
    if ext == ".png":
        return {"Title": title, "Software": None}
    return None


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("input", help="a kavrel-sim trace or a kavrel-modem timeline")
    p.add_argument("output", help="the picture: OUTPUT.svg, OUTPUT.png, ...")
    p.add_argument("--title", help="the picture's title")
    a = p.parse_args(argv)
    try:
        render(a.input, a.output, a.title)
    except (OSError, ValueError) as e:
        print("line_picture: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
