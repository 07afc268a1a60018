#!/usr/bin/env bash
# Judges the watchdog on a machine kept busy: with a busy loop on every core,
#  1. `validate` of our module, N runs started K at a time: every one passes;
#  2. `info --timeout 300` of our module, M at once: every one passes;
#  3. each hanging fixture, R times, K at a time: every one named, exit 1.
# Prints the counts and each false or missed verdict; exits 1 if there was
# one. Not part of `make test`; see the README.
#
#   tools/load_validate.sh [--validate N] [--info M] [--hangs R] [--at-once K]
#                          [--burners B] [--build DIR]
#
#   --validate N  validate runs (default 200)
#   --info M      info runs started together (default 64)
#   --hangs R     runs of each hanging fixture (default 5)
#   --at-once K   validate and fixture runs side by side (default 8)
#   --burners B   busy loops beside them (default one per core)
#   --build D     the build folder (default build), built first
set -euo pipefail

validate_runs=200
info_runs=64
hang_runs=5
at_once=8
burners_wanted=$(nproc)
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --validate) validate_runs="$2"; shift 2 ;;
    --info) info_runs="$2"; shift 2 ;;
    --hangs) hang_runs="$2"; shift 2 ;;
    --at-once) at_once="$2"; shift 2 ;;
    --burners) burners_wanted="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "load_validate: unknown argument $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
for n in "$validate_runs" "$info_runs" "$hang_runs" "$at_once" "$burners_wanted"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "load_validate: the options take whole numbers" >&2; exit 2; }
done
[ "$at_once" -ge 1 ] || { echo "load_validate: --at-once takes a whole number from 1" >&2; exit 2; }

cd "$(dirname "$0")/.."
cmake --build "$build" -j 4 >/dev/null
host="$build/panelhost"
module="$build/Mirvo_Pellastro_NAV_GPS.gau"
fixtures="$build/fixtures"
out=$(mktemp -d)

burners=()
stop_burners() {
  for pid in "${burners[@]}"; do kill "$pid" 2>/dev/null || true; done
  burners=()
  rm -rf "$out"
}
trap stop_burners EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < burners_wanted; i++)); do
  sh -c 'while :; do :; done' &
  burners+=($!)
done

# Runs "$@" as job NAME: its exit code in NAME.rc, its output in NAME.out.
job() {
  local name="$1"
  shift
  set +e
  "$@" >"$out/$name.out" 2>&1
  echo $? >"$out/$name.rc"
}
export -f job
export out

false_verdicts=0
started=$(date +%s)

# 1. validate, K at a time.
seq "$validate_runs" | xargs -P "$at_once" -I{} bash -c "job validate{} '$host' validate '$module'"
held=0
for ((i = 1; i <= validate_runs; i++)); do
  if [ "$(cat "$out/validate$i.rc")" = 0 ]; then
    held=$((held + 1))
  else
    false_verdicts=$((false_verdicts + 1))
    echo "validate run $i, exit $(cat "$out/validate$i.rc"):"
    grep -v '^pass ' "$out/validate$i.out" | sed 's/^/  /' | head -20
  fi
done
echo "validate: $held of $validate_runs held ($(($(date +%s) - started)) s)"

# 2. info --timeout 300, all at once.
started=$(date +%s)
pids=()
for ((i = 1; i <= info_runs; i++)); do
  job "info$i" "$host" --timeout 300 info "$module" &
  pids+=($!)
done
wait "${pids[@]}"
held=0
for ((i = 1; i <= info_runs; i++)); do
  if [ "$(cat "$out/info$i.rc")" = 0 ]; then
    held=$((held + 1))
  else
    false_verdicts=$((false_verdicts + 1))
    echo "info run $i, exit $(cat "$out/info$i.rc"): $(head -c 400 "$out/info$i.out")"
  fi
done
echo "info --timeout 300, $info_runs at once: $held of $info_runs held ($(($(date +%s) - started)) s)"

# 3. The hanging fixtures: FIXTURE|ROUTINE|COMMAND (@ the fixture, commas
# between words), each named with its routine.
missed=0
png="$out/picture.png"
click="$out/click.txt"
echo "click 20 20" >"$click"
rows=(
  "hang_entry|library_entry|info,@"
  "hang_all|gauge_query|info,@"
  "hang_detach|library_entry|info,@"
  "hang_draw|gauge_draw|render,@,-o,$png"
  "hang_plotting|gauge_draw|render,@,-o,$png"
  "hang_value|icon value callback|render,@,-o,$png"
  "hang_click|mouse routine|run,@,$click"
  "hang_update|gauge_update|preview,@,$out"
  "blocked_draw|gauge_draw|render,@,-o,$png"
)
started=$(date +%s)
commands=()
for row in "${rows[@]}"; do
  IFS='|' read -r fixture routine command <<<"$row"
  for ((i = 1; i <= hang_runs; i++)); do
    args="${command//@/$fixtures/broken_$fixture.gau}"
    commands+=("job ${fixture}_$i '$host' --timeout 300 ${args//,/ }")
  done
done
printf '%s\n' "${commands[@]}" | xargs -P "$at_once" -I{} bash -c "{}"
caught=0
for row in "${rows[@]}"; do
  IFS='|' read -r fixture routine command <<<"$row"
  for ((i = 1; i <= hang_runs; i++)); do
    said=$(cat "$out/${fixture}_$i.out")
    if [ "$(cat "$out/${fixture}_$i.rc")" = 1 ] &&
      grep -q "broken_$fixture.gau: $routine did not return within [0-9]* ms" <<<"$said"; then
      caught=$((caught + 1))
    else
      missed=$((missed + 1))
      echo "broken_$fixture.gau run $i, exit $(cat "$out/${fixture}_$i.rc"): $(head -c 400 <<<"$said")"
    fi
  done
done
echo "hanging fixtures: $caught of $((${#rows[@]} * hang_runs)) named ($(($(date +%s) - started)) s)"

[ $false_verdicts -eq 0 ] && [ $missed -eq 0 ]
