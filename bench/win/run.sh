#!/usr/bin/env bash
# Runs the Windows benchmark program under Wine in a prefix of its own inside the build folder.
# Usage: bench/win/run.sh <build folder>   (as `make bench` calls it: build/windows)
set -euo pipefail
build=$(cd "${1:?usage: run.sh <build folder>}" && pwd)
export WINEPREFIX=$build/bench/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
cd "$build/bin"
out=$(mktemp)
/usr/lib/wine/wine64 nvwin_bench.exe </dev/null >"$out" 2>&1 || { cat "$out"; rm -f "$out"; exit 1; }
cat "$out"
rm -f "$out"
