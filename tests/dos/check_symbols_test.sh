#!/bin/sh
# The unresolved-symbol check must stop the link of an object with a
# reference nothing defines (weak ones above all, which ld lets through as
# address 0) and must accept symbols that only the linker script defines.
#
#   check_symbols_test.sh CHECKER NM LINKER_SCRIPT WORK_DIR CXX CXX_FLAGS...
checker=$1 nm=$2 script=$3 work=$4
shift 4
cases_dir=$(dirname "$0")
mkdir -p "$work"

failures=0
# source               symbol the check must name ("-": the check passes)
while read -r source symbol; do
    object=$work/$source.o
    if ! "$@" -c "$cases_dir/$source" -o "$object"; then
        echo "FAIL $source: does not compile"; failures=$((failures + 1)); continue
    fi
    output=$(sh "$checker" "$nm" "$script" "$object" 2>&1)
    status=$?
    if [ "$symbol" = "-" ]; then
        if [ $status -eq 0 ]; then echo "ok   $source: accepted"
        else echo "FAIL $source: rejected: $output"; failures=$((failures + 1)); fi
    elif [ $status -eq 0 ]; then
        echo "FAIL $source: accepted, but $symbol is defined nowhere"; failures=$((failures + 1))
    elif ! printf '%s\n' "$output" | grep -q "unresolved symbol $symbol\b"; then
        echo "FAIL $source: rejected without naming $symbol: $output"; failures=$((failures + 1))
    else
        echo "ok   $source: rejected, names $symbol"
    fi
done <<CASES
pure_virtual.cpp     __cxa_pure_virtual
weak_reference.cpp   _Z13optional_hookv
strong_reference.cpp _Z15defined_nowherev
script_symbol.cpp    -
CASES
exit $((failures != 0))
