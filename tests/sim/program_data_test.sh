#!/bin/sh
# Every variable of static storage in a program or in the layers it uses
# (the host objects compiled from driver/, serial/ and examples/) lives in
# the section program_data (PROGRAM_DATA, hw/platform.h), which the platform
# zeroes when a program starts, and is zero there: an initialiser would be
# lost in DOS's zeroed .bss.  A variable anywhere else would survive from
# one run to the next on the simulated PC, where every program shares one
# process.
#
#   program_data_test.sh OBJDUMP SOURCE_DIR COMPILE_COMMANDS
#
# COMPILE_COMMANDS is CMake's compile_commands.json: every host compile, so
# that a new program or source is checked without being named here.
objdump=$1 source_dir=$2 commands=$3

# "object source" for each compile of a source under the three folders
# (the object as the command's -o names it, relative to its directory).
objects=$(awk -v dirs="^$source_dir/(driver|serial|examples)/" '
    /"directory":/ { d = $0; sub(/.*"directory": "/, "", d); sub(/".*/, "", d) }
    /"command":/ { o = $0; sub(/.* -o /, "", o); sub(/ .*/, "", o) }
    /"file":/ {
        f = $0; sub(/.*"file": "/, "", f); sub(/".*/, "", f)
        if (f ~ dirs) print (o ~ /^\// ? o : d "/" o), f
    }' "$commands")

failures=0
checked=0
seen_layer=0
while read -r object source; do
    [ -n "$object" ] || continue
    if [ ! -f "$object" ]; then
        echo "FAIL $source: not built ($object)"; failures=$((failures + 1)); continue
    fi
    # An object for link-time optimisation (the kavrel-sim that users run)
    # holds no code yet; the same source's compile for its library is read.
    if "$objdump" -t "$object" | grep -q '__gnu_lto_slim'; then continue; fi
    checked=$((checked + 1))
    # objdump -t: "VALUE FLAGS SECTION<tab>SIZE NAME"; objects have flag O.
    # Writable data is .data*, .bss*, thread-local and common, except what
    # is read-only once relocated (.data.rel.ro*); AddressSanitizer's own
    # one-byte ODR indicators are not the program's.
    outside=$("$objdump" -t "$object" | awk -F '\t' '
        {
            n = split($1, left, " "); section = left[n]
            split($2, right, " "); name = right[2]
            if (left[n - 1] != "O" && left[n - 2] != "O") next
            if (name ~ /^__odr_asan/) next
            if (section ~ /^\.(data|bss|tdata|tbss)/ && section !~ /^\.data\.rel\.ro/ ||
                section == "*COM*")
                print "  " name " in " section
        }')
    if [ -n "$outside" ]; then
        echo "FAIL $source: static data outside program_data (declare it PROGRAM_DATA):"
        echo "$outside"; failures=$((failures + 1))
    fi
    if "$objdump" -t "$object" | grep -q 'program_data.*[[:space:]]serial_state$'; then
        seen_layer=1
    fi
    # Contents: all zero, and nothing to relocate (a pointer's initialiser
    # reads as zero in an object file, with a relocation for it).
    nonzero=$("$objdump" -s -j program_data "$object" 2>/dev/null |
              awk '/^ [0-9a-f]+ / { for (i = 2; i <= 5; i++) if ($i ~ /[1-9a-f]/) { print; exit } }')
    relocated=$("$objdump" -r -j program_data "$object" 2>/dev/null | grep -c '^[0-9a-f]')
    if [ -n "$nonzero" ] || [ "$relocated" -ne 0 ]; then
        echo "FAIL $source: a PROGRAM_DATA variable has an initialiser: $nonzero"
        failures=$((failures + 1))
    fi
done <<EOF_OBJECTS
$objects
EOF_OBJECTS

if [ "$checked" -eq 0 ] || [ "$seen_layer" -eq 0 ]; then
    echo "FAIL: the layer's objects were not among those checked ($checked objects)"
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] && echo "ok: $checked objects, their static data all in program_data"
exit $((failures != 0))
