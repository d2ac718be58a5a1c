#!/usr/bin/python3
"""The manual page converter (dist/md_to_dos.py): Markdown to DOS text.

    md_to_dos_test.py DIST_DIR

One page that uses every construct the converter knows, against the text
it must give; and the rules that must hold whatever the page says: lines
of at most 79 characters, ASCII, CR LF.
"""

import sys
import unittest

sys.path.insert(0, sys.argv.pop(1) if len(sys.argv) > 1 else "dist")
import md_to_dos  # noqa: E402

PAGE = '''Title of the page
=================

Intro with **bold**, *emphasis*, _under_, __strong__, ***both***, ~~gone~~,
snake_case_name and 2 * 3 * 4 stay, a [link](http://example.com/a_b "T"), a
[same](same), an [anchor](#exit-code), a [reference][ref], an image
![a picture](p.png), <http://auto.example/x_y>, \\*escaped\\*, `` a `tick` ``,
`KAVREL 1 ` and `AT`, &amp; &lt;tag&gt; &copy; &nbsp;x — “quoted” café…  
after a hard break<br>and an HTML break.

[ref]: http://ref.example/

<!-- a comment
over two lines -->

## Second level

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

term
: its meaning, long enough to be wrapped when it comes to the edge of the line width here

  a second paragraph of the meaning

| left | centre | right |
|:-----|:------:|------:|
| a \\| pipe | `x|y` | 1 |
| b | ccc | 22 |

> quoted text
> on two lines

~~~
fenced ~~~ with # and `marks`
~~~

    indented code
\ttab

```
0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890
```

---
'''

EXPECTED = '''Title of the page

    Intro with bold, emphasis, under, strong, both, gone, snake_case_name
    and 2 * 3 * 4 stay, a link (http://example.com/a_b), a same, an anchor,
    a reference (http://ref.example/), an image a picture,
    http://auto.example/x_y, *escaped*, "a `tick`", "KAVREL 1 " and AT, &
    <tag> (c)  x -- "quoted" cafe...
    after a hard break
    and an HTML break.

SECOND LEVEL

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
        its meaning, long enough to be wrapped when it comes to the
        edge of the line width here

        a second paragraph of the meaning

    left      centre  right
    --------  ------  -----
    a | pipe   x|y        1
    b          ccc       22

        quoted text on two lines

        fenced ~~~ with # and `marks`

        indented code
        tab

0123456789012345678901234567890123456789012345678901234567890123456789012345678
901234567890
'''


class WholePage(unittest.TestCase):
    def test_every_construct(self):
        self.maxDiff = None
        self.assertEqual(md_to_dos.convert(PAGE).split("\n"), EXPECTED.split("\n"))

    def test_dos_line_ends(self):
        data = md_to_dos.to_dos(md_to_dos.convert(PAGE))
        self.assertNotIn(b"\n", data.replace(b"\r\n", b""))
        self.assertTrue(data.endswith(b"\r\n"))
        self.assertTrue(data.isascii())


def lines_of(markdown):
    return md_to_dos.convert(markdown).rstrip("\n").split("\n")


class Width(unittest.TestCase):
    """Nothing the page says makes a line longer than 79 characters."""

    def assertFits(self, lines):
        for line in lines:
            self.assertLessEqual(len(line), 79, line)
            self.assertTrue(line.isascii(), line)

    def test_a_word_longer_than_the_line_is_broken(self):
        url = "http://example.com/" + "x" * 120
        lines = lines_of("See <%s> now." % url)
        self.assertFits(lines)
        self.assertEqual("".join(lines).replace(" ", ""), "See" + url + "now.")

    def test_a_long_code_line_moves_left_before_it_is_broken(self):
        fits = "c" * 75
        lines = lines_of("- item\n\n      %s\n" % fits)
        self.assertEqual(lines[-1], "    " + fits)
        lines = lines_of("```\n%s\n```\n" % ("d" * 100))
        self.assertEqual(lines, ["d" * 79, "d" * 21])

    def test_a_wide_table_wraps_its_cells(self):
        row = "| %s | %s |" % ("word " * 12, "other " * 14)
        lines = lines_of("| a | b |\n|---|---|\n" + row + "\n" + row + "\n")
        self.assertFits(lines)
        self.assertGreater(len(lines), 6)
        self.assertEqual(" ".join(lines).split().count("word"), 24)
        self.assertEqual(" ".join(lines).split().count("other"), 28)

    def test_deep_nesting_keeps_within_the_width(self):
        text = "".join("  " * level + "- level %d %s\n" % (level, "text " * 20) for level in range(12))
        self.assertFits(lines_of(text))


class Inline(unittest.TestCase):
    def test_underscores_inside_words_are_not_emphasis(self):
        self.assertEqual(lines_of("rx_head and rx_tail, _but this_"), ["    rx_head and rx_tail, but this"])

    def test_marks_inside_code_stay(self):
        self.assertEqual(lines_of("`**x**` and `[a](b)`"), ["    **x** and [a](b)"])

    def test_non_ascii_is_spelt_in_ascii(self):
        self.assertEqual(lines_of("na\u00efve \u2013 5\u00d73 \u2264 \u03a9"), ["    naive - 5x3 <= ?"])


if __name__ == "__main__":
    unittest.main()
