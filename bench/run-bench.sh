#!/bin/sh
# Runs the native step benchmark and the SimulateDLL benchmark under Wine and
# prints their figures with the machine they ran on.
# Usage: run-bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -eu
native=$1
win32=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
json=$(mktemp)
trap 'rm -f "$json"' EXIT
"$native/bench/simulation_step_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
step, baseline = median["BM_SimulationStep"], median["BM_BaselineStep"]
print(f"native, 50 lines: SimulateStep {step:.0f} ns/step, baseline {baseline:.0f} ns/step, "
      f"{baseline / step:.1f} times faster (medians of 5)")
PY
"$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/simulate_dll_bench.exe"
