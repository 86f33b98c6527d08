#!/usr/bin/env bash
# Runs one Windows program under the Wine loader for CTest.
# Wine leaves its server and service processes running after the program ends, and they
# inherit the program's standard output; CTest would then wait for that pipe until the
# test times out. So the program writes to a file, which is copied out once it exits.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
/usr/lib/wine/wine64 "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
exit $rc
