#!/usr/bin/python3
"""The manual page as DOS text: pandoc with dist/dos_page.lua, then
make_dist.dos_text's line ends and checks.

    dos_page_test.py DIST_DIR PANDOC

One page that uses every construct the page knows, against the text it
must give; prose filled to column 79 wherever it starts; and the rules that
must hold whatever the page says: lines of at most 79 characters, ASCII,
CR LF (a page that cannot keep them is refused, not cut); and the cut of
the manual before its part for developers (make_dist.user_part).
"""

import re
import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "dist")
PANDOC = sys.argv.pop(1) if len(sys.argv) > 1 else "pandoc"
import make_dist  # noqa: E402

WIDTH = 79

PAGE = '''Title of the page
=================

Intro with **bold**, *emphasis*, _under_, __strong__, ***both***, ~~gone~~,
snake_case_name and 2 * 3 * 4 stay, a [link](http://example.com/a_b "T"), a
[same](same), an [anchor](#exit-code), a [reference][ref], an image
![a picture](p.png), <http://auto.example/x_y>, \\*escaped\\*, `` a `tick` ``,
`KAVREL 1 ` and `AT`, &amp; &lt;tag&gt; &copy; &nbsp;x \u2014 \u201cquoted\u201d caf\u00e9\u2026  
after a hard break<br>and an HTML break.

[ref]: http://ref.example/

<!-- a comment
over two lines -->

## Second level with `code`

### Third level

#### Fourth level

1. first
2. second, with a lazy
continuation line
   - nested bullet
   - another

* loose one

* loose two

  with a second paragraph

`term`
: its meaning, long enough to be wrapped when it comes to the edge of the line width here

  a second paragraph of the meaning

`a term`
: `a definition`

| left | centre | right |
|:-----|:------:|------:|
| a \\| pipe | `x\\|y` | 1 |
| `b c` | ccc | 22 |

> quoted text
> on two lines

~~~
fenced ~~~ with # and `marks`
~~~

    indented code
\ttab

---

9) ninth
10) tenth
'''

EXPECTED = '''Title of the page

    Intro with bold, emphasis, under, strong, both, gone, snake_case_name and
    2 * 3 * 4 stay, a link (http://example.com/a_b), a same, an anchor, a
    reference (http://ref.example/), an image a picture,
    http://auto.example/x_y, *escaped*, "a `tick`", "KAVREL 1 " and AT, & <tag>
    (c)  x -- "quoted" cafe...
    after a hard break
    and an HTML break.

SECOND LEVEL WITH CODE

  Third level

    Fourth level

    1. first
    2. second, with a lazy continuation line
       - nested bullet
       - another

    - loose one

    - loose two

      with a second paragraph

    term
        its meaning, long enough to be wrapped when it comes to the edge of the
        line width here

        a second paragraph of the meaning

    a term
        a definition

    left      centre  right
    --------  ------  -----
    a | pipe   x|y        1
    b c        ccc       22

        quoted text on two lines

        fenced ~~~ with # and `marks`

        indented code
        tab

    9)  ninth
    10) tenth
'''


def dos(markdown):
    return make_dist.dos_text(markdown, PANDOC)


def lines_of(markdown):
    return dos(markdown).decode("ascii").split("\r\n")[:-1]


class WholePage(unittest.TestCase):
    def test_every_construct(self):
        self.maxDiff = None
        self.assertEqual(lines_of(PAGE), EXPECTED.rstrip("\n").split("\n"))

    def test_dos_line_ends(self):
        data = dos(PAGE)
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        self.assertNotIn(b"\r", data.replace(b"\r\n", b""))
        self.assertTrue(data.endswith(b"\r\n") and not data.endswith(b"\r\n\r\n"))
        self.assertTrue(data.isascii())

    def test_the_same_page_gives_the_same_bytes(self):
        self.assertEqual(dos(PAGE), dos(PAGE))


# Words of many lengths, every other one a single letter, so that a line
# that stops even one column short of the width shows.
WORDS = " ".join("w%d%s a" % (n, "x" * (n * 7 % 9)) for n in range(60))


class Fill(unittest.TestCase):
    """Prose fills to column 79 from wherever it starts: a line ends only
    where the next word would not fit, and continuation lines keep the
    column of the text."""

    CASES = [   # (what, Markdown, column of the text)
        ("body", WORDS, 4),
        ("bullet", "- " + WORDS, 6),
        ("nested bullet", "- a\n\n  - " + WORDS, 8),
        ("numbered", "1. one\n2. two\n3. three\n4. four\n5. five\n6. six\n7. seven\n8. eight\n"
                     "9. nine\n10. " + WORDS, 8),
        ("definition", "term\n: " + WORDS, 8),
        ("second definition paragraph", "term\n: first\n\n  " + WORDS, 8),
        ("quote", "> " + WORDS, 8),
        ("table cell", "| a | b |\n|---|---|\n| key | %s |" % WORDS, 9),
    ]

    def test_prose_fills_the_line(self):
        for what, markdown, column in self.CASES:
            with self.subTest(what):
                lines = [line for line in lines_of(markdown) if re.search(r"\bw\d+x*\b", line)]
                self.assertGreater(len(lines), 5)
                self.assertEqual(" ".join(lines).split()[-120:], WORDS.split())
                for line, after in zip(lines, lines[1:]):
                    self.assertLessEqual(len(line), WIDTH, line)
                    self.assertEqual(len(after) - len(after.lstrip()), column, after)
                    self.assertGreater(len(line) + 1 + len(after.split()[0]), WIDTH,
                                       "%r ends before %r would fill it" % (line, after.split()[0]))


class Width(unittest.TestCase):
    """Nothing the page says makes a line longer than 79 characters: what
    does not fit is refused with the line, not cut or let through."""

    def assertFits(self, lines):
        for line in lines:
            self.assertLessEqual(len(line), WIDTH, line)
            self.assertTrue(line.isascii(), line)

    def test_what_cannot_fit_is_refused(self):
        for what, markdown in [
                ("a word longer than the line", "See <http://example.com/%s> now." % ("x" * 120)),
                ("a code line too long at its indent", "```\n%s\n```\n" % ("d" * 72)),
                ("a code line too long in a list item", "- item\n\n  ```\n  %s\n  ```\n" % ("e" * 70))]:
            with self.subTest(what), self.assertRaisesRegex(ValueError, r"line \d+ .*not 79 columns"):
                dos(markdown)

    def test_a_code_line_that_fits_is_kept_whole(self):
        self.assertEqual(lines_of("```\n%s\n```\n" % ("d" * 71)), ["        " + "d" * 71])

    def test_a_wide_table_wraps_its_cells(self):
        row = "| %s | %s |" % ("word " * 12, "other " * 14)
        lines = lines_of("| a | b |\n|---|---|\n" + row + "\n" + row + "\n")
        self.assertFits(lines)
        self.assertGreater(len(lines), 6)
        self.assertEqual(" ".join(lines).split().count("word"), 24)
        self.assertEqual(" ".join(lines).split().count("other"), 28)
        self.assertIn("", lines[2:], "no blank line between rows of several lines")

    def test_deep_nesting_keeps_within_the_width(self):
        text = "".join("  " * level + "- level %d %s\n" % (level, "text " * 20) for level in range(12))
        lines = lines_of(text)
        self.assertFits(lines)
        self.assertEqual(" ".join(lines).split().count("text"), 240)


class Inline(unittest.TestCase):
    def test_cases(self):
        for markdown, expected in [
                ("rx_head and rx_tail, _but this_", ["    rx_head and rx_tail, but this"]),
                ("`**x**` and `[a](b)`", ["    **x** and [a](b)"]),
                ("na\u00efve \u2013 5\u00d73 \u2264 4", ["    naive - 5x3 <= 4"]),
                # Inline code with a blank is quoted unless it is the whole
                # paragraph; up to 24 characters with its quotes it stays on
                # one line.
                ("`KAVREL 1 38400`", ["    KAVREL 1 38400"]),
                ("x " * 33 + "`KAVREL 1 38400 8`", ["    " + "x " * 32 + "x", '    "KAVREL 1 38400 8"']),
                ("x " * 33 + "`Requires DOS 2.10 or later`",
                 ["    " + "x " * 33 + '"Requires', '    DOS 2.10 or later"']),
        ]:
            with self.subTest(markdown):
                self.assertEqual(lines_of(markdown), expected)

    def test_a_character_without_an_ascii_spelling_is_refused(self):
        with self.assertRaisesRegex(ValueError, "U\\+03A9"):
            dos("Ohm: \u03a9")


class UserPart(unittest.TestCase):
    """KAVREL.DOC is the sysop's part of the manual: what comes before its
    one line "# For developers"."""

    def test_cut_at_the_developer_heading(self):
        cases = [
            ("# T\n\nuse\n\n# For developers\n\nbuild\n", "# T\n\nuse\n"),
            # In fenced code the line is code, not the heading.
            ("# T\n\n```\n# For developers\n```\n\n# For developers\nx\n",
             "# T\n\n```\n# For developers\n```\n"),
            ("# T\n\n~~~ sh\n# For developers\n~~~\nuse\n# For developers\n",
             "# T\n\n~~~ sh\n# For developers\n~~~\nuse\n"),
        ]
        for manual, part in cases:
            with self.subTest(manual=manual):
                self.assertEqual(make_dist.user_part(manual), part)

    def test_refused_without_one_developer_heading(self):
        for manual in ("# T\n\nuse\n", "# T\n# For developers\na\n# For developers\n",
                       "# T\n## For developers\n", "# T\n```\n# For developers\n```\n"):
            with self.subTest(manual=manual):
                with self.assertRaises(ValueError):
                    make_dist.user_part(manual)


if __name__ == "__main__":
    unittest.main()
