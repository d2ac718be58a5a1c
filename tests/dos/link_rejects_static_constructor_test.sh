#!/bin/sh
# A DOS program with a static constructor must fail to link, with a message
# that says why: the start-up runs no constructors, and --gc-sections would
# otherwise drop the unreferenced constructor table without a word.
#
#   link_rejects_static_constructor_test.sh WORK_DIR CXX FLAGS... -- LINK_FLAGS...
work=$1
shift
mkdir -p "$work"
source=$(dirname "$0")/static_constructor.cpp
compile=""
while [ "$1" != "--" ]; do compile="$compile $1"; shift; done
shift
# shellcheck disable=SC2086
$compile -c "$source" -o "$work/static_constructor.o" || { echo "FAIL: does not compile"; exit 1; }
# shellcheck disable=SC2086
if output=$($compile "$@" -o "$work/static_constructor.elf" "$work/static_constructor.o" 2>&1); then
    echo "FAIL: linked a program whose static constructor would never run"
    exit 1
fi
if ! printf '%s\n' "$output" | grep -q "needs a constructor"; then
    echo "FAIL: the link failed for another reason: $output"
    exit 1
fi
echo "ok: $output"
