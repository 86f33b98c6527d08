#!/usr/bin/env bash
# Runs one script through the script host under Wine for CTest:
#   cscript-run.sh <script> <dll>...
# The DLLs (names in $NV_BIN_DIR) are registered first and unregistered afterwards, whatever
# the script's result. The test passes when the script exits with 0 and its last line of
# output is "ok": Wine's script host stops silently, with exit code 0, at a run-time error
# the script does not handle.
# Output goes through a file: see wine-run.sh.
set -u
script=$1
shift
loader=/usr/lib/wine/wine64
winpath() { echo "Z:${1//\//\\}"; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
rc=0
registered=()
for dll in "$@"; do
  if ! $loader regsvr32 /s "$(winpath "$NV_BIN_DIR/$dll")" </dev/null >>"$out" 2>&1; then
    echo "regsvr32 failed for $dll" >>"$out"
    rc=1
    break
  fi
  registered+=("$dll")
done
if [ $rc -eq 0 ]; then
  scriptOut=$(mktemp)
  $loader cscript //nologo "$(winpath "$script")" </dev/null >"$scriptOut" 2>&1
  rc=$?
  cat "$scriptOut" >>"$out"
  if [ $rc -eq 0 ] && [ "$(tail -n 1 "$scriptOut" | tr -d '\r')" != "ok" ]; then
    echo "the script did not end with \"ok\" (stopped by an unhandled error?)" >>"$out"
    rc=1
  fi
  rm -f "$scriptOut"
fi
for dll in "${registered[@]}"; do
  $loader regsvr32 /s /u "$(winpath "$NV_BIN_DIR/$dll")" </dev/null >>"$out" 2>&1 || {
    echo "regsvr32 /u failed for $dll" >>"$out"
    rc=1
  }
done
cat "$out"
exit $rc
