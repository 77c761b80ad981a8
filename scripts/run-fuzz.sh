#!/bin/sh
# Runs every fuzz target of a built fuzz tree for a set time, up to a number
# of them side by side (each target is one process on one core), and records
# what each did.
#   scripts/run-fuzz.sh <fuzz build dir> <seconds per target> [targets at once, default 1]
# New inputs go to <dir>/corpus/<target>, crashes to <dir>/artifacts/<target>/;
# the committed seeds in tests/fuzz/corpus/<target> are only read. The
# summary (executions, executions per second, corpus, new units) lands in
# <dir>/last-run.txt; a target that finds a crash makes the script fail.
# Every target runs at least 20,000 executions a second on the session
# machine, so 5400 s with all of them at once (make fuzz FUZZ_SECONDS=5400)
# gives each 1e8 in an hour and a half.
set -eu

dir=$1
seconds=$2
at_once=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
max_len=$(sed -n 's/^FUZZ_MAX_LEN:STRING=//p' "$dir/CMakeCache.txt")
summary="$dir/last-run.txt"
: > "$summary.new"
failed=0

run_target() {
  target=$1
  seeds=$2
  mkdir -p "$dir/corpus/$target" "$dir/artifacts/$target"
  target_max_len=$(cat "$dir/$target.max_len" 2>/dev/null || echo "${max_len:-8192}")
  rc=0
  "$dir/$target" -max_total_time="$seconds" -max_len="$target_max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target/" \
    "$dir/corpus/$target" "$seeds" > "$dir/$target.log" 2>&1 || rc=$?
  echo "$rc" > "$dir/$target.rc"
}

targets=""
running=0
for seeds in "$root"/tests/fuzz/corpus/*/; do
  target=$(basename "$seeds")
  [ -x "$dir/$target" ] || { echo "run-fuzz: $target is not built, skipped" >&2; continue; }
  targets="$targets $target"
  rm -f "$dir/$target.rc"
  echo "run-fuzz: $target for ${seconds} s"
  run_target "$target" "$seeds" &
  running=$((running + 1))
  if [ "$running" -ge "$at_once" ]; then
    wait
    running=0
  fi
done
wait

for target in $targets; do
  log="$dir/$target.log"
  rc=$(cat "$dir/$target.rc" 2>/dev/null || echo "?")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  corpus=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$log" | tail -n 1 | cut -d' ' -f2)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | cut -d' ' -f2)
  result=ok
  if [ "$rc" != 0 ]; then result="FAILED (exit $rc, see $log)"; failed=1; fi
  printf '%s seconds=%s executions=%s exec_per_sec=%s coverage=%s corpus=%s new_units=%s result=%s\n' \
    "$target" "$seconds" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${corpus:-?}" "${added:-?}" "$result" \
    | tee -a "$summary.new"
done

mv "$summary.new" "$summary"
exit "$failed"
