"""Makes the release archive KAVREL.ZIP.

    make_dist.py --version V --date YYYY-MM-DD --com KAVREL.COM
                 --manual docs/KAVREL.md --diz FILE_ID.DIZ.in --out KAVREL.ZIP
                 [--pandoc PANDOC]

The archive holds, in this order:
  KAVREL.COM   the program, as built;
  KAVREL.DOC   the manual page as DOS text: its sysop's part, everything
               before the heading "# For developers" (user_part()); pandoc
               reads that Markdown and lays the page out with the Lua filter
               beside this script (dos_page.lua), and dos_text() ends every
               line with CR LF, checking that each is ASCII and fits the
               page;
  FILE_ID.DIZ  the archive's description for BBS file lists, from the
               template with @VERSION@ filled in: at most 10 lines of at
               most 45 characters.
Every member is dated DATE at 01:00 and marked as made on MS-DOS with the
archive attribute, and the members are deflated at one fixed level, so the
same sources give the same archive byte for byte, whatever the files' own
times. The archive is written aside and renamed into place, so a failed
run leaves no half archive. Standard library and Debian's pandoc only.
"""

import argparse
import os
import re
import subprocess
import sys
import zipfile

DIZ_LINES, DIZ_WIDTH = 10, 45
DOS_NAME = re.compile(r"^[A-Z0-9_$~!#%&'(){}@^-]{1,8}(\.[A-Z0-9_$~!#%&'(){}@^-]{1,3})?$")
ARCHIVE_ATTRIBUTE = 0x20
MSDOS = 0

# The manual's Markdown: CommonMark with pandoc's definition lists and pipe
# tables, quotes as typed (no typographic ones to spell back).
MANUAL_FORMAT = "commonmark_x-smart"
PAGE_WIDTH = 79
FILTER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dos_page.lua")


# The heading that starts the manual's part for developers (building, the
# simulator, DOSBox, the tests), which KAVREL.DOC leaves out.
DEVELOPER_HEADING = "# For developers"


def user_part(markdown):
    """The sysop's part of the manual MARKDOWN: the lines before its one
    line DEVELOPER_HEADING (outside fenced code)."""
    lines = markdown.split("\n")
    fence = None
    cuts = []
    for number, line in enumerate(lines):
        stripped = line.lstrip(" ")
        if fence is None and stripped[:3] in ("```", "~~~"):
            fence = stripped[:3]
        elif fence is not None and stripped.startswith(fence):
            fence = None
        elif fence is None and line.rstrip() == DEVELOPER_HEADING:
            cuts.append(number)
    if len(cuts) != 1:
        raise ValueError("the manual page needs one line %r to end the sysop's part, found %d"
                         % (DEVELOPER_HEADING, len(cuts)))
    return "\n".join(lines[:cuts[0]]).rstrip("\n") + "\n"


def dos_text(markdown, pandoc="pandoc"):
    """The DOS text of the Markdown page MARKDOWN (a str), as bytes."""
    run = subprocess.run([pandoc, "--from", MANUAL_FORMAT, "--to", "plain", "--columns=%d" % PAGE_WIDTH,
                          "--lua-filter", FILTER, "--fail-if-warnings"],
                         input=markdown.encode("utf-8"), capture_output=True, timeout=60)
    if run.returncode != 0:
        raise ValueError("pandoc failed on the manual page:\n" + run.stderr.decode("utf-8", "replace"))
    lines = run.stdout.decode("utf-8").rstrip("\n").split("\n")
    for number, line in enumerate(lines, 1):
        if len(line) > PAGE_WIDTH or not line.isascii() or re.search(r"[\x00-\x1f\x7f]", line):
            raise ValueError("line %d of the manual page is not %d columns of ASCII: %r"
                             % (number, PAGE_WIDTH, line))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def file_id(template, version):
    text = template.replace("\r\n", "\n").replace("@VERSION@", version)
    lines = text.rstrip("\n").split("\n")
    if len(lines) > DIZ_LINES:
        raise ValueError("FILE_ID.DIZ has %d lines, at most %d" % (len(lines), DIZ_LINES))
    for line in lines:
        if len(line) > DIZ_WIDTH or not line.isascii() or "@" in line:
            raise ValueError("FILE_ID.DIZ line breaks the rules: %r" % line)
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def members(args):
    with open(args.com, "rb") as f:
        com = f.read()
    with open(args.manual, encoding="utf-8") as f:
        doc = dos_text(user_part(f.read()), args.pandoc)
    with open(args.diz, encoding="ascii") as f:
        diz = file_id(f.read(), args.version)
    return [("KAVREL.COM", com), ("KAVREL.DOC", doc), ("FILE_ID.DIZ", diz)]


def write_zip(path, files, date):
    stamp = tuple(int(part) for part in date.split("-")) + (1, 0, 0)
    tmp = path + ".tmp"
    with zipfile.ZipFile(tmp, "w") as z:
        for name, data in files:
            if not DOS_NAME.match(name):
                raise ValueError("not an upper-case 8.3 name: " + name)
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = MSDOS
            info.external_attr = ARCHIVE_ATTRIBUTE
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(tmp, path)


def main():
    p = argparse.ArgumentParser(description="Makes KAVREL.ZIP.")
    p.add_argument("--version", required=True)
    p.add_argument("--date", required=True, help="YYYY-MM-DD, the date of every member")
    p.add_argument("--com", required=True)
    p.add_argument("--manual", required=True)
    p.add_argument("--diz", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--pandoc", default="pandoc", help="the pandoc to run (from PATH by default)")
    args = p.parse_args()
    if not re.match(r"^(19[89]\d|20\d\d)-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])$", args.date):
        p.error("--date must be YYYY-MM-DD, 1980 or later")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    write_zip(args.out, members(args), args.date)
    return 0


if __name__ == "__main__":
    sys.exit(main())
