#!/bin/sh
# Each part of the tree sees only the folders below it: with the include
# directories its target really has, a header it may use must be found, and
# one above it (or beside it) must not be.
#
#   include_view_test.sh CXX -- PART DIRS [+HEADER | -HEADER]... [-- PART DIRS ...]
#
# DIRS: the part's include directories, separated by ':'.  +HEADER must
# preprocess, -HEADER must fail with "No such file".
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
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        header=${1#?}
        # shellcheck disable=SC2086
        output=$(printf '#include "%s"\n' "$header" | "$cxx" -E -x c++ $flags -o /dev/null - 2>&1)
        status=$?
        case $1 in
        +*) if [ $status -eq 0 ]; then echo "ok   $part sees $header"
            else echo "FAIL $part cannot include $header: $output"; failures=$((failures + 1)); fi ;;
        -*) if [ $status -eq 0 ]; then
                echo "FAIL $part can include $header, which lies above it"; failures=$((failures + 1))
            elif printf '%s\n' "$output" | grep -q "No such file"; then
                echo "ok   $part does not see $header"
            else
                echo "FAIL $part: $header fails for another reason: $output"; failures=$((failures + 1))
            fi ;;
        esac
        shift
    done
done
[ $failures -eq 0 ]
