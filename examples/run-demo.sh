#!/usr/bin/env bash
# The system's main road on an emulated card, under Wine:
#   1. a Wine prefix of the demo's own (inside the build folder);
#   2. the serial reader service registered (regsvr32 nvrwser.dll);
#   3. an emulated card on COM1: a card image with a fresh random session key and
#      polynomials, and the same key in a key file for the client (nothing is built in);
#   4. Serial:COM1 stored as the default reader;
#   5. demo_client run: connect, attach, state and version, EEPROM, echo, encrypted session,
#      then the card's file system: a directory, a file written and read back, the listing,
#      a read lock, and the clean-up;
#   6. the same road from VBScript through the card object nvAmbrel (NVAmbrel1.dll registered
#      with regsvr32, examples/nvambrel_demo.vbs run by cscript);
#   7. host cryptography from VBScript through the crypto control's objects (nvcryptx.dll
#      registered with regsvr32, examples/nvcryptx_demo.vbs run by cscript).
# Usage: examples/run-demo.sh <build folder>   (as `make demo` calls it: build/windows)
set -euo pipefail

build=$(cd "${1:?usage: run-demo.sh <build folder>}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
demo=$build/demo
wine=/usr/lib/wine/wine64
for f in demo_client.exe nvaci.dll nvtal.dll nvrwser.dll nvplib.dll NVAmbrel1.dll nvcrypt.dll nvcryptx.dll; do
  [[ -f $bin/$f ]] || { echo "run-demo: $bin/$f is missing; build the windows preset first" >&2; exit 1; }
done

export WINEPREFIX=$demo/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
winpath() { local p=$1; echo "Z:${p//\//\\}"; }
say() { printf '\n== %s\n' "$*"; }

say "Wine prefix $WINEPREFIX"
/usr/lib/wine/wineserver -k 2>/dev/null || true
rm -rf "$demo"
mkdir -p "$demo"
"$wine" wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver -w
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT

say "register the serial reader service (regsvr32 nvrwser.dll)"
(cd "$bin" && "$wine" regsvr32 /s nvrwser.dll)
echo "registered"

say "emulated card on COM1"
hex() { od -An -tx1 -N"$1" /dev/urandom | tr -d ' \n' | tr a-f A-F; }
key=$(hex 16)
# Polynomials of the keystream registers: random, with the top and bottom bits set.
polyA=$(printf '%08X' $(( 0x$(hex 4) | 0x80000001 )))
polyS=$(printf '%08X' $(( 0x$(hex 4) | 0x80000001 )))
cat > "$demo/card.img" <<IMG
NVCARD-IMAGE 1
atr 3B0744454D4F4341524401
state 3
version bytes 0102
application-id DEMO-CARD
eeprom-start 0100
eeprom-size 1F00
key 01 $key
poly $polyA $polyS
end
IMG
cat > "$demo/session.keys" <<KEYS
# Session key and polynomials of the demo card; made fresh by every demo run.
key 01 $key
poly $polyA $polyS
KEYS
chmod 600 "$demo/session.keys" "$demo/card.img"
printf 'COM1 card image=card.img description="Demo reader"\n' > "$demo/nvplib.cfg"
export NVPLIB_CONFIG=$(winpath "$demo/nvplib.cfg")
echo "card image $demo/card.img (a fresh random key 01), reader configuration $demo/nvplib.cfg"

say "default reader"
(cd "$bin" && "$wine" demo_client.exe set-default Serial:COM1)

say "client"
cd "$bin"
"$wine" demo_client.exe run "$(winpath "$demo/session.keys")"

say "the card object from VBScript (regsvr32 NVAmbrel1.dll, cscript examples/nvambrel_demo.vbs)"
"$wine" regsvr32 /s NVAmbrel1.dll
out=$demo/nvambrel_demo.out
# The script host under Wine ends a script that stops on an error quietly: the script's last
# line tells whether it ran to its end.
"$wine" cscript //nologo "$(winpath "$here/nvambrel_demo.vbs")" "$(winpath "$demo/session.keys")" </dev/null >"$out" 2>&1 || true
cat "$out"
grep -q "every step succeeded" "$out"

say "the crypto objects from VBScript (regsvr32 nvcryptx.dll, cscript examples/nvcryptx_demo.vbs)"
"$wine" regsvr32 /s nvcryptx.dll
out=$demo/nvcryptx_demo.out
"$wine" cscript //nologo "$(winpath "$here/nvcryptx_demo.vbs")" </dev/null >"$out" 2>&1 || true
cat "$out"
grep -q "every step succeeded" "$out"
