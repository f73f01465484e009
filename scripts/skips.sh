#!/usr/bin/env bash
# Prints why each skipped test of the last CTest run was skipped: CTest names them but
# keeps their output to itself.
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '/: Skipped$/ { getline reason; why = reason; next }
     /^\[  SKIPPED \] / && why != "" { name = $4; print "skipped: " name ": " why; why = "" }' "$log"
