#!/usr/bin/env bash
# Creates (setup) or shuts down (stop) the Wine prefix that one test run uses.
set -eu
action=$1
prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case $action in
  setup)
    WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    # Keep one server alive for the run so that each test does not pay for its start.
    /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
    test -f "$prefix/system.reg"
    echo "wine prefix ready: $prefix"
    ;;
  stop)
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    ;;
esac
