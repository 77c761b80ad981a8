#!/bin/sh
# blockhost end to end under Wine, one case per call:
#   blockhost_cases.sh CASE BUILD_ROOT SOURCE_ROOT SCRATCH
# Each case runs blockhost.exe from the build root against OstrelIn.dll and
# the stand-in OSL_S7AG.DLL beside it, and checks exit code, output and files.
set -u
case_name=$1 build=$2 source=$3 scratch=$4
data=$source/host/blockhost/tests/data
module=$build/OstrelIn.dll
example_lines="0|1 // valve|W2|\$10|W \$20 // speed|\$11 // spare"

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

# blockhost ARGS...: output to $scratch/stdout and stderr, exit code in $rc.
last_command=""
prefix=$build/wineprefix
program=$build/blockhost.exe
blockhost() {
  last_command="$*"
  "$source/cmake/wine-run.sh" --prefix "$prefix" "$program" "$@" \
    >"$scratch/stdout" 2>"$scratch/stderr"
  rc=$?
}

# A real 64-bit DLL: an entry point that returns TRUE, assembled and linked for x64.
make_64_bit_dll() {
  printf '.text\n.globl DllMain\nDllMain:\n  movl $1, %%eax\n  ret\n' >"$scratch/wide.s"
  x86_64-w64-mingw32-as -o "$scratch/wide.o" "$scratch/wide.s" &&
    x86_64-w64-mingw32-ld --dll -e DllMain -o "$1" "$scratch/wide.o" || fail "cannot build a 64-bit DLL"
}

expect_exit() {
  [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"
}

# A failure says what went wrong in exactly one line.
expect_one_line_message() {
  lines=$(wc -l <"$scratch/stderr")
  [ "$lines" -eq 1 ] || fail "expected a one-line message on stderr, got $lines lines"
  grep -q "$1" "$scratch/stderr" || fail "stderr lacks '$1'"
}

expect_same_file() {
  cmp -s "$1" "$2" || { diff "$1" "$2" >&2; fail "$2 differs from $1"; }
}

expect_stdout_line() {
  grep -qxF -- "$1" "$scratch/stdout" || fail "stdout lacks the line '$1'"
}

# The dialog cases need the X server that make test-win32 starts, and xdotool.
need_display() {
  if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null 2>&1; then
    echo "SKIP [$case_name]: no X display or no xdotool" >&2
    exit 77
  fi
}

# edit_with_keys KEYS...: blockhost edit on $scratch/m.model; once the dialog
# shows, the keys are pressed in it (words starting with "type:" are typed).
edit_with_keys() {
  blockhost edit "$module" "$scratch/m.model" &
  edit=$!
  window="" waited=0
  while [ -z "$window" ] && [ $waited -lt 300 ]; do
    kill -0 "$edit" 2>/dev/null || fail "blockhost ended before its dialog showed"
    sleep 0.2
    waited=$((waited + 1))
    window=$(xdotool search --onlyvisible --name '^Ostrel Input$' 2>/dev/null | head -n 1)
  done
  [ -n "$window" ] || fail "the dialog did not show"
  xdotool windowfocus --sync "$window" 2>/dev/null
  sleep 0.5
  for key in "$@"; do
    case $key in
      type:*) xdotool type --delay 30 "${key#type:}" ;;
      *) xdotool key --delay 30 "$key" ;;
    esac
  done
  # The dialog must be closed by now; a stuck one is taken down with its X connection.
  waited=0
  while kill -0 "$edit" 2>/dev/null && [ $waited -lt 30 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  if kill -0 "$edit" 2>/dev/null; then
    xdotool windowkill "$window" 2>/dev/null
    wait "$edit"
    fail "the keys did not close the dialog"
  fi
  wait "$edit"
  rc=$?
}

# check_table save|file: the lines of $scratch/table (LINE<tab>READING, LINE
# with printf %b escapes) into $scratch/m.model, by blockhost save or written
# as a section; then blockhost check on it, whose rows must be the table's.
check_table() {
  mode=$1
  set --
  : >"$scratch/expected"
  printf '' >"$scratch/lines"
  k=0
  while IFS='	' read -r escaped reading; do
    k=$((k + 1))
    line=$(printf '%b' "$escaped")
    set -- "$@" "$line"
    printf '%s\r\n' "$line" >>"$scratch/lines"
    # The name is the block's: "Address " and the line, in a 41-byte slot.
    name=$(printf 'Address %s' "$line" | head -c 40)
    printf '%s "%s" %s\n' "$k" "$name" "$reading" >>"$scratch/expected"
  done <"$scratch/table"
  case $mode in
    save)
      blockhost save "$module" "$scratch/m.model" -- "$@"
      expect_exit 0
      ;;
    file)
      { printf '%s\r\n' "$k"; cat "$scratch/lines"; } >"$scratch/m.model"
      ;;
  esac
  blockhost check "$module" "$scratch/m.model"
  sed '$d' "$scratch/stdout" >"$scratch/rows"
  expect_same_file "$scratch/expected" "$scratch/rows"
  [ ! -s "$scratch/stderr" ] || fail "check wrote to stderr"
}

case "$case_name" in
  save_writes_the_example_model)
    IFS='|' read -r l1 l2 l3 l4 l5 l6 <<LINES
$example_lines
LINES
    blockhost save "$module" "$scratch/saved.model" "$l1" "$l2" "$l3" "$l4" "$l5" "$l6"
    expect_exit 0
    expect_same_file "$source/examples/example.model" "$scratch/saved.model"
    [ ! -e "$scratch/saved.model.blockhost-new" ] || fail "the replacement file was left behind"
    ;;

  save_of_no_lines_writes_count_zero)
    blockhost save "$module" "$scratch/empty.model"
    expect_exit 0
    printf '0\r\n' >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/empty.model"
    ;;

  save_replaces_an_existing_model)
    printf 'old content that is longer than the new section\r\n' >"$scratch/m.model"
    blockhost save "$module" "$scratch/m.model" -- "-5" "W3"
    expect_exit 0
    printf '2\r\n-5\r\nW3\r\n' >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    ;;

  save_of_more_lines_than_the_block_keeps_says_so)
    # shellcheck disable=SC2046
    blockhost save "$module" "$scratch/m.model" $(seq 1 60)
    expect_exit 0
    expect_one_line_message "the block kept 50 of the 60 lines"
    { echo 50; seq 1 50; } | sed 's/$/\r/' >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    # A line longer than the block keeps: the model holds its first 999 characters.
    blockhost save "$module" "$scratch/m.model" "$(printf '7%.0s' $(seq 1200))"
    expect_exit 0
    expect_one_line_message "^blockhost: LINE 1 holds 1200 characters; the block keeps the first 999\$"
    { printf '1\r\n'; printf '7%.0s' $(seq 999); printf '\r\n'; } >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    ;;

  run_with_writes_trace_gives_golden_table)
    blockhost run "$module" "$source/examples/example.model" --steps 6 --writes "$data/trace.csv" \
      --output-file "$scratch/run.csv"
    expect_exit 0
    expect_same_file "$data/trace_run.csv" "$scratch/run.csv"
    [ ! -s "$scratch/stdout" ] || fail "the table went to stdout as well"
    ;;

  run_with_builtin_pattern_to_stdout)
    blockhost run "$module" "$source/examples/example.model" --steps 10
    expect_exit 0
    expect_same_file "$data/pattern_run.csv" "$scratch/stdout"
    ;;

  run_with_image_then_writes)
    # Image bytes 0x12 0x34 at offsets 0 and 1, then step 2 overwrites offset 1.
    printf '\022\064' >"$scratch/image.bin"
    printf '2,1,0xFF\n' >"$scratch/writes.csv"
    blockhost save "$module" "$scratch/m.model" 0 1 W0
    expect_exit 0
    blockhost run "$module" "$scratch/m.model" --steps 2 --image "$scratch/image.bin" --writes "$scratch/writes.csv"
    expect_exit 0
    printf 'step,"Address 0","Address 1","Address W0"\n1,18,52,4660\n2,18,255,4863\n' >"$scratch/expected.csv"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    ;;

  run_of_zero_steps_gives_the_header)
    blockhost run "$module" "$source/examples/example.model" --steps 0
    expect_exit 0
    head -n 1 "$data/pattern_run.csv" >"$scratch/expected.csv"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    ;;

  run_paced_by_the_wall_clock)
    # Six steps 200 ms apart: the last starts 1000 ms after the first. Only
    # the lower bound is checked; a loaded machine may take longer.
    started=$(date +%s%N)
    blockhost run "$module" "$source/examples/example.model" --steps 6 --step-ms 200
    took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
    expect_exit 0
    head -n 7 "$data/pattern_run.csv" >"$scratch/expected.csv"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    [ "$took_ms" -ge 1000 ] || fail "six steps 200 ms apart took $took_ms ms"
    ;;

  run_with_time_column_and_time_axis)
    # --time: the milliseconds since the first step before every row; the table is otherwise the same.
    blockhost run "$module" "$source/examples/example.model" --steps 6 --step-ms 100 --time --plot "$scratch/run.svg"
    expect_exit 0
    head -n 7 "$data/pattern_run.csv" | sed '1s/^/ms,/' >"$scratch/expected.csv"
    cut -d, -f2- "$scratch/stdout" | sed '1s/^/ms,/' >"$scratch/table.csv"
    sed -n '1p' "$scratch/stdout" | grep -q '^ms,step,"Address 0",' || fail "no ms column first in the header"
    expect_same_file "$scratch/expected.csv" "$scratch/table.csv"
    # Step k starts (k-1)*100 ms after the first: never before, and the first at 0.
    awk -F, 'NR > 1 { if ($1 < ($2 - 1) * 100 || $1 !~ /^[0-9]+$/) bad = 1 } NR == 2 && $1 > 50 { bad = 1 }
             END { exit bad }' "$scratch/stdout" || fail "the ms column does not follow the steps"
    # The chart's x axis is the run's time: 0 to 0.6 s, labelled in seconds.
    xmllint --noout "$scratch/run.svg" || fail "the chart is not well-formed XML"
    grep -qF 'x: time in s' "$scratch/run.svg" || fail "the chart does not say its x axis is time"
    for label in 0 0.1 0.3 0.6 s; do
      grep -qF ">$label</text>" "$scratch/run.svg" || fail "no x label $label"
    done
    # Without --step-ms the axis counts steps; without --time the table has no ms column.
    blockhost run "$module" "$source/examples/example.model" --steps 6 --plot "$scratch/steps.svg"
    head -n 7 "$data/pattern_run.csv" >"$scratch/expected.csv"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    grep -qF '>step</text>' "$scratch/steps.svg" || fail "the step chart's axis is not in steps"
    ;;

  run_ended_by_ctrl_c)
    # A long paced run, Ctrl+C once its table has some rows: the run ends after a whole step.
    "$source/cmake/wine-run.sh" --prefix "$prefix" "$build/console_ctrl_c.exe" "$scratch/run.csv" 6 \
      "$build/blockhost.exe" run "$module" "$source/examples/example.model" --steps 100000 --step-ms 20 --time \
      --output-file "$scratch/run.csv" --plot "$scratch/run.svg" >"$scratch/stdout" 2>"$scratch/stderr"
    rc=$?
    last_command="run ... --steps 100000 --step-ms 20, then Ctrl+C"
    expect_exit 130
    expect_one_line_message "^blockhost: ended by Ctrl+C after [0-9]* of 100000 steps; the table and the chart hold the steps run\$"
    done_steps=$(sed 's/.*after \([0-9]*\) of.*/\1/' "$scratch/stderr")
    [ "$done_steps" -ge 5 ] && [ "$done_steps" -lt 100000 ] || fail "$done_steps steps run"
    # A whole table: the header, then rows 1..N, each with every column, the last one ended.
    [ "$(tail -c 1 "$scratch/run.csv" | od -An -c | tr -d ' ')" = '\n' ] || fail "the table's last line is cut"
    awk -F, -v n="$done_steps" 'NR == 1 { columns = NF } NR > 1 && (NF != columns || $2 != NR - 1) { bad = 1 }
      END { if (NR - 1 != n) bad = 1; exit bad }' "$scratch/run.csv" || fail "the table is not whole: $(tail -n 2 "$scratch/run.csv")"
    xmllint --noout "$scratch/run.svg" || fail "the chart is not well-formed XML"
    grep -qF ">$done_steps steps, 6 outputs; x: time in s" "$scratch/run.svg" || fail "the chart does not span the steps run"
    rsvg-convert -o "$scratch/run.png" "$scratch/run.svg" || fail "rsvg-convert cannot render the chart"
    ;;

  log_calls_shows_the_hosts_order)
    blockhost --log-calls run "$module" "$source/examples/example.model" --steps 2
    expect_exit 0
    sed -n 's/^call \([A-Za-z0-9]*\)(.*/\1/p' "$scratch/stderr" >"$scratch/calls"
    printf '%s\n' IsUserDLL32 GetDLLName InitUserDLL ReadFromFile GetNumberOfInputsOutputs2 CanSimulateDLL \
      InitSimulationDLL SimulateDLL SimulateDLL EndSimulationDLL2 DisposeUserDLL >"$scratch/expected_calls"
    expect_same_file "$scratch/expected_calls" "$scratch/calls"
    grep -q '^call SimulateDLL(0, 0, 0, block=0x[0-9A-F]\{8\}, 0, outputs=0x[0-9A-F]\{8\})$' "$scratch/stderr" ||
      fail "SimulateDLL's slots are not traced"
    grep -q '^host PLC calls during the run: entry 21 x1, entry 36 x2$' "$scratch/stderr" ||
      fail "the PLC entries' calls are not traced"
    grep -qE '^host (host window 0x[0-9A-F]{8} \(hidden\)|no host window .*HostWindow is 0)$' "$scratch/stderr" ||
      fail "the host window is not traced"
    ;;

  run_against_another_plc_library)
    # The Modbus bridge is an OSL_S7AG.DLL without the stand-in's calls; nothing listens on its port.
    bridge=$build/bridge/OSL_S7AG.DLL
    [ -f "$bridge" ] || { echo "SKIP [$case_name]: no $bridge" >&2; exit 77; }
    cp "$build/blockhost.exe" "$build/OstrelIn.dll" "$bridge" "$scratch/" || fail "cannot copy the modules"
    printf '[Modbus]\r\nHost=127.0.0.1\r\nPort=1\r\nTimeoutMs=50\r\n' >"$scratch/OSL_S7AG.ini"
    run_here() {
      last_command="$*"
      "$source/cmake/wine-run.sh" --prefix "$build/wineprefix" "$scratch/blockhost.exe" "$@" \
        >"$scratch/stdout" 2>"$scratch/stderr"
      rc=$?
    }
    run_here run "$scratch/OstrelIn.dll" "$source/examples/example.model" --steps 1 --writes "$data/trace.csv"
    expect_exit 8
    expect_one_line_message "is not the stand-in: --image and --writes need the stand-in"
    # A correct run with the bridge says nothing of the library; -v names it.
    run_here run "$scratch/OstrelIn.dll" "$source/examples/example.model" --steps 2
    expect_exit 0
    [ ! -s "$scratch/stderr" ] || fail "a run with the bridge wrote to stderr"
    printf '%s\n' "$(head -n 1 "$data/pattern_run.csv")" 1,0,0,0,0,0,0 2,0,0,0,0,0,0 >"$scratch/expected.csv"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    run_here -v run "$scratch/OstrelIn.dll" "$source/examples/example.model" --steps 2
    expect_exit 0
    expect_one_line_message "^blockhost: the module loaded .*OSL_S7AG.DLL, not the stand-in: the block reads that library's image\$"
    expect_same_file "$scratch/expected.csv" "$scratch/stdout"
    ;;

  check_reads_every_line_of_a_saved_model)
    # Each row: the address line (printf %b escapes), a tab, what check must say it reads.
    long_comment="5 //$(printf 'a%.0s' $(seq 120))"
    digits_behind="1//$(printf 'c%.0s' $(seq 98))2"
    span_reads="; warning: the comment runs past its 100-character span, so the"
    nan="; warning: not a number ("
    zero="), so it reads offset 0"
    outside="lies outside the 65536-byte image, so it reads 0"
    cat >"$scratch/table" <<TABLE
12	byte 12
w12 // motor	word 12-13 (high byte first)
W \$10	word 16-17 (high byte first)
\t12\t	byte 12
0x1a	byte 26
\$000000010	byte 16
W65534	word 65534-65535 (high byte first)
 W4	byte 0${nan}a blank before the W keeps it from marking a word${zero}
W 1O	word 0-1 (high byte first)${nan}text after the number${zero}
12h	byte 0${nan}text after the number${zero}
\$1G	byte 0${nan}text after the number${zero}
1 2	byte 0${nan}text after the number${zero}
\$	byte 0${nan}no digits after \$${zero}
-\$10	byte 0${nan}sign before a hexadecimal prefix${zero}
-0x10	byte 0${nan}sign before a hexadecimal prefix${zero}
\$100000000	byte 0${nan}out of range${zero}
2147483648	byte 0${nan}out of range${zero}
// note	byte 0${nan}empty${zero}
W	word 0-1 (high byte first)${nan}empty${zero}
70000	byte 70000; warning: offset 70000 ${outside}
W-2	word -2--1 (high byte first); warning: offset -2 ${outside}
\$FFFFFFFF	byte -1; warning: offset -1 ${outside}
W65535	word 65535-65536 (high byte first); warning: a word at 65535 needs byte 65536, past the end of the 65536-byte image, so it reads 0
${long_comment}	byte 0${span_reads} 22 characters behind it are part of the address${nan}text after the number${zero}
${digits_behind}	byte 12${span_reads} 1 characters behind it are part of the address
TABLE
    check_table save
    expect_exit 10
    expect_stdout_line "warnings: 19 in 18 of 25 lines"
    # Bytes above 127 cannot pass Wine's command line unchanged (it converts
    # them through the Unix locale), so these lines go into a model written as
    # the block writes its section.
    cat >"$scratch/table" <<TABLE
12\0240	byte 0${nan}text after the number${zero}
\0344	byte 0${nan}no digits at the start${zero}
W\024012	word 0-1 (high byte first)${nan}no digits at the start${zero}
7 // \0344\0200\0201	byte 7
TABLE
    check_table file
    expect_exit 10
    expect_stdout_line "warnings: 3 in 3 of 4 lines"
    ;;

  check_of_a_model_without_warnings_exits_0)
    blockhost save "$module" "$scratch/m.model" 0 "W2 // speed" '$10'
    expect_exit 0
    blockhost check "$module" "$scratch/m.model"
    expect_exit 0
    printf '%s\n' '1 "Address 0" byte 0' '2 "Address W2 // speed" word 2-3 (high byte first)' \
      '3 "Address $10" byte 16' 'warnings: 0 in 3 lines' >"$scratch/expected"
    expect_same_file "$scratch/expected" "$scratch/stdout"
    # No lines at all: nothing to warn about.
    blockhost save "$module" "$scratch/empty.model"
    blockhost check "$module" "$scratch/empty.model"
    expect_exit 0
    expect_stdout_line "warnings: 0 in 0 lines"
    ;;

  check_reads_the_lines_the_block_keeps)
    # A count above 50: the block keeps the first 50 lines, and check shows those.
    { echo 52; seq 1 51; echo 'W 1O'; } | sed 's/$/\r/' >"$scratch/m.model"
    blockhost check "$module" m.model
    expect_exit 10
    expect_stdout_line '50 "Address 50" byte 50'
    expect_stdout_line "m.model: warning: the count line says 52, but the block keeps at most 50 lines, so it drops lines 52 to 53 of the file; keep the model to 50 address lines"
    expect_stdout_line "warnings: 0 in 50 lines; 1 in the model file"
    ;;

  check_explains_broken_model_files)
    # Each row: the case, the file's bytes (printf format; - for none), the line check prints, check's exit code.
    defaults="the block keeps its default lines 0 and 1"
    rewrite="write the model with blockhost save, or save it with CR LF (Windows) line ends"
    fix_count="make line 1 the number of address lines that follow"
    long_line=$(printf '7%.0s' $(seq 1200))
    sixty=$( { echo 60; seq 1 60; } | sed 's/$/\\r\\n/' | tr -d '\n')
    cat >"$scratch/table" <<TABLE
lf	2\n0\nW2\n	line 1 ends in LF only, not CR LF, so its count line is not a number and ${defaults}; ${rewrite}	10
bom	\357\273\2772\r\n0\r\nW2\r\n	the file starts with a UTF-8 byte-order mark, so its count line is not a number and ${defaults}; save it as ANSI text without the mark, or write it with blockhost save	10
bad_count	two\r\n0\r\nW2\r\n	the count line "two" is not a number, so ${defaults}; ${fix_count}	10
short	6\r\n0\r\nW2\r\n	the count line says 6, but only 2 lines follow, so the block keeps 2; ${fix_count}	10
long	${sixty}	the count line says 60, but the block keeps at most 50 lines, so it drops lines 52 to 61 of the file; keep the model to 50 address lines	10
long_line	1\r\n${long_line}\r\n	line 2 holds 1200 characters; the block keeps the first 999 and drops 201; shorten the line	10
empty	-	the file is empty, so ${defaults}; write a model with blockhost save	10
garbage	\211PNG\r\n\032\n\000\000\000\rIHDR	the count line "\\x89PNG" is not a number, so ${defaults}; ${fix_count}	10
TABLE
    while IFS='	' read -r name bytes expected code; do
      [ "$bytes" = - ] && bytes=""
      # shellcheck disable=SC2059
      printf "$bytes" >"$scratch/m.model"
      blockhost check "$module" m.model
      [ "$rc" -eq "$code" ] || fail "$name: exit code $rc, expected $code"
      grep -qxF -- "m.model: warning: $expected" "$scratch/stdout" || fail "$name: stdout lacks 'm.model: warning: $expected'"
      [ "$(grep -c ': warning: ' "$scratch/stdout")" -eq 1 ] || fail "$name: more than one finding"
      [ ! -s "$scratch/stderr" ] || fail "$name: check wrote to stderr"
    done <"$scratch/table"
    # The defaults are what check then shows, read by the block itself.
    printf 'two\r\n0\r\nW2\r\n' >"$scratch/m.model"
    blockhost check "$module" m.model
    printf '%s\n' "m.model: warning: the count line \"two\" is not a number, so ${defaults}; ${fix_count}" \
      '1 "Address 0" byte 0' '2 "Address 1" byte 1' 'warnings: 0 in 2 lines; 1 in the model file' >"$scratch/expected"
    expect_same_file "$scratch/expected" "$scratch/stdout"
    # run and info say it on stderr and go on.
    printf '2\n0\nW2\n' >"$scratch/m.model"
    line="blockhost: m.model: warning: line 1 ends in LF only, not CR LF, so its count line is not a number and ${defaults}; ${rewrite}"
    blockhost run "$module" m.model --steps 1
    expect_exit 0
    expect_one_line_message "^$line\$"
    printf 'step,"Address 0","Address 1"\n1,1,2\n' >"$scratch/expected"
    expect_same_file "$scratch/expected" "$scratch/stdout"
    blockhost info "$module" m.model
    expect_exit 0
    expect_one_line_message "^$line\$"
    expect_stdout_line "outputs: 2"
    ;;

  check_knows_the_bridges_areas)
    # The shipped example's areas, in an OSL_S7AG.ini beside the module: holding registers at
    # bytes 0..31, input registers at 186..205, coils in 300, the status record at 1000..1015.
    mkdir "$scratch/host" && cp "$module" "$scratch/host/" || fail "cannot copy the module"
    printf '%s\r\n' '[Modbus]' 'Host=127.0.0.1' 'StatusOffset=1000' '[Area1]' 'Table=Holding' 'First=0' 'Count=16' \
      'ImageOffset=0' '[Area2]' 'Table=Input' 'First=0' 'Count=10' 'ImageOffset=186' '[Area3]' 'Table=Coils' \
      'First=0' 'Count=8' 'ImageOffset=300' >"$scratch/host/OSL_S7AG.ini"
    blockhost save "$module" m.model "W0 // inside" "6" "300 // coils" "500 // outside" "W205 // across the end" \
      "W185 // across the start" "W1000 // link state" "W1006 // failures" "W1015 // past the record"
    expect_exit 0
    blockhost check "$scratch/host/OstrelIn.dll" m.model
    expect_exit 10
    none="; warning: no area of the bridge and no status record fills"
    printf '%s\n' "bridge settings: $scratch/host/OSL_S7AG.ini: 3 areas and 1 status record of 1 PLC" \
      '  PLC1 127.0.0.1:1502: Host=127.0.0.1 Port=1502 Mode=Cyclic CycleMs=10 TimeoutMs=200 ReconnectMs=200 ReconnectMaxMs=5000 MaxInFlight=1 StatusOffset=1000 Protocol=ModbusTcp UnitId=1; Holding 0..15 at byte 0; Input 0..9 at byte 186; Coils 0..7 at byte 300' \
      '  PLC1 [Area1] Holding 0..15: image 0..31' \
      '  PLC1 [Area2] Input 0..9: image 186..205' \
      '  PLC1 [Area3] Coils 0..7: image 300' \
      '  PLC1 status record: image 1000..1015' \
      '1 "Address W0 // inside" word 0-1 (high byte first)' \
      '2 "Address 6" byte 6' \
      '3 "Address 300 // coils" byte 300' \
      "4 \"Address 500 // outside\" byte 500${none} byte 500, so it stays 0" \
      '5 "Address W205 // across the end" word 205-206 (high byte first); warning: the word straddles the end of [Area2] of PLC1 (bytes 186-205): no area fills byte 206, so its low byte stays 0' \
      '6 "Address W185 // across the start" word 185-186 (high byte first); warning: the word straddles the start of [Area2] of PLC1 (bytes 186-205): no area fills byte 185, so its high byte stays 0' \
      '7 "Address W1000 // link state" word 1000-1001 (high byte first)' \
      '8 "Address W1006 // failures" word 1006-1007 (high byte first)' \
      '9 "Address W1015 // past the record" word 1015-1016 (high byte first); warning: the word straddles the end of the status record of PLC1 (bytes 1000-1015): no area fills byte 1016, so its low byte stays 0' \
      'warnings: 4 in 4 of 9 lines' >"$scratch/expected"
    expect_same_file "$scratch/expected" "$scratch/stdout"
    # --ini names another file: one area of input registers at 500.
    printf '%s\r\n' '[Modbus]' 'Host=10.0.0.5' '[Area1]' 'Table=Input' 'First=0' 'Count=1' 'ImageOffset=500' >"$scratch/other.ini"
    blockhost save "$module" m.model "500 // now inside" "W0 // now outside"
    blockhost check "$scratch/host/OstrelIn.dll" m.model --ini other.ini
    expect_exit 10
    expect_stdout_line "bridge settings: other.ini: 1 area and 0 status records of 1 PLC"
    expect_stdout_line '1 "Address 500 // now inside" byte 500'
    expect_stdout_line "2 \"Address W0 // now outside\" word 0-1 (high byte first)${none} bytes 0-1, so it stays 0"
    blockhost check "$module" m.model --ini "$scratch/no-such.ini"
    expect_exit 5
    expect_one_line_message "cannot read .*no-such.ini (error 2: "
    ;;

  check_says_what_the_bridge_does_with_the_ini)
    # The table the bridge's settings test reads too: each mistake gives its one finding, exit 12.
    blockhost save "$module" m.model "0"
    expect_exit 0
    tab=$(printf '\t')
    grep -v '^#' "$data/ini_mistakes.txt" | while IFS="$tab" read -r name lines findings; do
      [ -n "$name" ] || continue
      printf '%s\r\n' "$lines" | sed 's/|/\r\n/g' >"$scratch/$name.ini"
      blockhost check "$module" m.model --ini "$name.ini"
      if [ "$findings" = "-" ]; then
        [ "$rc" -le 10 ] || fail "$name: exit code $rc, expected no finding"
        ! grep -q ': warning: ' "$scratch/stdout" || fail "$name: a finding in a correct file"
        continue
      fi
      [ "$rc" -eq 12 ] || fail "$name: exit code $rc, expected 12"
      printf '%s\n' "$findings" | tr "$tab" '\n' >"$scratch/findings"
      count=0
      while IFS= read -r finding; do
        grep -qxF -- "$name.ini: warning: $finding" "$scratch/stdout" || fail "$name: stdout lacks '$finding'"
        count=$((count + 1))
      done <"$scratch/findings"
      [ "$(grep -c ': warning: ' "$scratch/stdout")" -eq "$count" ] || fail "$name: findings other than the table's"
      grep -q "; $count in the bridge.s settings\$" "$scratch/stdout" || fail "$name: the summary does not count them"
    done || exit 1
    ;;

  check_looks_for_the_ini_where_the_bridge_does)
    # With the bridge loaded, check reads the ini beside it, and a file saved as OSL_S7AG.ini.txt is named.
    bridge=$build/bridge/OSL_S7AG.DLL
    [ -f "$bridge" ] || { echo "SKIP [$case_name]: no $bridge" >&2; exit 77; }
    cp "$build/blockhost.exe" "$build/OstrelIn.dll" "$bridge" "$scratch/" || fail "cannot copy the modules"
    printf '%s\r\n' '[Modbus]' 'Host=10.0.0.5' >"$scratch/OSL_S7AG.ini.txt"
    blockhost save "$module" m.model "0"
    program=$scratch/blockhost.exe
    blockhost check "$scratch/OstrelIn.dll" m.model
    expect_exit 12
    grep -q "^bridge settings: no OSL_S7AG.ini in .*: the bridge's defaults are in effect (there is .*OSL_S7AG.ini.txt: rename it to OSL_S7AG.ini)\$" \
      "$scratch/stdout" || fail "the near name is not named"
    expect_stdout_line 'bridge settings: the defaults: 1 area and 0 status records of 1 PLC'
    expect_stdout_line '  PLC1 the default area Holding 0..99: image 0..199'
    mv "$scratch/OSL_S7AG.ini.txt" "$scratch/OSL_S7AG.ini"
    blockhost check "$scratch/OstrelIn.dll" m.model
    expect_exit 0
    grep -q '^bridge settings: .*OSL_S7AG.ini: 1 area and 0 status records of 1 PLC$' "$scratch/stdout" ||
      fail "the ini beside the bridge is not read"
    [ ! -s "$scratch/stderr" ] || fail "check with the bridge wrote to stderr"
    ;;

  check_at_the_desk_reads_what_the_recording_fills)
    # Mode=Replay: the lines are checked against the recording's bytes (0..63), not the ini's areas.
    cp "$data/trace.rec" "$scratch/plant.rec" || fail "cannot copy the recording"
    printf '%s\r\n' '[Bridge]' 'Mode=Replay' 'ReplayFile=plant.rec' '[PLC1]' 'Host=10.0.0.5' '[Area1]' 'Table=Holding' \
      'First=0' 'Count=50' 'ImageOffset=100' >"$scratch/desk.ini"
    blockhost save "$module" m.model "W0 // recorded" "63 // recorded" "100 // the ini's area only"
    blockhost check "$module" m.model --ini "$scratch/desk.ini"
    expect_exit 10
    grep -q '^.*desk.ini: Mode=Replay: the lines are checked against what .*plant.rec fills (recorded 2026-12-24 12:00:00 UTC): ' \
      "$scratch/stdout" || fail "the recording is not named"
    expect_stdout_line '  recorded bytes: image 0..63'
    ! grep -q '^  PLC1 10.0.0.5' "$scratch/stdout" || fail "the ini's PLC is shown in effect, though a replay polls none"
    expect_stdout_line '1 "Address W0 // recorded" word 0-1 (high byte first)'
    expect_stdout_line '2 "Address 63 // recorded" byte 63'
    expect_stdout_line '3 "Address 100 // the ini'"'"'s area only" byte 100; warning: no area of the bridge and no status record fills byte 100, so it stays 0'
    # A recording that is not there: nothing is replayed, a finding.
    rm "$scratch/plant.rec"
    blockhost check "$module" m.model --ini "$scratch/desk.ini"
    expect_exit 12
    grep -q '^.*desk.ini: warning: Mode=Replay: .*plant.rec: cannot be read (error 2: .*): the bridge replays nothing and every line stays 0$' \
      "$scratch/stdout" || fail "the missing recording is not a finding"
    ;;

  check_lists_the_nodes_of_an_opcua_area)
    # Each node with the bytes its value takes, so the address lines can be written from them.
    printf '%s\r\n' '[PLC1]' 'Protocol=OpcUa' 'Host=10.0.0.7' 'Namespace=http://www.siemens.com/simatic-s7-opcua' \
      '[Area1]' 'ImageOffset=100' 'Node1=Int*10 "DB1"."Speed"' 'Node2=Bytes[8] "DB1"."Name"' 'Node3=Bool ns=4;i=17' \
      >"$scratch/ua.ini"
    blockhost save "$module" m.model "W100 // speed" "110 // flag" "W111 // past the nodes"
    blockhost check "$module" m.model --ini "$scratch/ua.ini"
    expect_exit 10
    expect_stdout_line '  PLC1 [Area1] 3 nodes, image 100..110: image 100..110'
    expect_stdout_line '    Node1 Int*10 "DB1"."Speed": image 100..101'
    expect_stdout_line '    Node2 Bytes[8] "DB1"."Name": image 102..109'
    expect_stdout_line '    Node3 Bool ns=4;i=17: image 110'
    expect_stdout_line '1 "Address W100 // speed" word 100-101 (high byte first)'
    expect_stdout_line '2 "Address 110 // flag" byte 110'
    ! grep -q ': warning: ' "$scratch/stdout" || fail "a finding in a correct OPC UA ini"
    ;;

  check_names_the_pki_folder_of_a_secure_plc)
    # A PLC with Sign or SignAndEncrypt gets the sentence of its PKI folder; one with None none.
    printf '%s\r\n' '[Bridge]' 'PkiFolder=certs' '[PLC1]' 'Protocol=OpcUa' 'Host=10.0.0.7' 'Security=SignAndEncrypt' \
      'SecurityPolicy=Basic256Sha256' '[PLC2]' 'Protocol=OpcUa' 'Host=10.0.0.8' >"$scratch/ua.ini"
    blockhost save "$module" m.model "0"
    blockhost check "$module" m.model --ini ua.ini
    [ "$rc" -le 10 ] || fail "exit code $rc, expected no finding"
    ! grep -q ': warning: ' "$scratch/stdout" || fail "a finding in a correct ini"
    grep -qF '  PLC1 10.0.0.7:4840: Security=SignAndEncrypt with the PKI folder .\certs: the bridge makes its certificate .\certs\own\OstrelIn_bridge.der on the first connection' "$scratch/stdout" ||
      fail "no PKI sentence for PLC1"
    grep -qF 'is saved in .\certs\rejected, from where moving it into .\certs\trusted trusts it (none is trusted yet).' "$scratch/stdout" ||
      fail "the sentence does not say where to move a rejected certificate"
    ! grep -q '^  PLC2 .*PKI folder' "$scratch/stdout" || fail "a sentence for PLC2, which has security None"
    [ ! -e "$scratch/certs" ] || fail "check made the PKI folder"
    # Made, the certificate is named with its thumbprint.
    blockhost cert --ini ua.ini
    expect_exit 0
    thumbprint=$(sha1sum certs/own/OstrelIn_bridge.der | cut -c1-40 | tr a-f A-F)
    cp "$source/tests/crypto/fixtures/rsa2048.der" certs/trusted/plc.der || fail "no fixture to trust"
    blockhost check "$module" m.model --ini ua.ini
    grep -qF "the server's administrator is to trust the bridge's certificate .\certs\own\OstrelIn_bridge.der (thumbprint $thumbprint)" "$scratch/stdout" ||
      fail "the sentence does not name the certificate made"
    grep -qF '(1 certificate is trusted now).' "$scratch/stdout" || fail "the trusted certificate is not counted"
    ;;

  check_refuses_another_block_type)
    # The same module, renamed: check knows only the rules of "Ostrel Output".
    cp "$build/OSL_S7AG.DLL" "$scratch/" || fail "cannot copy the PLC library"
    perl -0777 -pe 's/Ostrel Output\0/Ostrel Outpux\0/g' "$module" >"$scratch/Other.dll"
    cmp -s "$module" "$scratch/Other.dll" && fail "the block type's name was not found in the module"
    blockhost save "$module" "$scratch/m.model" 0
    blockhost check "$scratch/Other.dll" "$scratch/m.model"
    expect_exit 11
    expect_one_line_message 'the block type is "Ostrel Outpux", not "Ostrel Output"'
    [ ! -s "$scratch/stdout" ] || fail "check printed lines for another block type"
    blockhost check "$build/OSL_S7AG.DLL" "$scratch/m.model"
    expect_exit 4
    blockhost check "$module" "$scratch/no-such.model"
    expect_exit 5
    ;;

  run_with_plot_draws_every_output)
    blockhost run "$module" "$source/examples/example.model" --steps 10 --plot "$scratch/run.svg"
    expect_exit 0
    expect_same_file "$data/pattern_run.csv" "$scratch/stdout"
    xmllint --noout "$scratch/run.svg" || fail "the chart is not well-formed XML"
    series=$(grep -c '<polyline class="series"' "$scratch/run.svg")
    [ "$series" -eq 6 ] || fail "$series series, expected 6"
    # Drawn as steps: two points per step in every series, every segment level
    # or upright in turn, the value held to the end of the last step.
    sed -n 's/.*<polyline class="series".* points="\([^"]*\)".*/\1/p' "$scratch/run.svg" >"$scratch/points"
    awk '{ print NF }' "$scratch/points" | sort -u >"$scratch/counts"
    echo 20 >"$scratch/expected_counts"
    expect_same_file "$scratch/expected_counts" "$scratch/counts"
    awk '{ for (i = 2; i <= NF; ++i) { split($(i-1), a, ","); split($i, b, ",");
             if (i % 2 == 0 ? a[2] != b[2] : a[1] != b[1]) bad = 1 }
           split($1, f, ","); split($NF, l, ","); if (f[1] != 80.0 || l[1] != 976.0) bad = 1 }
         END { exit bad }' "$scratch/points" || fail "a series is not drawn as steps: $(head -n 1 "$scratch/points")"
    for name in 'Address 0' 'Address 1 // valve' 'Address W $20 // speed' 'Address $11 // spare'; do
      grep -qF "  $name</text>" "$scratch/run.svg" || fail "no panel named $name"
    done
    grep -qiE '<script|href|url\(' "$scratch/run.svg" && fail "the chart refers to a script or an outside resource"
    rsvg-convert -o "$scratch/run.png" "$scratch/run.svg" || fail "rsvg-convert cannot render the chart"
    size=$(od -An -tu1 -j16 -N8 "$scratch/run.png" | awk '{ print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
    [ "$size" = "1000 848" ] || fail "the PNG is $size, expected 1000 848"
    ;;

  run_with_plot_escapes_names)
    # Written as the block writes its section: Wine's command line would not carry the 8-bit bytes.
    printf '3\r\n0 // <a & b>\r\n1 // \344\200\201\001"\r\nW2\r\n' >"$scratch/m.model"
    blockhost run "$module" "$scratch/m.model" --steps 1 --plot "$scratch/run.svg" --output-file "$scratch/run.csv"
    expect_exit 0
    xmllint --noout "$scratch/run.svg" || fail "the chart is not well-formed XML"
    grep -qF '&lt;a &amp; b&gt;' "$scratch/run.svg" || fail "markup in a name is not escaped"
    grep -qF '// &#xE4;&#x20AC;&#xFFFD;&#xFFFD;&quot;' "$scratch/run.svg" || fail "8-bit characters are not converted"
    rsvg-convert -o "$scratch/run.png" "$scratch/run.svg" || fail "rsvg-convert cannot render the chart"
    blockhost run "$module" "$scratch/m.model" --steps 1 --plot "$scratch/no/such/dir/run.svg"
    expect_exit 7
    expect_one_line_message "cannot create .*run.svg (error 3: .*)$"
    [ ! -s "$scratch/stdout" ] || fail "the run went on without its chart"
    ;;

  run_of_100000_steps_plots_a_bounded_chart)
    blockhost run "$module" "$source/examples/example.model" --steps 100000 --output-file "$scratch/run.csv" \
      --plot "$scratch/run.svg"
    expect_exit 0
    rows=$(wc -l <"$scratch/run.csv")
    [ "$rows" -eq 100001 ] || fail "$rows table lines, expected 100001"
    xmllint --noout "$scratch/run.svg" || fail "the chart is not well-formed XML"
    # At most four samples (first, lowest, highest, last) per pixel column of
    # the 896 a panel has, each drawn as a level and an upright.
    sed -n 's/.*<polyline class="series".* points="\([^"]*\)".*/\1/p' "$scratch/run.svg" | awk '{ print NF }' \
      >"$scratch/counts"
    [ "$(wc -l <"$scratch/counts")" -eq 6 ] || fail "not 6 series"
    awk '$1 < 1792 || $1 > 7168 { bad = 1 } END { exit bad }' "$scratch/counts" ||
      fail "point counts outside 1792..7168: $(tr '\n' ' ' <"$scratch/counts")"
    # The byte at offset 0 counts through 0..255 many times: the thinned curve still reaches both ends.
    grep -qF '>min 0, max 255</text>' "$scratch/run.svg" || fail "the range of the first output is lost"
    rsvg-convert -o "$scratch/run.png" "$scratch/run.svg" || fail "rsvg-convert cannot render the chart"
    ;;

  info_names_module_version_and_entry_points)
    blockhost info "$module"
    expect_exit 0
    expect_stdout_line "module: $module"
    expect_stdout_line "block type: \"Ostrel Output\""
    expect_stdout_line "file version: 1.0.0.1 (the module's version resource, as its Properties show it)"
    expect_stdout_line "product version: 1.0.0.0 (the product's number in the same resource)"
    grep -q "^system file lines: 0 (NumberOfLinesInSystemFile, .*first line)$" "$scratch/stdout" ||
      fail "system file lines are not explained"
    expect_stdout_line "PLC library: OSL_S7AG.DLL (the stand-in)"
    expect_stdout_line "entry points: 16 of 16 present"
    for entry in IsUserDLL32 GetDLLName InitUserDLL DisposeUserDLL GetParameterStruct GetDialogEnableStruct \
      GetNumberOfInputsOutputs GetNumberOfInputsOutputs2 CallParameterDialogDLL CanSimulateDLL \
      InitSimulationDLL SimulateDLL EndSimulationDLL2 WriteToFile ReadFromFile NumberOfLinesInSystemFile; do
      expect_stdout_line "  present $entry"
    done
    ;;

  info_with_model_lists_the_outputs)
    blockhost info "$module" "$source/examples/example.model"
    expect_exit 0
    sed -n '/^inputs:/,/^system file lines:/p' "$scratch/stdout" | sed '$d' >"$scratch/outputs"
    printf '%s\n' 'inputs: 0' 'outputs: 6' '  1 "Address 0"' '  2 "Address 1 // valve"' '  3 "Address W2"' \
      '  4 "Address $10"' '  5 "Address W $20 // speed"' '  6 "Address $11 // spare"' >"$scratch/expected"
    expect_same_file "$scratch/expected" "$scratch/outputs"
    ;;

  info_of_a_module_without_entry_points_names_them_missing)
    blockhost info "$build/OSL_S7AG.DLL"
    expect_exit 4
    expect_stdout_line "entry points: 0 of 16 present"
    expect_stdout_line "  missing IsUserDLL32"
    expect_stdout_line "  missing SimulateDLL"
    expect_one_line_message "lacks entry points of a block module: IsUserDLL32"
    ;;

  help_and_version)
    blockhost --help
    expect_exit 0
    grep -q '^Usage: blockhost' "$scratch/stdout" || fail "no usage text"
    grep -q '^  5  an input file is missing or unreadable$' "$scratch/stdout" || fail "exit codes not documented"
    grep -q '^  check MODULE MODEL ' "$scratch/stdout" || fail "check is not listed"
    grep -q -- '--plot FILE.svg' "$scratch/stdout" || fail "--plot is not listed"
    grep -q '^  10 check: ' "$scratch/stdout" || fail "exit code 10 is not documented"
    grep -q '^  11 check: ' "$scratch/stdout" || fail "exit code 11 is not documented"
    grep -q '^  12 check: ' "$scratch/stdout" || fail "exit code 12 is not documented"
    grep -q '^  -v, --verbose ' "$scratch/stdout" || fail "-v is not listed"
    grep -q '^  130 run: ended by Ctrl+C' "$scratch/stdout" || fail "exit code 130 is not documented"
    grep -q '^  cert \[--ini FILE\] \[--renew\]$' "$scratch/stdout" || fail "cert is not listed"
    grep -q '^  14 cert: ' "$scratch/stdout" || fail "exit code 14 is not documented"
    grep -q '^  run MODULE MODEL --steps N \[--step-ms N\] \[--time\]' "$scratch/stdout" || fail "run's line lacks --step-ms"
    grep -q 'with the bridge there the block' "$scratch/stdout" || fail "run does not name the bridge"
    blockhost --version
    expect_exit 0
    grep -qx 'blockhost [0-9]*\.[0-9]*\.[0-9]*' "$scratch/stdout" || fail "no version"
    ;;

  error_bad_arguments)
    for words in "" "frobnicate $module" "run $module m.model" "run $module m.model --steps -3" "info"; do
      # shellcheck disable=SC2086
      blockhost $words
      expect_exit 2
      expect_one_line_message "see blockhost --help"
    done
    blockhost save "$module" "$scratch/m.model" "$(printf 'a\rb')"
    expect_exit 2
    expect_one_line_message "LINE 1 holds a line break"
    [ ! -e "$scratch/m.model" ] || fail "a model was written"
    ;;

  error_missing_module)
    blockhost run "$scratch/no-such.dll" "$source/examples/example.model" --steps 1
    expect_exit 3
    expect_one_line_message "cannot load module"
    printf 'not a module' >"$scratch/garbage.dll"
    blockhost info "$scratch/garbage.dll"
    expect_exit 3
    expect_one_line_message "cannot load module"
    ;;

  error_load_failures_name_the_cause)
    # blockhost and the block alone in a folder: the PLC library they need is nowhere.
    mkdir "$scratch/alone" && cp "$build/blockhost.exe" "$module" "$scratch/alone/" || fail "cannot copy"
    program=$scratch/alone/blockhost.exe
    blockhost info "$scratch/alone/OstrelIn.dll"
    expect_exit 3
    expect_one_line_message "OstrelIn.dll: it needs OSL_S7AG.DLL, which is in none of the folders Windows looks in (error 126: .*): blockhost's folder (.*alone), the system folder (.*), .*the folders on PATH; put OSL_S7AG.DLL beside blockhost.exe\$"
    # A PLC library there, but one that cannot load: the reason is its own.
    make_64_bit_dll "$scratch/alone/OSL_S7AG.DLL"
    blockhost info "$scratch/alone/OstrelIn.dll"
    expect_exit 3
    expect_one_line_message "it needs OSL_S7AG.DLL, and .*alone.OSL_S7AG.DLL does not load: it is built for x64 (64-bit), not for x86"
    program=$build/blockhost.exe
    make_64_bit_dll "$scratch/Wide.dll"
    blockhost info "$scratch/Wide.dll"
    expect_exit 3
    expect_one_line_message "Wide.dll: it is built for x64 (64-bit), not for x86 (error 193: .*); blockhost and the host are 32-bit programs and load only 32-bit DLLs\$"
    printf '[Modbus]\r\nHost=127.0.0.1\r\n' >"$scratch/text.dll"
    blockhost info "$scratch/text.dll"
    expect_exit 3
    expect_one_line_message "text.dll: it is a text file, not a DLL (error 193: Bad EXE format for the file.); is it a model or an ini?"
    # The arguments swapped: the model in the module's place.
    blockhost info "$source/examples/example.model" "$module"
    expect_exit 3
    expect_one_line_message "example.model: it is a text file, not a DLL .*The module comes first: blockhost COMMAND MODULE MODEL\$"
    blockhost run "$scratch/no-such.dll" "$source/examples/example.model" --steps 1
    expect_exit 3
    expect_one_line_message "no-such.dll: there is no such file (error 2: "
    head -c 3000 /dev/urandom | tr -d 'M' >"$scratch/noise.dll"
    blockhost info "$scratch/noise.dll"
    expect_exit 3
    expect_one_line_message "noise.dll: it is not a Windows module (error "
    ;;

  error_load_failure_names_the_setting_not_text)
    # The suite's settings are shared by every program of a prefix: this runs in the settings tests' own.
    prefix=$build/wineprefix-settings
    key='HKCU\Software\Tessaly\Halvex 7\General Settings'
    reg() { "$source/cmake/wine-run.sh" --prefix "$prefix" reg "$@" >/dev/null 2>&1; }
    reg delete 'HKCU\Software\Tessaly\Halvex 7' /f
    reg add "$key" /v 'Default User' /t REG_SZ /d somebody /f || fail "cannot set a value"
    # An empty value of another type reads as empty text: the block loads past it, and so it is not named.
    reg add "$key" /v 'Auto Info Open' /t REG_BINARY /f || fail "cannot set a value"
    reg add "$key" /v 'Tooltip Help' /t REG_DWORD /d 1 /f || fail "cannot set a value"
    blockhost info "$module"
    got=$rc
    reg delete 'HKCU\Software\Tessaly\Halvex 7' /f
    rc=$got
    expect_exit 3
    expect_one_line_message "OstrelIn.dll: its start-up failed (error 1114: .*): the setting \"Tooltip Help\" under HKEY_CURRENT_USER.Software.Tessaly.Halvex 7.General Settings is REG_DWORD, not text; enter it again as a string value (REG_SZ), or delete it\$"
    blockhost info "$module"
    expect_exit 0
    ;;

  error_module_without_entry_points)
    blockhost run "$build/OSL_S7AG.DLL" "$source/examples/example.model" --steps 1
    expect_exit 4
    expect_one_line_message "lacks entry points for a run: IsUserDLL32, InitUserDLL, DisposeUserDLL, ReadFromFile"
    [ ! -s "$scratch/stdout" ] || fail "a table was written"
    ;;

  error_missing_or_malformed_input_files)
    blockhost run "$module" "$scratch/no-such.model" --steps 1
    expect_exit 5
    expect_one_line_message "cannot read .*no-such.model"
    blockhost edit "$module" "$scratch/no/such/dir/m.model"
    expect_exit 5
    blockhost run "$module" "$source/examples/example.model" --steps 1 --writes "$scratch/no-such.csv"
    expect_exit 5
    expect_one_line_message "cannot read .*no-such.csv (error 2: .*)$"
    blockhost run "$module" "$source/examples/example.model" --steps 1 --image "$scratch/no-such.bin"
    expect_exit 5
    expect_one_line_message "cannot read .*no-such.bin (error 2: .*)$"
    printf '1,2,3\n1,70000,1\n' >"$scratch/bad.csv"
    blockhost run "$module" "$source/examples/example.model" --steps 1 --writes "$scratch/bad.csv"
    expect_exit 6
    expect_one_line_message "bad.csv:2: offset lies outside the image"
    head -c 65537 /dev/zero >"$scratch/big.bin"
    blockhost run "$module" "$source/examples/example.model" --steps 1 --image "$scratch/big.bin"
    expect_exit 6
    expect_one_line_message "holds 65537 bytes"
    ;;

  error_unwritable_output)
    blockhost run "$module" "$source/examples/example.model" --steps 1 --output-file "$scratch/no/such/dir/out.csv"
    expect_exit 7
    expect_one_line_message "cannot create .*out.csv (error 3: .*)$"
    blockhost save "$module" "$scratch/no/such/dir/m.model" 0
    expect_exit 7
    expect_one_line_message "cannot create"
    ;;

  edit_ok_writes_the_section_back)
    need_display
    # "   3": a count the block reads but never writes so, to show the file was written anew.
    printf '   3\r\n0\r\nW2\r\n// note\r\n' >"$scratch/m.model"
    # Focus starts on OK; Tab, Tab reaches the memo, where a new first line is typed; Tab back to OK, Enter.
    edit_with_keys Tab Tab ctrl+Home type:W4 Return Tab Return
    expect_exit 0
    grep -q '^confirmed: .*m.model written$' "$scratch/stdout" || fail "no confirmation on stdout"
    printf '4\r\nW4\r\n0\r\nW2\r\n// note\r\n' >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    ;;

  edit_on_a_new_file_writes_it)
    need_display
    # The dialog opens on the block's default lines 0 and 1, each with its line end; a third is typed, then OK.
    edit_with_keys Tab Tab ctrl+End type:W4 Tab Return
    expect_exit 0
    grep -q '^confirmed: .*m.model written$' "$scratch/stdout" || fail "no confirmation on stdout"
    expect_one_line_message "m.model is new: the dialog starts from the block's default lines"
    printf '3\r\n0\r\n1\r\nW4\r\n' >"$scratch/expected.model"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    ;;

  edit_cancel_leaves_the_model_untouched)
    need_display
    printf '   3\r\n0\r\nW2\r\n// note\r\n' >"$scratch/m.model"
    cp "$scratch/m.model" "$scratch/expected.model"
    # Edit the memo, then Tab on to Cancel (Memo1 -> Button1 -> Button2) and press it.
    edit_with_keys Tab Tab type:W9 Tab Tab space
    expect_exit 0
    grep -q '^not confirmed: .*m.model unchanged$' "$scratch/stdout" || fail "no cancellation on stdout"
    expect_same_file "$scratch/expected.model" "$scratch/m.model"
    ;;

  cert_makes_the_certificate_once_and_shows_it)
    # [Bridge] PkiFolder beside the ini; the facts cross-checked with openssl and sha1sum.
    win=$(printf 'Z:%s' "$scratch" | tr / '\\')
    printf '[Bridge]\r\nPkiFolder=certs\r\n' >"$scratch/OSL_S7AG.ini"
    blockhost cert --ini OSL_S7AG.ini
    expect_exit 0
    own=$scratch/certs/own/OstrelIn_bridge.der key=$scratch/certs/own/private/OstrelIn_bridge.key
    [ -s "$own" ] && [ -s "$key" ] || fail "no certificate or key in certs/own"
    [ -d "$scratch/certs/trusted" ] && [ -d "$scratch/certs/rejected" ] || fail "no trusted/ or rejected/"
    expect_stdout_line "PKI folder:     $win\\certs ($win\\OSL_S7AG.ini)"
    expect_stdout_line "certificate:    $win\\certs\\own\\OstrelIn_bridge.der (made now)"
    expect_stdout_line "private key:    $win\\certs\\own\\private\\OstrelIn_bridge.key"
    thumbprint=$(sha1sum "$own" | cut -c1-40 | tr a-f A-F)
    expect_stdout_line "thumbprint:     $thumbprint (SHA-1)"
    computer=$(sed -n 's/^ApplicationUri: urn:\(.*\):OstrelIn:bridge$/\1/p' "$scratch/stdout")
    [ -n "$computer" ] || fail "no ApplicationUri urn:<computer>:OstrelIn:bridge"
    expect_stdout_line "subject:        CN=OstrelIn bridge@$computer, O=OstrelIn"
    openssl x509 -inform der -in "$own" -noout -text >"$scratch/x509" || fail "openssl cannot read the certificate"
    grep -q "URI:urn:$computer:OstrelIn:bridge, DNS:$computer" "$scratch/x509" || fail "the subjectAltName is not the URI and DNS name"
    grep -q "Public-Key: (2048 bit)" "$scratch/x509" || fail "the key is not of 2048 bits"
    grep -q "sha256WithRSAEncryption" "$scratch/x509" || fail "not signed with SHA-256"
    # Self-signed: its signature verifies with its own key.
    openssl x509 -inform der -in "$own" -out "$scratch/own.pem" &&
      openssl verify -check_ss_sig -CAfile "$scratch/own.pem" "$scratch/own.pem" >/dev/null || fail "the self-signature does not verify"
    # The key is the certificate's: the same public key, in PKCS#8.
    openssl pkey -inform der -in "$key" -pubout >"$scratch/key.pub" || fail "openssl cannot read the key as PKCS#8"
    openssl x509 -inform der -in "$own" -noout -pubkey >"$scratch/cert.pub"
    expect_same_file "$scratch/cert.pub" "$scratch/key.pub"
    valid=$(sed -n 's/^valid:          \([0-9-]*\) .* to \([0-9-]*\) .*$/\1 \2/p' "$scratch/stdout")
    from=${valid%% *} to=${valid##* }
    [ "$(date -u -d "$from" +%s)" -lt "$(date -u +%s)" ] || fail "valid from $from, not before now"
    [ "${to%%-*}" -eq $((${from%%-*} + 20)) ] || fail "valid to $to, not twenty years after $from"
    # Asked again, the same certificate, read, not made.
    cp "$scratch/stdout" "$scratch/first"
    blockhost cert --ini OSL_S7AG.ini
    expect_exit 0
    expect_stdout_line "certificate:    $win\\certs\\own\\OstrelIn_bridge.der"
    expect_stdout_line "thumbprint:     $thumbprint (SHA-1)"
    # Without --ini: OSL_S7AG.ini of the current folder; none there: pki beside it.
    mkdir "$scratch/bare" && cd "$scratch/bare" || fail "no scratch folder"
    blockhost cert
    expect_exit 0
    expect_stdout_line "PKI folder:     $win\\bare\\pki (no OSL_S7AG.ini in $win\\bare\\: the default)"
    [ -s "$scratch/bare/pki/own/OstrelIn_bridge.der" ] || fail "no certificate in bare/pki/own"
    ;;

  cert_the_bridge_makes_on_its_first_secure_connection)
    # Two PLCs asking for Sign against a server that never answers: the bridge
    # makes one certificate in pki beside itself before its first Hello (in
    # step mode, on the host's thread, within the run's start), and cert shows it.
    bridge=$build/bridge/OSL_S7AG.DLL
    [ -f "$bridge" ] || { echo "SKIP [$case_name]: no $bridge" >&2; exit 77; }
    cp "$build/blockhost.exe" "$build/OstrelIn.dll" "$bridge" "$scratch/" || fail "cannot copy the modules"
    /usr/bin/python3 -c '
import socket, sys
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(8)
print(server.getsockname()[1], flush=True)
held = []
while True:
    held.append(server.accept()[0])
' >"$scratch/port" &
listener=$!
trap 'kill $listener 2>/dev/null' EXIT
while [ ! -s "$scratch/port" ]; do sleep 0.1; done
port=$(cat "$scratch/port")
printf '%s\r\n' '[Bridge]' 'Mode=Step' \
  '[PLC1]' 'Protocol=OpcUa' 'Host=127.0.0.1' "Port=$port" 'Security=Sign' 'TimeoutMs=100' \
  '[PLC2]' 'Protocol=OpcUa' 'Host=127.0.0.1' "Port=$port" 'Security=SignAndEncrypt' 'TimeoutMs=100' \
  '[Area1]' 'PLC=1' 'ImageOffset=0' 'Node1=Int ns=2;i=1' '[Area2]' 'PLC=2' 'ImageOffset=2' 'Node1=Int ns=2;i=1' \
  >"$scratch/OSL_S7AG.ini"
    blockhost save "$module" m.model "0"
    program=$scratch/blockhost.exe
    blockhost run "$scratch/OstrelIn.dll" m.model --steps 2
    expect_exit 0
    [ -s "$scratch/pki/own/OstrelIn_bridge.der" ] || fail "the bridge made no certificate in pki beside itself"
    [ -s "$scratch/pki/own/private/OstrelIn_bridge.key" ] || fail "the bridge made no key"
    [ "$(ls "$scratch/pki/own/private")" = "OstrelIn_bridge.key" ] || fail "more than the key in own/private"
    thumbprint=$(sha1sum "$scratch/pki/own/OstrelIn_bridge.der" | cut -c1-40 | tr a-f A-F)
    blockhost cert
    expect_exit 0
    grep -q '^certificate: .*\\pki\\own\\OstrelIn_bridge.der$' "$scratch/stdout" || fail "cert does not show the bridge's certificate as read"
    expect_stdout_line "thumbprint:     $thumbprint (SHA-1)"
    ;;

  cert_two_processes_at_once_make_one_pair)
    # Two blockhost cert on a folder with no pair, started together, three times
    # over: each shows the one certificate the folder keeps.
    for round in 1 2 3; do
      rm -rf pki
      for which in a b; do
        "$source/cmake/wine-run.sh" --prefix "$prefix" "$program" cert >"$scratch/out.$which" 2>"$scratch/err.$which" &
      done
      wait
      kept=$(sha1sum pki/own/OstrelIn_bridge.der | cut -c1-40 | tr a-f A-F)
      for which in a b; do
        [ ! -s "$scratch/err.$which" ] || { cat "$scratch/err.$which" >&2; fail "round $round: cert $which failed"; }
        grep -qxF "thumbprint:     $kept (SHA-1)" "$scratch/out.$which" || fail "round $round: cert $which shows another certificate"
      done
      [ "$(ls pki)" = "$(printf 'own\nrejected\ntrusted')" ] || fail "round $round: scratch folders left: $(ls pki)"
    done
    ;;

  cert_renew_keeps_the_old_pair)
    blockhost cert
    expect_exit 0
    cp pki/own/OstrelIn_bridge.der old.der && cp pki/own/private/OstrelIn_bridge.key old.key || fail "no pair made"
    old=$(sed -n 's/^thumbprint: *\([0-9A-F]*\) .*/\1/p' "$scratch/stdout")
    blockhost cert --renew
    expect_exit 0
    grep -q '^certificate: .*OstrelIn_bridge.der (made now; the old pair kept as .old files)$' "$scratch/stdout" ||
      fail "the renewal does not say it kept the old pair"
    new=$(sed -n 's/^thumbprint: *\([0-9A-F]*\) .*/\1/p' "$scratch/stdout")
    [ -n "$new" ] && [ "$new" != "$old" ] || fail "the thumbprint stayed $old"
    expect_same_file old.der pki/own/OstrelIn_bridge.der.old
    expect_same_file old.key pki/own/private/OstrelIn_bridge.key.old
    [ "$(sha1sum pki/own/OstrelIn_bridge.der | cut -c1-40 | tr a-f A-F)" = "$new" ] || fail "the new file is not the one shown"
    ;;

  cert_refuses_a_damaged_pair)
    blockhost cert
    expect_exit 0
    printf 'not a key' >pki/own/private/OstrelIn_bridge.key
    blockhost cert
    expect_exit 14
    expect_one_line_message "OstrelIn_bridge.key is no RSA private key (PKCS#8 or PKCS#1 DER) (blockhost cert --renew makes a new pair"
    [ "$(cat pki/own/private/OstrelIn_bridge.key)" = "not a key" ] || fail "the damaged key was overwritten"
    printf '[Bridge]\r\nPkiFolder=pki|x\r\n' >bad.ini
    blockhost cert --ini bad.ini
    expect_exit 14
    grep -q '^warning: PkiFolder "pki|x" holds a character no file name may hold: the bridge uses the default$' "$scratch/stdout" ||
      fail "the refused PkiFolder is not named"
    blockhost cert --ini missing.ini
    expect_exit 5
    ;;

  *)
    fail "no such case"
    ;;
esac
exit 0
