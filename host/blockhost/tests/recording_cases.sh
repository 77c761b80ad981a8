#!/bin/sh
# blockhost recording end to end under Wine, one case per call:
#   recording_cases.sh CASE BUILD_ROOT SOURCE_ROOT SCRATCH
# The committed trace.rec is the bridge's recording of trace.csv (made by the
# native test that keeps it so), so its --writes trace must replay through the
# stand-in into the golden table trace_run.csv.
set -u
case_name=$1 build=$2 source=$3 scratch=$4
data=$source/host/blockhost/tests/data
module=$build/OstrelIn.dll

rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
cd "$scratch" || exit 1

fail() {
  echo "FAIL [$case_name]: $*" >&2
  echo "last command: blockhost $last_command" >&2
  for f in stdout stderr; do
    [ -s "$scratch/$f" ] && { echo "--- $f:" >&2; cat "$scratch/$f" >&2; }
  done
  exit 1
}

last_command=""
blockhost() {
  last_command="$*"
  "$source/cmake/wine-run.sh" --prefix "$build/wineprefix" "$build/blockhost.exe" "$@" \
    >"$scratch/stdout" 2>"$scratch/stderr"
  rc=$?
}

expect_exit() {
  [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"
}

expect_stdout_line() {
  grep -qxF -- "$1" "$scratch/stdout" || fail "stdout lacks the line '$1'"
}

expect_one_line_message() {
  lines=$(wc -l <"$scratch/stderr")
  [ "$lines" -eq 1 ] || fail "expected a one-line message on stderr, got $lines lines"
  grep -qF -- "$1" "$scratch/stderr" || fail "stderr lacks '$1'"
}

case $case_name in
  recording_reports_what_it_holds)
    blockhost recording "$data/trace.rec"
    expect_exit 0
    expect_stdout_line "calls: 6 (reads of the image, one per block and step: a model with one block replays them with --steps 6, a model with B blocks with --steps 6/B)"
    expect_stdout_line "records: 5 images (calls whose image changed)"
    expect_stdout_line "duration: 0.050 s (from the first read of the image to the last)"
    grep -q "entry" "$scratch/stdout" && fail "the report speaks of entries"
    expect_stdout_line "end: closed: the run ended"
    expect_stdout_line "  Record=trace.rec"
    ;;
  recording_to_writes_replays_the_golden_table)
    blockhost recording "$data/trace.rec" --to-writes "$scratch/trace-writes.csv"
    expect_exit 0
    expect_stdout_line "writes: $scratch/trace-writes.csv (replay it with: blockhost run MODULE MODEL --steps 6 --writes $scratch/trace-writes.csv; its steps are the recording's calls, as a model with one block reads them)"
    blockhost run "$module" "$source/examples/example.model" --steps 6 --writes "$scratch/trace-writes.csv" \
      --output-file "$scratch/run.csv"
    expect_exit 0
    cmp -s "$data/trace_run.csv" "$scratch/run.csv" || { diff "$data/trace_run.csv" "$scratch/run.csv" >&2; fail "not the golden table"; }
    ;;
  recording_of_a_damaged_file_says_where_it_stops)
    size=$(wc -c <"$data/trace.rec")
    head -c $((size - 20)) "$data/trace.rec" >"$scratch/cut.rec"
    blockhost recording "$scratch/cut.rec"
    expect_exit 0
    grep -q "^damaged: bytes [0-9]*\.\.$((size - 21)) (a record cut short): the rest of the file is lost; replay gives everything up to call 5 (0.040 s)$" \
      "$scratch/stdout" || fail "the damage is not reported"
    expect_stdout_line "end: not closed (the host or the computer stopped while recording, or the file was cut short); replay gives everything up to call 5"
    ;;
  recording_refusals_and_errors)
    printf 'step,offset,value\n1,0,5\n' >"$scratch/text.rec"
    blockhost recording "$scratch/text.rec"
    expect_exit 6
    expect_one_line_message "text.rec cannot be replayed: not a recording (no recording's header)"
    : >"$scratch/empty.rec"
    blockhost recording "$scratch/empty.rec"
    expect_exit 6
    expect_one_line_message "empty.rec cannot be replayed: the file is empty"
    blockhost recording "$scratch/missing.rec"
    expect_exit 5
    expect_one_line_message "cannot read"
    blockhost recording "$data/trace.rec" --to-writes "$scratch/no/such/folder/w.csv"
    expect_exit 7
    blockhost recording "$data/trace.rec" --steps 3
    expect_exit 2
    blockhost run "$module" "$source/examples/example.model" --steps 1 --to-writes w.csv
    expect_exit 2
    expect_one_line_message "--to-writes belongs to recording"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
exit 0
