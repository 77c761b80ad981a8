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
"$native/bench/simulation_step_bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json
# On a shared machine the best of the repetitions shows the code, the median
# also what the neighbours cost it; both are printed.
python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def figure(name, pick):
    return pick(r["real_time"] for r in runs if r["run_name"] == name and r["run_type"] == "iteration")
for label, pick in (("median", lambda xs: sorted(xs)[2]), ("best", min)):
    step, baseline = figure("BM_SimulationStep", pick), figure("BM_BaselineStep", pick)
    print(f"native, 50 lines, {label} of 5: SimulateStep {step:.0f} ns/step, baseline {baseline:.0f} ns/step, "
          f"{baseline / step:.1f} times faster")
PY
"$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/simulate_dll_bench.exe"
