#!/bin/bash
# Runs a command on a pseudo-terminal of its own, so that a Windows program
# started under Wine gets a real console (Wine attaches one to a terminal).
# Standard input is a pipe that stays open and silent: the console sees no
# keys but the ones the tests write themselves. Exit status: the command's.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/morbane-terminal.XXXXXX")
mkfifo "$dir/input"
sleep 86400 > "$dir/input" &
keeper=$!
command=$(printf '%q ' "$@")
script -qec "$command" /dev/null < "$dir/input"
status=$?
kill "$keeper" 2>/dev/null
wait "$keeper" 2>/dev/null
rm -rf "$dir"
exit $status
