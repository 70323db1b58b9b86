#!/bin/bash
# The program under wine64, in a Wine prefix of its own: "/h" shows the usage
# and ends with 1, also while another copy runs (it never reaches the
# single-instance mutex); a second copy under the same file name ends with 6,
# a copy under another name does not (it finds a clean system: 2); the log
# file is named after the program, the time and the process id, lies in the
# working directory, and begins with FF FE and the "Begin" record.
set -u
exe="$1"
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$exe" ] || { echo "FAIL: no program at $exe"; exit 1; }

. "$(dirname "$0")/../../../../scripts/wine-env"
# The program must never restart anything, whatever it is asked.
export MORBANE_TEST_NO_RESTART=1

work=$(mktemp -d "${TMPDIR:-/tmp}/morbane-program.XXXXXX")
export WINEPREFIX="$work/prefix"
# Wine links the profile folders (Desktop, Documents, ...) to $HOME; a home of
# its own keeps the program's scans inside the test's files.
export HOME="$work/home"
mkdir -p "$HOME"
holder=
cleanup() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  [ -n "$holder" ] && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

. "$(dirname "$0")/program-checks.sh"

"$here/../../../../scripts/wine-prefix" || { echo "FAIL: no Wine prefix"; exit 1; }
mkdir -p "$work/a" "$work/b"
cp "$exe" "$work/a/MorbaneCleaner.exe"
cp "$exe" "$work/b/MorbaneCleaner.exe"
cp "$exe" "$work/b/OtherName.exe"

# Usage and the log file.
(cd "$work/a" && "$WINE" MorbaneCleaner.exe /h > usage.txt 2>/dev/null)
rc=$?
[ $rc = 1 ] || fail "/h ended with $rc, not 1"
grep -q '^Usage:' "$work/a/usage.txt" || fail "/h printed no usage"
grep -q 'MorbaneCleaner.exe \[options\] <filename(s) or directory name(s)>' "$work/a/usage.txt" \
  || fail "the usage line does not name the program"
logs=$(cd "$work/a" && ls *.log 2>/dev/null)
if [ "$(echo "$logs" | grep -c .)" != 1 ]; then
  fail "expected one log file in the working directory, found: $logs"
else
  echo "$logs" | grep -Eq '^MorbaneCleaner\.exe_[0-9]{8}\.[0-9]{6}\.[0-9]+\.log$' || fail "log file name $logs"
  [ "$(head -c 2 "$work/a/$logs" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "the log does not begin with FF FE"
  [ "$(records "$work/a/$logs" | head -1)" = Begin ] || fail "the first record is not Begin"
  [ "$(records "$work/a/$logs" | tail -1)" = End ] || fail "the last record is not End"
  records "$work/a/$logs" | grep -q 'Scanning for system infection' && fail "/h scanned"
fi
usageLog="$logs"

# A first copy on a terminal of its own holds the mutex while it waits at its
# closing message box (nobody presses a key).
(cd "$work/a" && "$here/../../../../scripts/run-on-terminal" "$WINE" MorbaneCleaner.exe >/dev/null 2>&1) &
holder=$!
started=0
for _ in $(seq 1 120); do
  for log in "$work"/a/*.log; do
    [ "$(basename "$log")" = "$usageLog" ] && continue
    if records "$log" | grep -q 'INFO: Scanning for system infection...'; then started=1; fi
  done
  [ $started = 1 ] && break
  sleep 0.5
done

if [ $started = 0 ]; then
  fail "the first copy did not start scanning"
else
  (cd "$work/b" && "$WINE" MorbaneCleaner.exe > second.txt 2>/dev/null)
  rc=$?
  [ $rc = 6 ] || fail "a second copy under the same name ended with $rc, not 6"
  grep -q 'Another Instance Running' "$work/b/second.txt" || fail "the second copy showed no box"

  (cd "$work/b" && "$WINE" MorbaneCleaner.exe -? > help.txt 2>/dev/null)
  rc=$?
  [ $rc = 1 ] || fail "/? while another copy runs ended with $rc, not 1"

  (cd "$work/b" && "$WINE" OtherName.exe /s > other.txt 2>/dev/null)
  rc=$?
  [ $rc = 6 ] && fail "a copy under another name found the mutex"
  # The prefix is a clean system: the threat is not found.
  [ $rc = 2 ] || fail "a copy under another name ended with $rc, not 2"
fi

[ $failed = 0 ] && echo "program tests passed"
exit $failed
