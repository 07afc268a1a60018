#!/usr/bin/env bash
# Runs the whole test suite again and again, to find tests that fail only
# sometimes: N runs of CTest at -j JOBS, the first from a cold start (the
# prefix's Wine server stopped and a fresh prefix), optionally with every
# core kept busy by a second job. Prints each test that failed with how
# often, and exits 1 if any did. Not part of `make test`; see docs/testing.md.
#
#   tools/stress.sh [--runs N] [--load F] [--jobs J] [--warm] [--build DIR]
#
#   --runs N   runs of the suite (default 10)
#   --load F   the load factor: F-1 busy loops per core beside the suite
#              (--load 2: the machine loaded twice over); default 1, none
#   --jobs J   CTest's parallel level (default $JOBS, else the cores there are)
#   --warm     no cold start: the first run uses the prefix as it is
#   --build D  the build folder (default build), built first
set -euo pipefail

runs=10
load=1
jobs="${JOBS:-$(nproc)}"
cold=1
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --warm) cold=0; shift ;;
    --build) build="$2"; shift 2 ;;
    *) echo "stress: unknown argument $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
for n in "$runs" "$load" "$jobs"; do
  [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "stress: --runs, --load and --jobs take whole numbers from 1" >&2; exit 2; }
done

cd "$(dirname "$0")/.."
cmake --build "$build" -j "$jobs" >/dev/null

# The busy loops: (F-1) for each core this process may run on.
burners=()
stop_burners() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  burners=()
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
cores=$(nproc)
for ((i = 0; i < (load - 1) * cores; i++)); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done

declare -A failures=()
failed_runs=0
log_dir="$build/stress"
mkdir -p "$log_dir"
for ((run = 1; run <= runs; run++)); do
  kind="warm"
  if [ $run -eq 1 ] && [ $cold -eq 1 ]; then
    kind="cold"
    WINEPREFIX="$PWD/$build/wineprefix" wineserver -k 2>/dev/null || true
    WINEPREFIX="$PWD/$build/wineprefix" wineserver -w 2>/dev/null || true
    rm -rf "$build/wineprefix"
  fi
  log="$log_dir/run$run.log"
  start=$(date +%s)
  status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" >"$log" 2>&1 || status=$?
  took=$(($(date +%s) - start))
  failed=()
  if [ $status -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    mapfile -t failed < <(sed -n 's/^[0-9]*://p' "$build/Testing/Temporary/LastTestsFailed.log" 2>/dev/null)
    [ ${#failed[@]} -eq 0 ] && failed=("(ctest itself: exit $status)")
    for t in "${failed[@]}"; do failures["$t"]=$((${failures["$t"]:-0} + 1)); done
  fi
  echo "stress: run $run of $runs ($kind, -j $jobs, load $load): ${#failed[@]} failed in ${took} s${failed:+: ${failed[*]}} (log: $log)"
done

if [ ${#failures[@]} -eq 0 ]; then
  echo "stress: $runs of $runs runs green"
  exit 0
fi
echo "stress: $failed_runs of $runs runs failed; the tests that failed, with how often:"
for t in "${!failures[@]}"; do echo "  ${failures[$t]} of $runs  $t"; done | sort -k4
exit 1
