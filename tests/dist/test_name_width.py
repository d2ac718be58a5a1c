#!/usr/bin/python3
"""Every ctest name fits the result lines that ./run-tests prints.

    test_name_width.py CTEST BUILD_DIR

Lists the tests of BUILD_DIR as they are now (`ctest -N`, so tests added
anywhere are seen) and fails for each name longer than 72 characters or
making a result line wider than 120 columns. ctest pads every result line
to the longest name, so one long name widens them all:

    161/172 Test #170: NAME ...   Passed    0.04 sec

is "N/N Test #N: " with the count's digits, the name, at least " ..." of
padding, the status ("   Passed" or "***Failed"; longer ones such as
"***Timeout" are rare) and the time in twelve columns ("    0.04 sec").
"""

import re
import subprocess
import sys

MAX_NAME = 72
MAX_LINE = 120
STATUS = len("   Passed")
TIME = len("    0.04 sec")


def result_line_width(name, count):
    digits = len(str(count))
    prefix = 2 * digits + 1 + len(" Test #") + digits + len(": ")
    return prefix + len(name) + len(" ...") + STATUS + TIME


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "-N"], capture_output=True, text=True,
                             timeout=50, check=True).stdout
    names = re.findall(r"^\s*Test\s+#\d+: (.*?)\s*$", listing, re.M)
    if not names:
        print("no tests listed:\n" + listing)
        return 1
    faults = []
    for name in names:
        width = result_line_width(name, len(names))
        if len(name) > MAX_NAME or width > MAX_LINE:
            faults.append("%3d characters, result line %3d columns: %s" % (len(name), width, name))
    longest = max(names, key=len)
    print("%d tests; longest name %d characters (%s), result line %d columns"
          % (len(names), len(longest), longest, result_line_width(longest, len(names))))
    for fault in faults:
        print("too long: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
