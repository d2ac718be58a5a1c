#!/usr/bin/python3
"""Checks the release archive KAVREL.ZIP.

    check_zip.py --zip KAVREL.ZIP --com KAVREL.COM --manual KAVREL.md
                 --version V --date YYYY-MM-DD --pandoc PANDOC --work DIR
                 -- MAKE_DIST_COMMAND...

- the members are KAVREL.COM, KAVREL.DOC and FILE_ID.DIZ, upper-case 8.3
  names, all dated DATE 01:00, made on MS-DOS;
- the packed KAVREL.COM is the built one, byte for byte, and its usage
  screen's title line is "KAVREL V", the release's version;
- FILE_ID.DIZ: ASCII, CR LF, at most 10 lines of at most 45 characters,
  with the name and version, the 386 and DOS 2.10;
- KAVREL.DOC is the sysop's part of the manual only, everything before its
  level-1 heading "For developers": none of the developer part's headings,
  no word of building and testing (ctest, cmake, kavrel-sim, kavrel-modem),
  of the compiler (compiler, g++) or of the controller's registers;
- every batch file in KAVREL.DOC reaches each of its labels: each is the
  target of a GOTO, and each GOTO names one of them;
- KAVREL.DOC: ASCII, CR LF, lines of at most 79 characters, no control
  characters, no Markdown marks outside the manual's code blocks; every
  heading of the manual in it (level 2 in upper case at the left margin,
  level 3 two columns in), every code block line by line at one indent,
  the words of that part as it is now in their order (read by pandoc's
  Markdown reader, not by the page's filter), and prose filled to
  79 columns;
- the packing command, run twice more (the second time on a copy of the
  program with another file time), gives the same bytes as the archive.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile

NAMES = ["KAVREL.COM", "KAVREL.DOC", "FILE_ID.DIZ"]
DOS_NAME = re.compile(r"^[A-Z0-9_]{1,8}(\.[A-Z0-9_]{1,3})?$")
MARKS = [re.compile(p) for p in (
    r"`", r"\*\*", r"\]\(", r"<!--", r"-->", r"~~", r"^\s*#{1,6}\s", r"^\s*>\s",
    r"^\s*\|.*\|\s*$", r"^\s*\|?\s*:?-{3,}:?\s*\|", r"^\s*\[[^\]]+\]:\s")]

faults = []


def expect(condition, message):
    if not condition:
        faults.append(message)
    return condition


def dos_lines(data, what, width):
    """The lines of a DOS text, checking ASCII, CR LF and the width."""
    expect(data.endswith(b"\r\n"), what + ": does not end with CR LF")
    expect(b"\n" not in data.replace(b"\r\n", b""), what + ": a line feed without CR")
    expect(b"\r" not in data.replace(b"\r\n", b""), what + ": a CR without line feed")
    expect(all(b < 0x80 for b in data), what + ": not ASCII")
    lines = data.decode("ascii", "replace").split("\r\n")[:-1]
    for n, line in enumerate(lines, 1):
        expect(len(line) <= width, "%s line %d: %d characters: %r" % (what, n, len(line), line))
        expect(not re.search(r"[\x00-\x1f\x7f]", line), "%s line %d: control character" % (what, n))
    return lines


def check_diz(data, version):
    lines = dos_lines(data, "FILE_ID.DIZ", 45)
    expect(1 <= len(lines) <= 10, "FILE_ID.DIZ: %d lines" % len(lines))
    expect(lines and "KAVREL" in lines[0] and version in lines[0],
           "FILE_ID.DIZ: the first line does not name KAVREL " + version)
    expect(any("386" in line for line in lines), "FILE_ID.DIZ: no 386")
    expect(any("DOS 2.10" in line for line in lines), "FILE_ID.DIZ: no DOS 2.10")


# The manual's Markdown as the page is made from it (dist/make_dist.py).
MANUAL_FORMAT = "commonmark_x-smart"
# The level-1 heading that starts the manual's part for developers, which
# KAVREL.DOC leaves out, and words of that part that a sysop's page has no
# use for.
DEVELOPERS = "For developers"
DEVELOPER_WORDS = ["ctest", "kavrel-sim", "kavrel-modem", "cmake", "compiler", "g++", "register"]
INLINE = {"Str", "Emph", "Underline", "Strong", "Strikeout", "Superscript", "Subscript", "SmallCaps",
          "Quoted", "Cite", "Code", "Space", "SoftBreak", "LineBreak", "Math", "RawInline", "Link",
          "Image", "Note", "Span"}
TABLE_RULE = re.compile(r"^ *-+(  +-+)*$")
GAP = re.compile(r"\S {2,}\S")


def read_manual(manual, pandoc):
    """The sysop's part of the manual as pandoc's Markdown reader sees it,
    apart from the page layout under test: its headings (level, text), its
    code blocks (lists of lines) and its words in order, as the page must
    show them (level-2 headings in upper case, a link's address after it in
    parentheses); and the headings of the part for developers."""
    ast = json.loads(subprocess.run([pandoc, "--from", MANUAL_FORMAT, "--to", "json"], input=manual,
                                    capture_output=True, encoding="utf-8", check=True, timeout=60).stdout)
    headings, code, text = [], [], []

    def inline_text(node):
        out = []
        walk(node, out)
        return "".join(out)

    def walk(node, out):
        if isinstance(node, list):
            for item in node:
                walk(item, out)
            return
        if not isinstance(node, dict):
            return      # attributes, formats, numbers
        kind, c = node.get("t"), node.get("c")
        if kind == "Str":
            out.append(c)
        elif kind in ("Space", "SoftBreak", "LineBreak"):
            out.append(" ")
        elif kind in ("Code", "CodeBlock"):
            out.append(c[1])
            if kind == "CodeBlock":
                code.append(c[1].split("\n"))
        elif kind == "Link":
            label, target = inline_text(c[1]), c[2][0]
            out.append(label)
            if target and not target.startswith("#") and target not in (label, "mailto:" + label):
                out.append(" (" + target + ")")
        elif kind == "Header":
            title = inline_text(c[2])
            headings.append((c[0], title))
            out.append(title.upper() if c[0] == 2 else title)
        elif kind == "DefinitionList":
            for term, definitions in c:
                walk(term, out)
                out.append(" ")
                walk(definitions, out)
        elif kind == "Image":
            walk(c[1], out)
        elif kind not in ("RawInline", "RawBlock", "Math", "Note"):
            walk(c, out)
        if kind not in INLINE:
            out.append(" ")

    # The sysop's part: the blocks before the level-1 heading "For
    # developers"; the developer part's own headings come back apart.
    blocks = ast["blocks"]
    cuts = [n for n, b in enumerate(blocks)
            if b.get("t") == "Header" and b["c"][0] == 1 and inline_text(b["c"][2]) == DEVELOPERS]
    expect(len(cuts) == 1, "the manual has %d level-1 headings %r, one wanted: it ends the sysop's "
           "part that KAVREL.DOC carries" % (len(cuts), DEVELOPERS))
    cut = cuts[0] if cuts else len(blocks)
    walk(blocks[cut:], [])
    developer_headings = headings[:]
    del headings[:], code[:]
    walk(blocks[:cut], text)
    return headings, code, "".join(text), developer_headings


def words(text):
    """TEXT's words with their double quotes dropped (the page quotes inline
    code with a blank in it), leaving out those without a letter or digit
    (bullets, dashes, table rules)."""
    return [w for w in (w.replace('"', "") for w in text.split()) if re.search(r"[A-Za-z0-9]", w)]


def code_lines(lines, block):
    """The indices of LINES that show the code BLOCK: all its lines, one
    after another, at one indent; or None."""
    block = [line.expandtabs(4).rstrip() for line in block]
    first = next((n for n, line in enumerate(block) if line), None)
    if first is None:
        return []
    for start in range(len(lines) - len(block) + 1):
        at = lines[start + first]
        indent = len(at) - len(block[first])
        if indent < 0 or at != " " * indent + block[first]:
            continue
        if all(lines[start + n] == (" " * indent + line if line else "") for n, line in enumerate(block)):
            return list(range(start, start + len(block)))
    return None


def table_lines(lines):
    """The indices of the page's table lines: a header line, its dashed rule,
    and the rows up to a blank line that no row (cells two blanks apart)
    follows."""
    found = set()
    for n, line in enumerate(lines):
        if n == 0 or not line.strip() or not TABLE_RULE.match(line):
            continue
        found.update((n - 1, n))
        n += 1
        while n < len(lines) and (lines[n] or (n + 1 < len(lines) and GAP.search(lines[n + 1]))):
            found.add(n)
            n += 1
    return found


def text_column(line):
    """Where the text of LINE starts, after its indent and a list mark."""
    m = re.match(r" *(?:(?:-|\d+[.)]) +)?", line)
    return m.end()


def check_fill(lines, skip):
    """Prose fills the page: wherever a paragraph goes on in the next line
    (at the column its text started), the next line's first word would
    not have fitted in the 79 columns. Table and code lines are skipped."""
    for n in range(len(lines) - 1):
        line, after = lines[n], lines[n + 1]
        if n in skip or n + 1 in skip or not line.strip() or not after.strip():
            continue
        column = text_column(line)
        if len(after) - len(after.lstrip()) != column or GAP.search(line[column:] + " " + after.strip()):
            continue
        words, first = after.split(), ""
        for word in words:      # quoted inline code may be kept on one line
            first = (first + " " + word).lstrip()
            if first.count('"') % 2 == 0:
                break
        expect(len(line) + 1 + len(first) > 79, "KAVREL.DOC line %d: %d columns, and %r from the next "
               "line would have fitted: %r" % (n + 1, len(line), first, line))


def check_batch_labels(block):
    """A batch file among the manual's code blocks (one that starts with
    @ECHO OFF): every label is reached by a GOTO, every GOTO finds its
    label."""
    if not block or block[0].strip().upper() != "@ECHO OFF":
        return
    labels = {line.strip()[1:].upper() for line in block if line.strip().startswith(":")}
    targets = {m.group(1).upper() for line in block
               for m in re.finditer(r"\bGOTO\s+:?(\w+)", line, re.IGNORECASE)}
    expect(labels - targets == set(), "KAVREL.DOC: a batch label no GOTO reaches: %s"
           % sorted(labels - targets))
    expect(targets - labels == set(), "KAVREL.DOC: a GOTO to no label: %s" % sorted(targets - labels))


def check_doc(data, manual, pandoc):
    lines = dos_lines(data, "KAVREL.DOC", 79)
    headings, code, text, developer_headings = read_manual(manual, pandoc)
    expect(words(" ".join(lines)) == words(text), "KAVREL.DOC: not the words of the sysop's part of "
           "the manual as it is now: " + first_difference(words(" ".join(lines)), words(text)))
    page = " ".join(lines).lower()
    shown_lines = set(line.strip().lower() for line in lines)
    for _, heading in developer_headings:
        expect(heading.lower() not in shown_lines,
               "KAVREL.DOC carries the developer section %r" % heading)
    for word in DEVELOPER_WORDS:
        expect(word not in page, "KAVREL.DOC speaks of %r, which is for developers" % word)
    expect(len(headings) >= 2, "KAVREL.DOC: the manual's headings were not found")
    stripped = [line.rstrip() for line in lines]
    for level, heading in headings:
        shown = heading.upper() if level == 2 else heading
        indent = {1: 0, 2: 0, 3: 2}.get(level, 4)
        pattern = " " * indent + "".join(re.escape(c) if c.isascii() else "[!-~]{1,3}" for c in shown)
        expect(any(re.fullmatch(pattern, line) for line in stripped),
               "KAVREL.DOC: level-%d heading missing, or not at column %d: %r" % (level, indent, shown))
    shown_code = set()
    for block in code:
        check_batch_labels(block)
        found = code_lines(stripped, block)
        expect(found is not None, "KAVREL.DOC: code block missing or not kept line by line: %r" % block)
        shown_code.update(found or [])
    for n, line in enumerate(lines):
        if n in shown_code:
            continue
        for mark in MARKS:
            expect(not mark.search(line), "KAVREL.DOC line %d: Markdown mark %s: %r"
                   % (n + 1, mark.pattern, line))
    check_fill(stripped, shown_code | table_lines(stripped))


def first_difference(got, wanted):
    n = next((n for n, (a, b) in enumerate(zip(got, wanted)) if a != b), min(len(got), len(wanted)))
    return "from word %d, page %r, manual %r" % (n, got[n:n + 6], wanted[n:n + 6])


def check_members(z, date, com):
    infos = z.infolist()
    expect([i.filename for i in infos] == NAMES, "members %s, expected %s"
           % ([i.filename for i in infos], NAMES))
    stamp = tuple(int(p) for p in date.split("-")) + (1, 0, 0)
    for info in infos:
        expect(DOS_NAME.match(info.filename), "not an upper-case 8.3 name: " + info.filename)
        expect(info.date_time == stamp, "%s dated %s, expected %s" % (info.filename, info.date_time, stamp))
        expect(info.create_system == 0, "%s not made on MS-DOS" % info.filename)
        expect(info.compress_type in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED),
               "%s: compression %d that PKUNZIP 2 cannot undo" % (info.filename, info.compress_type))
    expect(z.testzip() is None, "a member's CRC does not match")
    expect(z.read("KAVREL.COM") == com, "the packed KAVREL.COM is not the built one")


def check_title(com, version):
    title = ("\r\nKAVREL %s\r\nCompiled on" % version).encode("ascii")
    expect(title in com, "KAVREL.COM's usage screen is not titled KAVREL " + version)


def check_reproducible(zip_bytes, command, work, com):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    copy = os.path.join(work, "KAVREL.COM")
    shutil.copyfile(com, copy)
    os.utime(copy, (1000000000, 1000000000))
    moved = list(command)
    moved[moved.index("--com") + 1] = copy
    outs = []
    for name, cmd in (("first", command), ("second", moved)):
        out = os.path.join(work, name + ".ZIP")
        subprocess.run(cmd + ["--out", out], check=True, timeout=30)
        with open(out, "rb") as f:
            outs.append(f.read())
    expect(outs[0] == outs[1], "two packings of the same sources differ")
    expect(outs[0] == zip_bytes, "a new packing differs from the built KAVREL.ZIP")


def main():
    p = argparse.ArgumentParser()
    for option in ("--zip", "--com", "--manual", "--version", "--date", "--pandoc", "--work"):
        p.add_argument(option, required=True)
    p.add_argument("command", nargs="+")
    a = p.parse_args()
    with open(a.zip, "rb") as f:
        zip_bytes = f.read()
    with open(a.com, "rb") as f:
        com = f.read()
    with open(a.manual, encoding="utf-8") as f:
        manual = f.read()
    with zipfile.ZipFile(a.zip) as z:
        check_members(z, a.date, com)
        check_title(com, a.version)
        names = z.namelist()
        if "FILE_ID.DIZ" in names:
            check_diz(z.read("FILE_ID.DIZ"), a.version)
        if "KAVREL.DOC" in names:
            check_doc(z.read("KAVREL.DOC"), manual, a.pandoc)
    check_reproducible(zip_bytes, a.command, a.work, a.com)
    print("KAVREL.ZIP: %d bytes, %s" % (len(zip_bytes), ", ".join(
        "%s %d" % (i.filename, i.file_size) for i in zipfile.ZipFile(a.zip).infolist())))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
