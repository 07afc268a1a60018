#!/bin/sh
# A validate cut off from outside leaves no child running: starts validate
# on a module whose draw never returns, with no watchdog, waits until the
# check's child process has loaded the module, kills the validate process
# outright and expects the child to be gone soon after.
# usage: orphan_check.sh PANELHOST HANGING_MODULE WORK_DIR
set -u
program=$1
work=$3
module="$work/orphan_check_$$.gau"
cp "$2" "$module" || exit 1
trap 'rm -f "$module"' EXIT

find_child() { pgrep -f -- "validate --child lifecycle.draw .*orphan_check_$$"; }

"$program" --timeout 0 validate --check lifecycle.draw "$module" >/dev/null 2>&1 &
parent=$!
i=0
until find_child >/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    echo "no child process started"
    kill -9 $parent
    exit 1
  fi
  sleep 0.1
done
# Well into the check: the child has loaded the module (Wine maps the
# module's file into the process), so it is past its start and in the job
# that should end it with its parent.
loaded() {
  for pid in $(find_child); do
    grep -qF "orphan_check_$$.gau" "/proc/$pid/maps" 2>/dev/null && return 0
  done
  return 1
}
i=0
until loaded; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    echo "the child did not load the module within 60 s"
    kill -9 $parent
    for pid in $(find_child); do kill -9 "$pid"; done
    exit 1
  fi
  sleep 0.1
done
# The wrapper script execs Wine, which runs the program in the same process.
kill -9 $parent
i=0
while find_child >/dev/null; do
  i=$((i + 1))
  if [ $i -gt 100 ]; then
    echo "the child is still running 10 s after its parent was killed"
    for pid in $(find_child); do kill -9 "$pid"; done
    exit 1
  fi
  sleep 0.1
done
echo "the child ended with its parent"
