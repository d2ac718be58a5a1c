"""Markdown to plain DOS text, for the manual page in the release archive.

    md_to_dos.py IN.md OUT.DOC

The text keeps the shape of a printed manual page and none of Markdown's
marks: level-1 headings start the page, level-2 headings are upper case at
the left margin, level-3 headings sit two columns in, and the body is
indented four columns. Paragraphs are filled to the width; lists keep their
bullets ("-") and numbers; definition lists (a term line, then ": text")
put the text under the term, four columns further in; tables become
aligned columns under a dashed header, with long cells wrapped; code blocks
keep their lines, four columns further in. Inline code, emphasis and links
lose their marks (inline code with a blank in it is put in double quotes, a
link keeps its address in parentheses), escapes and
HTML entities give their characters, and what is not ASCII is spelt in
ASCII. Lines end in CR LF and are at most 79 characters long; a code line
too long for that is moved left, and broken only when even that does not
fit.

Standard library only (Debian's /usr/bin/python3).
"""

import html
import re
import sys
import textwrap
import unicodedata

WIDTH = 79
BODY = 4        # indent of the body under the headings
STEP = 4        # further indent of code, definitions and quotes

# Characters that are not ASCII, spelt the way a DOS text would spell them.
SPELLING = {
    "\u2014": "--", "\u2013": "-", "\u2012": "-", "\u2010": "-", "\u2011": "-",
    "\u2212": "-", "\u2018": "'", "\u2019": "'", "\u201a": "'", "\u201b": "'",
    "\u201c": '"', "\u201d": '"', "\u201e": '"', "\u00ab": '"', "\u00bb": '"',
    "\u2026": "...", "\u2022": "-", "\u00b7": ".", "\u00d7": "x", "\u00f7": "/",
    "\u2192": "->", "\u2190": "<-", "\u2194": "<->", "\u21d2": "=>",
    "\u2264": "<=", "\u2265": ">=", "\u2260": "!=", "\u2248": "~", "\u00b1": "+/-",
    "\u00b0": " deg", "\u00b5": "u", "\u03bc": "u", "\u00a9": "(c)", "\u00ae": "(R)",
    "\u2122": "(TM)", "\u00bd": "1/2", "\u00bc": "1/4", "\u00be": "3/4",
    "\u00a0": " ", "\u2009": " ", "\u200a": " ", "\u202f": " ", "\u2007": " ",
    "\u200b": "", "\u00ad": "", "\ufeff": "", "\u00df": "ss", "\u00e6": "ae",
    "\u00c6": "AE", "\u0153": "oe", "\u0152": "OE", "\u00f8": "o", "\u00d8": "O",
    "\u0142": "l", "\u0141": "L", "\u00a7": "S.", "\u2032": "'", "\u2033": '"',
}

# Markers inside inline text; none of them occurs in a text file.
HOLD_OPEN, HOLD_CLOSE, NBSP, BREAK = "\x01", "\x02", "\x03", "\x04"
MAX_NONBREAKING = 24    # inline code up to this length is not split at blanks

FENCE = re.compile(r"^( {0,3})(`{3,}|~{3,})(.*)$")
ATX = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
RULE = re.compile(r"^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$")
BULLET = re.compile(r"^( {0,3})([-+*])( {1,4}(?=\S)|[ \t]*$)")
ORDERED = re.compile(r"^( {0,3})(\d{1,9})([.)])( {1,4}(?=\S)|[ \t]*$)")
DEFINITION = re.compile(r"^( {0,3}):( {1,4}(?=\S))")
QUOTE = re.compile(r"^ {0,3}> ?")
TABLE_RULE = re.compile(r"^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$")
REFERENCE = re.compile(r"^ {0,3}\[([^\]]+)\]:[ \t]*<?(\S+?)>?(?:[ \t]+[\"'(].*[\"')])?[ \t]*$")
HTML_TAG = re.compile(
    r"</?(?:a|abbr|b|big|br|cite|code|del|div|em|i|img|ins|kbd|mark|p|s|samp|small|span|strike|"
    r"strong|sub|sup|tt|u|var)\b[^<>]*>", re.I)


def blank(line):
    return not line.strip()


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


def list_marker(line):
    """(kind, marker text, content column) of a list item's first line, or None."""
    for kind, pattern in (("bullet", BULLET), ("ordered", ORDERED)):
        m = pattern.match(line)
        if not m or (kind == "bullet" and RULE.match(line)):
            continue
        marker = m.group(2) + (m.group(3) if kind == "ordered" else "")
        spaces = m.group(m.lastindex)
        gap = len(spaces) if spaces.strip(" \t") == "" and line[m.end():].strip() else 1
        return kind, marker, len(m.group(1)) + len(marker) + gap
    return None


def starts_block(line):
    """Whether LINE starts a block that ends a paragraph before it."""
    return bool(FENCE.match(line) or ATX.match(line) or RULE.match(line) or QUOTE.match(line)
                or list_marker(line) or line.lstrip().startswith("<!--"))


def table_cells(line):
    s = line.strip()
    if s.startswith("|"):
        s = s[1:]
    if s.endswith("|") and not s.endswith("\\|"):
        s = s[:-1]
    cells, cell, code, i = [], "", 0, 0
    while i < len(s):
        c = s[i]
        if c == "\\" and i + 1 < len(s) and s[i + 1] == "|":
            cell += "|"
            i += 2
            continue
        if c == "`":
            code ^= 1
        if c == "|" and not code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    cells.append(cell.strip())
    return cells


class Parser:
    """Markdown lines to a tree of blocks (tuples, the kind first)."""

    def __init__(self):
        self.references = {}

    def parse(self, lines):
        blocks, i = [], 0
        while i < len(lines):
            i = self.block(lines, i, blocks)
        return blocks

    def block(self, lines, i, out):
        line = lines[i]
        if blank(line):
            return i + 1
        m = FENCE.match(line)
        if m:
            return self.fenced(lines, i, m, out)
        if indent_of(line) >= 4:
            return self.indented_code(lines, i, out)
        m = ATX.match(line)
        if m:
            out.append(("heading", len(m.group(1)), (m.group(2) or "").strip()))
            return i + 1
        if RULE.match(line):
            out.append(("rule",))
            return i + 1
        if line.lstrip().startswith("<!--"):
            while i < len(lines) and "-->" not in lines[i]:
                i += 1
            return i + 1
        m = REFERENCE.match(line)
        if m:
            self.references[m.group(1).lower()] = m.group(2)
            return i + 1
        if QUOTE.match(line):
            inner = []
            while i < len(lines) and not blank(lines[i]):
                inner.append(QUOTE.sub("", lines[i], count=1))
                i += 1
            out.append(("quote", self.parse(inner)))
            return i
        if list_marker(line):
            return self.list(lines, i, out)
        if "|" in line and i + 1 < len(lines) and TABLE_RULE.match(lines[i + 1]) and "-" in lines[i + 1]:
            return self.table(lines, i, out)
        if self.definition_follows(lines, i):
            return self.definitions(lines, i, out)
        return self.paragraph(lines, i, out)

    def fenced(self, lines, i, m, out):
        fence, pad = m.group(2), len(m.group(1))
        body, i = [], i + 1
        while i < len(lines):
            close = FENCE.match(lines[i])
            if close and close.group(2)[0] == fence[0] and len(close.group(2)) >= len(fence) \
                    and not close.group(3).strip():
                i += 1
                break
            body.append(lines[i][min(pad, indent_of(lines[i])):])
            i += 1
        out.append(("code", body))
        return i

    def indented_code(self, lines, i, out):
        body = []
        while i < len(lines) and (blank(lines[i]) or indent_of(lines[i]) >= 4):
            body.append(lines[i][4:])
            i += 1
        while body and blank(body[-1]):
            body.pop()
        out.append(("code", body))
        return i

    def item_lines(self, lines, i, column):
        """The lines of a container item whose content starts at COLUMN on
        line I: the first line's content, then every line indented at least
        that far, blank lines between them, and lazy continuation lines of a
        paragraph. Gives the lines (unindented) and the next line's index."""
        body = [lines[i][column:] if len(lines[i]) > column else ""]
        i += 1
        while i < len(lines):
            line = lines[i]
            if blank(line):
                j = i
                while j < len(lines) and blank(lines[j]):
                    j += 1
                if j < len(lines) and indent_of(lines[j]) >= column:
                    body.extend([""] * (j - i))
                    i = j
                    continue
                break
            if indent_of(line) >= column:
                body.append(line[column:])
            elif body and not blank(body[-1]) and not starts_block(line) \
                    and not DEFINITION.match(line) and not FENCE.match(body[-1]):
                body.append(line.strip())
            else:
                break
            i += 1
        return body, i

    def list(self, lines, i, out):
        kind = list_marker(lines[i])[0]
        items, loose = [], False
        while i < len(lines):
            marker = list_marker(lines[i])
            if not marker or marker[0] != kind:
                break
            body, i = self.item_lines(lines, i, marker[2])
            if any(blank(line) for line in body[:-1]):
                loose = True
            items.append((marker[1], self.parse(body)))
            j = i
            while j < len(lines) and blank(lines[j]):
                j += 1
            if j < len(lines) and j > i and list_marker(lines[j]) and list_marker(lines[j])[0] == kind:
                loose = True
                i = j
        out.append(("list", kind, loose, items))
        return i

    def definition_follows(self, lines, i):
        j = i + 1
        if j < len(lines) and blank(lines[j]):
            j += 1
        return j < len(lines) and bool(DEFINITION.match(lines[j]))

    def definitions(self, lines, i, out):
        entries = []
        while i < len(lines) and not blank(lines[i]) and self.definition_follows(lines, i):
            term, i = lines[i].strip(), i + 1
            meanings = []
            while True:
                while i < len(lines) and blank(lines[i]):
                    i += 1
                if i >= len(lines) or not DEFINITION.match(lines[i]):
                    break
                body, i = self.item_lines(lines, i, len(DEFINITION.match(lines[i]).group(0)))
                meanings.append(self.parse(body))
            entries.append((term, meanings))
            while i < len(lines) and blank(lines[i]):
                j = i
                while j < len(lines) and blank(lines[j]):
                    j += 1
                if j < len(lines) and self.definition_follows(lines, j):
                    i = j
                else:
                    break
        out.append(("definitions", entries))
        return i

    def table(self, lines, i, out):
        head = table_cells(lines[i])
        aligns = []
        for cell in table_cells(lines[i + 1]):
            left, right = cell.startswith(":"), cell.endswith(":")
            aligns.append("center" if left and right else "right" if right else "left")
        rows, i = [], i + 2
        while i < len(lines) and not blank(lines[i]) and "|" in lines[i]:
            rows.append(table_cells(lines[i]))
            i += 1
        columns = len(head)
        rows = [(row + [""] * columns)[:columns] for row in rows]
        aligns = (aligns + ["left"] * columns)[:columns]
        out.append(("table", head, aligns, rows))
        return i

    def paragraph(self, lines, i, out):
        text = [lines[i]]
        i += 1
        while i < len(lines) and not blank(lines[i]):
            line = lines[i]
            if SETEXT.match(line):
                level = 1 if line.strip()[0] == "=" else 2
                out.append(("heading", level, " ".join(t.strip() for t in text)))
                return i + 1
            if starts_block(line) and not (ORDERED.match(line) and not line.lstrip().startswith("1")):
                break
            text.append(line)
            i += 1
        out.append(("paragraph", text))
        return i


def walk(blocks):
    """Every block of a tree from Parser.parse, each container before what it holds."""
    for block in blocks:
        yield block
        if block[0] == "quote":
            yield from walk(block[1])
        elif block[0] == "list":
            for _, body in block[3]:
                yield from walk(body)
        elif block[0] == "definitions":
            for _, meanings in block[1]:
                for meaning in meanings:
                    yield from walk(meaning)


class Inline:
    """Inline Markdown to plain text."""

    def __init__(self, references):
        self.references = references

    def convert(self, text):
        held = []

        def hold(value):
            held.append(value)
            return HOLD_OPEN + str(len(held) - 1) + HOLD_CLOSE

        def code(m):
            body = m.group(2).replace("\n", " ")
            if body.startswith(" ") and body.endswith(" ") and body.strip():
                body = body[1:-1]
            if " " in body and quoting:     # a command or a message in a sentence:
                # quoted, so its blanks show
                body = '"' + body + '"'
                if len(body) <= MAX_NONBREAKING:
                    body = body.replace(" ", NBSP)
            return hold(body)

        alone = re.fullmatch(r"\s*(`+)[^`].*?\1\s*", text, flags=re.S)
        quoting = not (alone and text.count(alone.group(1)) == 2)
        text = re.sub(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", code, text, flags=re.S)
        text = re.sub(r"\\([!-/:-@\[-`{-~])", lambda m: hold(m.group(1)), text)
        text = re.sub(r"<((?:https?|ftp|mailto):[^<>\s]+)>", lambda m: hold(m.group(1)), text)
        text = re.sub(r"<([^<>\s@]+@[^<>\s@]+\.[^<>\s@]+)>", lambda m: hold(m.group(1)), text)
        bracketed = r"\[((?:[^\[\]]|\[[^\[\]]*\])*)\]"
        text = re.sub(r"!" + bracketed + r"\(\s*<?[^)\s>]*>?(?:\s+[\"'(][^)]*[\"')])?\s*\)",
                      lambda m: m.group(1), text)

        def link(label, target):
            target = target or ""
            shown = re.sub(r"[`*_]", "", label)
            if not target or target.startswith("#") or target == shown or target == "mailto:" + shown:
                return label
            return label + " (" + hold(target) + ")"

        text = re.sub(bracketed + r"\(\s*<?([^)\s>]*)>?(?:\s+[\"'(][^)]*[\"')])?\s*\)",
                      lambda m: link(m.group(1), m.group(2)), text)

        def reference(m):
            label, ref = m.group(1), m.group(2)
            key = (ref if ref else label).lower()
            if key in self.references:
                return link(label, self.references[key])
            return m.group(0)

        text = re.sub(bracketed + r"(?:\[([^\[\]]*)\])?", reference, text)
        text = re.sub(r"<br\s*/?>", BREAK, text, flags=re.I)
        text = HTML_TAG.sub("", text)
        for _ in range(3):      # nested emphasis, outside in
            text = re.sub(r"\*\*\*(?=\S)(.+?)(?<=\S)\*\*\*", r"\1", text)
            text = re.sub(r"\*\*(?=\S)(.+?)(?<=\S)\*\*", r"\1", text)
            text = re.sub(r"(?<![\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?![\w*])", r"\1", text)
            text = re.sub(r"(?<![\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*", r"\1", text)
            text = re.sub(r"(?<![A-Za-z0-9_])___(?=\S)(.+?)(?<=\S)___(?![A-Za-z0-9_])", r"\1", text)
            text = re.sub(r"(?<![A-Za-z0-9_])__(?=\S)(.+?)(?<=\S)__(?![A-Za-z0-9_])", r"\1", text)
            text = re.sub(r"(?<![A-Za-z0-9_])_(?=[^\s_])(.+?)(?<=[^\s_])_(?![A-Za-z0-9_])", r"\1", text)
            text = re.sub(r"~~(?=\S)(.+?)(?<=\S)~~", r"\1", text)
        text = html.unescape(text)
        while HOLD_OPEN in text:
            text = re.sub(HOLD_OPEN + r"(\d+)" + HOLD_CLOSE, lambda m: held[int(m.group(1))], text)
        return ascii_text(text)


def ascii_text(text):
    out = []
    for c in text:
        if c in SPELLING:
            out.append(SPELLING[c])
        elif ord(c) < 128:
            out.append(c if c >= " " or c in (NBSP, BREAK, HOLD_OPEN, HOLD_CLOSE) else " ")
        else:
            plain = "".join(d for d in unicodedata.normalize("NFKD", c) if not unicodedata.combining(d))
            out.append(plain if plain.isascii() and plain else "?")
    return "".join(out)


class Renderer:
    def __init__(self, references, width):
        self.inline = Inline(references)
        self.width = width

    def blocks(self, blocks, indent, tight=False):
        lines = []
        for n, block in enumerate(blocks):
            if n and block[0] != "rule" and not tight:
                lines.append("")
            lines.extend(getattr(self, block[0])(block, indent))
        return lines

    def fill(self, text, indent, hang=None):
        """TEXT filled to the width from column INDENT (following lines at HANG)."""
        hang = indent if hang is None else hang
        out = []
        for n, piece in enumerate(text.split(BREAK)):
            first = indent if n == 0 else hang
            wrapped = textwrap.wrap(piece, width=max(self.width - hang, 1), initial_indent=" " * first,
                                    subsequent_indent=" " * hang, break_long_words=True,
                                    break_on_hyphens=False) or [""]
            out.extend(wrapped)
        return [line.replace(NBSP, " ").rstrip() for line in out]

    def heading(self, block, indent):
        _, level, text = block
        text = self.inline.convert(text).replace(BREAK, " ")
        if indent == BODY:      # a heading of the page itself
            if level == 2:
                text = text.upper()
            indent = {1: 0, 2: 0, 3: 2}.get(level, BODY)
        return self.fill(text, indent)

    def paragraph(self, block, indent):
        parts = []
        for line in block[1]:
            hard = line.endswith("  ") or line.endswith("\\")
            piece = line.strip()
            if piece.endswith("\\"):
                piece = piece[:-1].rstrip()
            parts.append(piece + (BREAK if hard else " "))
        text = "".join(parts).rstrip(" " + BREAK)
        return self.fill(self.inline.convert(text), indent)

    def code(self, block, indent):
        body = [ascii_text(line.expandtabs(4)).rstrip() for line in block[1]]
        longest = max((len(line) for line in body), default=0)
        room = self.width - longest
        at = max(0, min(indent + STEP, room))
        out = []
        for line in body:
            while len(line) > self.width - at:
                out.append(" " * at + line[:self.width - at])
                line = line[self.width - at:]
            out.append((" " * at + line).rstrip())
        return out

    def rule(self, block, indent):
        return [""]

    def quote(self, block, indent):
        return self.blocks(block[1], indent + STEP)

    def list(self, block, indent):
        _, kind, loose, items = block
        marks = [(m if kind == "ordered" else "-") for m, _ in items]
        column = indent + max(len(m) for m in marks) + 1
        lines = []
        for n, (mark, body) in enumerate(zip(marks, (b for _, b in items))):
            if n and loose:
                lines.append("")
            item = self.blocks(body, column, tight=not loose) or [""]
            first = item[0][column:] if item[0].startswith(" " * column) else item[0].lstrip()
            lines.append((" " * indent + mark.ljust(column - indent) + first).rstrip())
            lines.extend(item[1:])
        return lines

    def definitions(self, block, indent):
        lines = []
        for n, (term, meanings) in enumerate(block[1]):
            if n:
                lines.append("")
            lines.extend(self.fill(self.inline.convert(term), indent))
            for k, meaning in enumerate(meanings):
                if k:
                    lines.append("")
                lines.extend(self.blocks(meaning, indent + STEP))
        return lines

    def table(self, block, indent):
        _, head, aligns, rows = block
        cell = lambda text: self.inline.convert(text).replace(BREAK, " ")
        head = [cell(c) for c in head]
        rows = [[cell(c) for c in row] for row in rows]
        gap = 2
        room = self.width - indent - gap * (len(head) - 1)
        widths = [max(len(r[k].replace(NBSP, " ")) for r in [head] + rows) for k in range(len(head))]
        longest_word = [max((len(w) for r in [head] + rows for w in r[k].split()), default=1)
                        for k in range(len(head))]
        floor = [min(max(w, 1), 12) for w in longest_word]
        while sum(widths) > room:
            shrinkable = [k for k in range(len(widths)) if widths[k] > floor[k]]
            if not shrinkable:
                shrinkable = [k for k in range(len(widths)) if widths[k] > 1]
                if not shrinkable:
                    break
            k = max(shrinkable, key=lambda k: widths[k])
            widths[k] -= 1

        def wrap(text, width):
            return [w.replace(NBSP, " ") for w in
                    textwrap.wrap(text, width=width, break_long_words=True, break_on_hyphens=False)] or [""]

        def lay(row, heading=False):
            cells = [wrap(text, widths[k]) for k, text in enumerate(row)]
            out = []
            for n in range(max(len(c) for c in cells)):
                parts = []
                for k, c in enumerate(cells):
                    text = c[n] if n < len(c) else ""
                    how = "left" if heading else aligns[k]
                    parts.append(text.rjust(widths[k]) if how == "right" else
                                 text.center(widths[k]) if how == "center" else text.ljust(widths[k]))
                out.append((" " * indent + (" " * gap).join(parts)).rstrip())
            return out

        laid = [lay(row) for row in rows]
        spaced = any(len(r) > 1 for r in laid)
        lines = lay(head, heading=True)
        lines.append((" " * indent + (" " * gap).join("-" * w for w in widths)).rstrip())
        for n, r in enumerate(laid):
            if n and spaced:
                lines.append("")
            lines.extend(r)
        return lines


def convert(markdown, width=WIDTH):
    """The DOS text of MARKDOWN, with LF line ends (to_dos gives CR LF)."""
    lines = markdown.replace("\r\n", "\n").replace("\r", "\n").expandtabs(4).split("\n")
    parser = Parser()
    blocks = parser.parse(lines)
    out = Renderer(parser.references, width).blocks(blocks, BODY)
    while out and not out[-1]:
        out.pop()
    for number, line in enumerate(out, 1):
        if len(line) > width or not line.isascii():
            raise ValueError("line %d of the DOS text breaks the rules: %r" % (number, line))
    return "\n".join(out) + "\n"


def to_dos(text):
    return text.replace("\n", "\r\n").encode("ascii")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: md_to_dos.py IN.md OUT.DOC\n")
        return 2
    with open(argv[1], encoding="utf-8") as f:
        text = convert(f.read())
    with open(argv[2], "wb") as f:
        f.write(to_dos(text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
