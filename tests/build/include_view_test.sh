#!/bin/sh
# Each part of the tree sees only the folders below it: with the include
# directories its target really has, a header it may use must be found (and
# preprocess), and one above it (or beside it) must not be found.
#
#   include_view_test.sh CXX -- PART DIRS [+HEADER | -HEADER]... [-- PART DIRS ...]
#
# DIRS: the part's include directories, separated by ':'.  One compiler run
# per part: __has_include looks a header up exactly as #include does.
cxx=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
while [ $# -gt 0 ]; do
    [ "$1" = "--" ] && shift
    part=$1 dirs=$2
    shift 2
    flags=$(printf '%s' "$dirs" | tr ':' '\n' | sed -n 's/^./-I&/p' | tr '\n' ' ')
    : >part.cpp
    checked=""
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        header=${1#?}
        case $1 in
        +*) printf '#if !__has_include("%s")\n#error "%s cannot include %s"\n#endif\n#include "%s"\n' \
                "$header" "$part" "$header" "$header" >>part.cpp
            checked="$checked, sees $header" ;;
        -*) printf '#if __has_include("%s")\n#error "%s can include %s, which lies above it"\n#endif\n' \
                "$header" "$part" "$header" >>part.cpp
            checked="$checked, not $header" ;;
        esac
        shift
    done
    # shellcheck disable=SC2086
    if output=$("$cxx" -E $flags -o /dev/null part.cpp 2>&1); then
        echo "ok   $part${checked}"
    else
        echo "FAIL $part: $output"
        failures=$((failures + 1))
    fi
done
[ $failures -eq 0 ]
