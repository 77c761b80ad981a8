#!/bin/sh
# Runs the native benchmarks (the step, a section read) and the Windows ones
# under Wine (SimulateDLL, ReadFromFile), and prints their figures and the
# two ratios the block is held to, with the machine they ran on:
#   step / floor          (the floor: reads of addresses parsed in advance and the 80-bit stores)
#   section read / one read of the same bytes
# Usage: run-bench.sh NATIVE_BUILD_DIR WIN32_BUILD_DIR
set -eu
native=$1
win32=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
step_json=$(mktemp)
section_json=$(mktemp)
trap 'rm -f "$step_json" "$section_json"' EXIT
"$native/bench/simulation_step_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_out="$step_json" --benchmark_out_format=json
"$native/bench/section_read_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_out="$section_json" --benchmark_out_format=json
# The repetitions of the benchmarks run interleaved, so that a step and its
# floor see the same neighbours. On a shared machine the best of the
# repetitions shows the code, the median also what the neighbours cost it;
# both are printed.
python3 - "$step_json" "$section_json" <<'PY'
import json, sys
runs = [r for path in sys.argv[1:] for r in json.load(open(path))["benchmarks"]]
def figure(name, pick):
    return pick(r["real_time"] for r in runs if r["run_name"] == name and r["run_type"] == "iteration")
for label, pick in (("median", lambda xs: sorted(xs)[2]), ("best", min)):
    step, floor, baseline = (figure(n, pick) for n in ("BM_SimulationStep", "BM_FloorStep", "BM_BaselineStep"))
    print(f"native, 50 lines, {label} of 5: SimulateStep {step:.0f} ns/step, floor {floor:.0f} ns/step, "
          f"step / floor {step / floor:.2f}; baseline {baseline:.0f} ns/step, {baseline / step:.1f} times slower")
    tight = figure("BM_TightFloorStep", pick)
    print(f"native, 50 lines, {label} of 5: tight floor (the block's own check and store) {tight:.0f} ns/step, "
          f"step / tight floor {step / tight:.2f}")
    ahead, once, bytewise = (figure(n, pick) for n in ("BM_ReadSectionReadAhead", "BM_OneRead", "BM_ReadSectionByteByByte"))
    print(f"native, one section, {label} of 5: read ahead {ahead / 1000:.2f} us, one read {once / 1000:.2f} us, "
          f"section / one read {ahead / once:.1f}; byte by byte {bytewise / 1000:.0f} us")
PY
"$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/simulate_dll_bench.exe"
"$here/../cmake/wine-run.sh" --prefix "$win32/wineprefix" "$win32/read_from_file_bench.exe"
