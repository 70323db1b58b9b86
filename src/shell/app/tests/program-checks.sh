# Sourced by the tests that run the program under Wine: a failed check is
# reported and remembered, and a log file is read back as its records
# without the time stamps.
failed=0
fail() { echo "FAIL: $*"; failed=1; }
records() { iconv -f UTF-16 -t UTF-8 "$1" 2>/dev/null | tr -d '\r' | sed 's/^\[[^]]*\] - //'; }
