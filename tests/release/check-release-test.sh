#!/bin/bash
# scripts/check-release refuses what would not load on Windows 2000 SP4: an
# import missing from the list or listed as static though newer, and a
# header that asks for a newer OS or subsystem version. Each case is a copy
# of the release program or of the list with one thing changed.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
check="$here/../../scripts/check-release"
list="$here/../../scripts/release-imports.txt"
exe="${1:-build/win32/src/shell/app/MorbaneCleaner.exe}"
[ -f "$exe" ] || { echo "check-release-test: missing $exe"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
expect() { # expect pass|fail TEXT -- command...
  local want="$1" text="$2"; shift 3
  local out rc
  out=$("$@" 2>&1); rc=$?
  if { [ "$want" = pass ] && [ $rc = 0 ]; } || { [ "$want" = fail ] && [ $rc != 0 ] && grep -qF -- "$text" <<<"$out"; }; then
    echo "ok: $want${text:+ ($text)}"
  else
    echo "FAILED: wanted $want${text:+ with \"$text\"}, got exit $rc:"; echo "$out"; failed=1
  fi
}
# A copy of the program with one 16-bit header field changed (its offset in
# the optional header: 40 OS major version, 48 subsystem major version).
patched() {
  cp "$exe" "$work/$1.exe"
  python3 - "$work/$1.exe" "$2" "$3" <<'PY'
import struct, sys
path, offset, value = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = bytearray(open(path, "rb").read())
optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
struct.pack_into("<H", data, optional + offset, value)
open(path, "wb").write(data)
PY
  echo "$work/$1.exe"
}
expect pass "" -- "$check" "$exe"
grep -v "^kernel32 *CloseHandle " "$list" > "$work/no-closehandle.txt"
expect fail "kernel32.dll CloseHandle is not allowed" -- env MORBANE_RELEASE_IMPORTS="$work/no-closehandle.txt" "$check" "$exe"
sed 's/^\(kernel32 *CloseHandle *\)2000  /\1XP    /' "$list" > "$work/closehandle-xp.txt"
expect fail "CloseHandle is listed as static but appeared with XP" -- env MORBANE_RELEASE_IMPORTS="$work/closehandle-xp.txt" "$check" "$exe"
grep -v "^ntdll *ZwClose " "$list" > "$work/no-zwclose.txt"
expect fail "ntdll.dll ZwClose is not allowed" -- env MORBANE_RELEASE_IMPORTS="$work/no-zwclose.txt" "$check" "$exe"
expect fail "OSystemVersion 6.0 is above 5.0" -- "$check" "$(patched os 40 6)"
expect fail "SubsystemVersion 6.0 is above 5.0" -- "$check" "$(patched subsystem 48 6)"
exit $failed
