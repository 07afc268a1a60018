#!/bin/sh
# Our programs end with their exit code and their whole output, whatever
# their other threads are doing: runs process_end_child (beside this
# script) many times, several at once, and expects each run to exit with its
# code, not with a signal, having printed all it wrote. Ended by Wine while
# they were still starting, such threads made the process die of a
# segmentation fault in about one run in eight.
# usage: process_end_check.sh WINE_RUN CHILD_EXE
set -u
wine_run=$1
child=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# case: runs, at once, the child's arguments, the exit code expected
for case in "40 8 starting 32 7" "2 2 suspended 9"; do
  set -- $case
  runs=$1 parallel=$2
  shift 2
  eval "expect=\${$#}"
  i=0
  while [ $i -lt "$runs" ]; do
    j=0
    while [ $j -lt "$parallel" ] && [ $i -lt "$runs" ]; do
      ( "$wine_run" "$child" "$@" >"$work/$i.out" 2>&1; echo $? >"$work/$i.rc" ) &
      i=$((i + 1)) j=$((j + 1))
    done
    wait
  done
  bad=0
  i=0
  while [ $i -lt "$runs" ]; do
    rc=$(cat "$work/$i.rc")
    if [ "$rc" != "$expect" ] || [ "$(cat "$work/$i.out")" != "C stdio, C++ stream" ]; then
      [ $bad -lt 3 ] && echo "$*: run $i exited $rc (not $expect), printed: $(cat "$work/$i.out")"
      bad=$((bad + 1))
    fi
    i=$((i + 1))
  done
  echo "$*: $((runs - bad)) of $runs runs ended as they should"
  [ $bad -eq 0 ] || failed=1
done
exit $failed
