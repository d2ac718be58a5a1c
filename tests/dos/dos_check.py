"""What the Python checks of the DOS binaries share: their Failure, the
symbol table of a program's ELF file (from nm), and the outcome of a check
as its exit code.

Standard library only.
"""

import subprocess


class Failure(Exception):
    pass


def symbols(nm, elf, required=()):
    """{name: address} of the ELF file's symbols; a Failure when one of
    `required` is missing."""
    out = subprocess.run([nm, elf], check=True, stdout=subprocess.PIPE, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    for name in required:
        if name not in table:
            raise Failure("%s has no symbol %s" % (elf, name))
    return table


def outcome(check, *args):
    """Runs check(*args): 0 when it passes, 1 with the failure printed when
    it raises Failure."""
    try:
        check(*args)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0
