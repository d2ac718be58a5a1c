#!/bin/sh
# Fails when an object refers to a symbol that no object defines and the
# linker script does not define either.
#
#   check_symbols.sh NM LINKER_SCRIPT OBJECT...
#
# The link alone does not catch everything: ld resolves an undefined weak
# reference (such as __cxa_pure_virtual, or an inline function's helper the
# compiler marked weak) to address 0 without a word, and the program would
# jump there.  So every undefined reference, weak or not, must be met by a
# global definition in one of the objects.
set -e
nm=$1
script=$2
shift 2

# Symbols the linker script assigns ("name = expression;").
script_symbols=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*=[^=].*/\1/p' "$script")

"$nm" -A -g "$@" | SCRIPT_SYMBOLS=$script_symbols awk '
    BEGIN { n = split(ENVIRON["SCRIPT_SYMBOLS"], s); for (i = 1; i <= n; i++) defined[s[i]] = 1 }
    # Lines are "file:value type name"; undefined ones have no value.
    {
        type = $(NF - 1); name = $NF
        file = $1; sub(/:.*/, "", file)
        if (type == "U" || type == "w" || type == "v") {
            kind = (type == "U") ? "" : " (weak)"
            wanted[name] = wanted[name] "  " file kind "\n"
        } else {
            defined[name] = 1
        }
    }
    END {
        bad = 0
        for (name in wanted) {
            if (!(name in defined)) {
                printf "unresolved symbol %s, referred to by:\n%s", name, wanted[name]
                bad = 1
            }
        }
        exit bad
    }' >&2
