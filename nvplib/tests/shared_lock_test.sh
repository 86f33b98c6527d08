#!/usr/bin/env bash
# A Windows program under Wine and the native nvcardimg change one card image at the same
# time: the Windows program makes acknowledged EEPROM writes while nvcardimg sets keys, one
# process a key. Afterwards every acknowledged write and every key must be in the image,
# which holds only when both kinds of program honour one lock.
#
#   shared_lock_test.sh WINE_LOADER WRITER_EXE NATIVE_NVCARDIMG [KEYS]
set -eu
wine=$1
writer=$2
nvcardimg=$3
keys=${4:-12}

if [ ! -x "$nvcardimg" ]; then
    echo "the native nvcardimg is missing at $nvcardimg: build the host preset first" >&2
    exit 1
fi

dir=$(mktemp -d /tmp/nvplib-shared-lock.XXXXXX)
writer_pid=
cleanup() {
    if [ -n "$writer_pid" ]; then kill "$writer_pid" 2>/dev/null || true; fi
    rm -rf "$dir"
}
trap cleanup EXIT

image=$dir/card.img
"$nvcardimg" create "$image"

# Wine's server and service processes outlive the programs that start them and would hold
# on to CTest's output pipe, so the Windows programs write to files instead.
"$wine" "$writer" "$image" --until "$dir/stop" "$dir/count" </dev/null >"$dir/writer.out" 2>&1 &
writer_pid=$!

# The writer is under way once its first write is acknowledged (Wine may take a while to
# start a process; the bound is generous).
for _ in $(seq 1200); do
    [ -e "$dir/count.started" ] && break
    kill -0 "$writer_pid" 2>/dev/null || { cat "$dir/writer.out"; echo "the writer ended before its first write" >&2; exit 1; }
    sleep 0.1
done
[ -e "$dir/count.started" ] || { echo "the writer made no write within two minutes" >&2; exit 1; }

for n in $(seq 1 "$keys"); do
    hex=$(printf '%02X' "$n")
    "$nvcardimg" set "$image" --key "$hex:$(printf "$hex%.0s" $(seq 16))"
done

touch "$dir/stop"
status=0
wait "$writer_pid" || status=$?
writer_pid=
cat "$dir/writer.out"
if [ "$status" -ne 0 ]; then
    echo "the writer failed with $status" >&2
    exit 1
fi
writes=$(cat "$dir/count")
status=0
"$wine" "$writer" --check "$image" "$writes" "$keys" </dev/null >"$dir/check.out" 2>&1 || status=$?
cat "$dir/check.out"
exit "$status"
