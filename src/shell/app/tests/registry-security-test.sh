#!/bin/bash
# The program under wine64 with /n and then /f, in a Wine prefix of its own,
# where a Run key and a service key deny the administrators access. With /n
# nothing changes: the owner and access list of every key the startup areas
# open, and every file of drive C, are the same before and after, and the
# locked keys are only logged. With /f the Run key is taken over for the
# cleaning and gets its owner and access list back; the service key is only
# read and never taken over.
set -u
exe="$1"
tool="$2"
[ -f "$exe" ] && [ -f "$tool" ] || { echo "FAIL: usage: $0 MorbaneCleaner.exe key_security_tool.exe"; exit 1; }

. "$(dirname "$0")/../../../../scripts/wine-env"
export MORBANE_TEST_NO_RESTART=1

work=$(mktemp -d "${TMPDIR:-/tmp}/morbane-keys.XXXXXX")
export WINEPREFIX="$work/prefix"
export HOME="$work/home"
mkdir -p "$HOME" "$work/run"
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$0")/program-checks.sh"
files() { (cd "$WINEPREFIX/drive_c" && find . -xdev \( -type f -o -type l \) -printf '%y %p %l\n' | sort &&
           find . -xdev -type f -print0 | sort -z | xargs -0 sha1sum); }
keys() { "$WINE" "$tool" dump | tr -d '\r'; }

"$(dirname "$0")/../../../../scripts/wine-prefix" || { echo "FAIL: no Wine prefix"; exit 1; }
# Wine keeps a key's security only in the server's memory (it is not saved
# with the registry): one server holds it for the whole test.
wineserver -p

userRun='S-1-5-21-0-0-0-1000\Software\Microsoft\Windows\CurrentVersion\Run'
service='System\CurrentControlSet\services\Lockedsv'
"$WINE" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v abcdefgh.exe /d 'C:\windows\notepad.exe' /f \
  >/dev/null 2>&1 || fail "planting the Run value"
"$WINE" reg add "HKLM\\$service" /v ImagePath /d 'C:\windows\notepad.exe' /f >/dev/null 2>&1 \
  || fail "planting the service key"
# Owned by the administrators and closed to them; owned by Local System,
# its security readable, its values not.
"$WINE" "$tool" set HKU "$userRun" 'O:BAD:(D;;KA;;;BA)' || fail "locking the Run key"
"$WINE" "$tool" set HKLM "$service" 'O:SYD:(A;;RCWO;;;BA)(D;;KR;;;BA)' || fail "locking the service key"

keys > "$work/keys-before"
files > "$work/files-before"
grep -qxF "HKU\\$userRun (64)"$'\t'"O:BAD:(D;;KA;;;BA)" "$work/keys-before" \
  || fail "the Run key is not locked: $(grep -F "$userRun" "$work/keys-before")"

(cd "$work/run" && "$WINE" "$exe" /n > n.out 2>&1)
rc=$?
[ $rc = 2 ] || fail "/n ended with $rc, not 2 (nothing malicious planted)"
keys > "$work/keys-after-n"
files > "$work/files-after-n"
diff "$work/keys-before" "$work/keys-after-n" > "$work/keys-diff" || fail "/n changed key security: $(cat "$work/keys-diff")"
diff "$work/files-before" "$work/files-after-n" > "$work/files-diff" \
  || fail "/n changed files of drive C: $(head -20 "$work/files-diff")"
log=$(ls "$work"/run/*.log | head -1)
records "$log" > "$work/n.records"
grep -qxF "WARNING: Registry key denies reading, left unchanged: '\\Registry\\User\\$userRun'" "$work/n.records" \
  || fail "/n did not log the locked Run key"
grep -qxF "WARNING: Registry key denies reading, left unchanged: 'Lockedsv'" "$work/n.records" \
  || fail "/n did not log the locked service key"
grep -q "taken over" "$work/n.records" && fail "/n took a key over"
grep -qxF "INFO: NoCleaningMode: nothing was changed." "$work/n.records" || fail "/n did not end as NoCleaningMode"
rm -f "$log"

(cd "$work/run" && "$WINE" "$exe" /f > f.out 2>&1)
rc=$?
[ $rc = 5 ] || fail "/f ended with $rc, not 5 (restart requested, stopped by the test seam)"
keys > "$work/keys-after-f"
diff "$work/keys-before" "$work/keys-after-f" > "$work/keys-diff" \
  || fail "/f left key security changed: $(cat "$work/keys-diff")"
log=$(ls "$work"/run/*.log | head -1)
records "$log" > "$work/f.records"
grep -qxF "INFO: Registry key taken over until the work on it is done: '\\Registry\\User\\$userRun'" "$work/f.records" \
  || fail "/f did not take the Run key over"
grep -qxF "INFO: Registry key's owner and access list put back: '\\Registry\\User\\$userRun'" "$work/f.records" \
  || fail "/f did not put the Run key's security back"
grep -F "taken over" "$work/f.records" | grep -q Lockedsv && fail "/f took the service key over"
grep -q "^ERROR: Couldn't put back" "$work/f.records" && fail "/f failed to put security back"

[ $failed = 0 ] && echo "PASS: /n changed no key security and no file; /f put the taken-over key's security back"
exit $failed
