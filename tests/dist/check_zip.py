#!/usr/bin/python3
"""Checks the release archive KAVREL.ZIP.

    check_zip.py --zip KAVREL.ZIP --com KAVREL.COM --manual KAVREL.md
                 --version V --date YYYY-MM-DD --converter DIR --work DIR
                 -- MAKE_DIST_COMMAND...

- the members are KAVREL.COM, KAVREL.DOC and FILE_ID.DIZ, upper-case 8.3
  names, all dated DATE 01:00, made on MS-DOS;
- the packed KAVREL.COM is the built one, byte for byte, and its usage
  screen's title line is "KAVREL V", the release's version;
- FILE_ID.DIZ: ASCII, CR LF, at most 10 lines of at most 45 characters,
  with the name and version, the 386 and DOS 2.10;
- KAVREL.DOC: ASCII, CR LF, lines of at most 79 characters, no control
  characters, no Markdown marks outside the manual's code blocks, every
  heading and every code line of the manual in it, and made from the
  manual as it is now;
- the packing command, run twice more (the second time on a copy of the
  program with another file time), gives the same bytes as the archive.
"""

import argparse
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


def check_doc(data, manual):
    import md_to_dos
    lines = dos_lines(data, "KAVREL.DOC", 79)
    expect(data == md_to_dos.to_dos(md_to_dos.convert(manual)),
           "KAVREL.DOC: not the conversion of the manual as it is now")
    parser = md_to_dos.Parser()
    blocks = parser.parse(manual.expandtabs(4).split("\n"))
    code, headings = set(), []
    inline = md_to_dos.Inline(parser.references)
    for block in md_to_dos.walk(blocks):
        if block[0] == "code":
            code.update(md_to_dos.ascii_text(line.expandtabs(4)).strip() for line in block[1])
        elif block[0] == "heading":
            headings.append(inline.convert(block[2]).replace(md_to_dos.BREAK, " "))
    stripped = [line.strip() for line in lines]
    expect(len(headings) >= 2, "KAVREL.DOC: the manual's headings were not found")
    for heading in headings:
        expect(heading.strip() in stripped or heading.strip().upper() in stripped,
               "KAVREL.DOC: heading missing: %r" % heading)
    for line in code:
        expect(not line or any(line in s for s in stripped), "KAVREL.DOC: code line missing: %r" % line)
    for n, line in enumerate(lines, 1):
        if line.strip() in code:
            continue
        for mark in MARKS:
            expect(not mark.search(line), "KAVREL.DOC line %d: Markdown mark %s: %r"
                   % (n, mark.pattern, line))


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
    for option in ("--zip", "--com", "--manual", "--version", "--date", "--converter", "--work"):
        p.add_argument(option, required=True)
    p.add_argument("command", nargs="+")
    a = p.parse_args()
    sys.path.insert(0, a.converter)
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
            check_doc(z.read("KAVREL.DOC"), manual)
    check_reproducible(zip_bytes, a.command, a.work, a.com)
    print("KAVREL.ZIP: %d bytes, %s" % (len(zip_bytes), ", ".join(
        "%s %d" % (i.filename, i.file_size) for i in zipfile.ZipFile(a.zip).infolist())))
    for fault in faults:
        print("FAULT: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
