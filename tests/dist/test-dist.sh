#!/bin/sh
# The release zip as a user gets it (make test-dist, part of make test):
#   tests/dist/test-dist.sh DIST_DIR NATIVE_BUILD WORK_DIR [JOBS]   (NATIVE_BUILD: no longer used; the zip brings its soft PLC)
# - the zip's SHA-256 file checks out;
# - unpacked into an empty folder, its top folder holds the named files only;
# - every text file in it reads cleanly in Notepad on XP (CR LF; ASCII, or
#   UTF-8 with a byte order mark);
# - every binary in it loads on Windows XP SP3 (scripts/check-xp-imports.py),
#   and the check names GetTickCount64 in a program built with the posix
#   thread model's runtime;
# - in a fresh Wine prefix the unpacked blockhost runs the unpacked
#   OstrelIn.dll: info, versions, and the example model against its expected
#   table; then the unpacked bridge, with the shipped OSL_S7AG.ini pointed at
#   the zip's own soft PLC (softplc.exe, under Wine too), for short runs;
# - two clean ship builds, one from a copy of the sources in another folder,
#   give the same zip byte for byte as DIST_DIR's.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
dist=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
mkdir -p "$3" || exit 1
work=$(cd "$3" && pwd)
jobs=${4:-$(nproc)}
version=$(head -n 1 "$source/VERSION")
zip_name=OstrelIn-$version-win32.zip
top=OstrelIn-$version
wine_run=$source/cmake/wine-run.sh
prefix=$work/wineprefix
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
failures=0
plc=""

pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cleanup() {
  [ -n "$plc" ] && kill "$plc" 2>/dev/null
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
}
trap cleanup EXIT

# --- the zip and its SHA-256 -------------------------------------------------
if (cd "$dist" && sha256sum --quiet -c "$zip_name.sha256"); then
  pass "$zip_name matches its SHA-256 file"
else
  fail "$zip_name does not match $zip_name.sha256"
fi

unpacked=$work/unpacked
rm -rf "$unpacked" && mkdir -p "$unpacked" || exit 1
(cd "$unpacked" && unzip -q "$dist/$zip_name") || { fail "the zip does not unpack"; exit 1; }
root=$unpacked/$top

listing=$(cd "$unpacked" && ls -A)
[ "$listing" = "$top" ] && pass "the zip holds one folder, $top" \
  || fail "the zip's top level holds: $(echo $listing)"
listing=$(cd "$root" && ls -A | LC_ALL=C sort | tr '\n' ' ')
# The documents carry the block's name: copied into a host's folder, they overwrite none of its own.
expected="OstrelIn-CHANGES.txt OstrelIn-LICENSE.txt OstrelIn-README.txt OstrelIn.dll blockhost modbus-bridge "
[ "$listing" = "$expected" ] && pass "the top folder holds only: $expected" \
  || fail "the top folder holds '$listing', expected '$expected'"
for f in modbus-bridge/OSL_S7AG.DLL modbus-bridge/OSL_S7AG.ini blockhost/blockhost.exe \
         blockhost/OSL_S7AG.DLL blockhost/softplc.exe blockhost/examples/example.model blockhost/examples/softplc.model \
         blockhost/examples/trace.csv \
         blockhost/examples/trace-expected.csv; do
  [ -f "$root/$f" ] || fail "$f is missing"
done

# The licences of the third-party code built into the bridge travel with it.
for notice in "Copyright (c) 2016 Thomas Pornin" "LibTomCrypt is public domain."; do
  grep -qF "$notice" "$root/OstrelIn-LICENSE.txt" && pass "OstrelIn-LICENSE.txt carries '$notice'" \
    || fail "OstrelIn-LICENSE.txt lacks '$notice'"
done

# Text files as Notepad on Windows XP reads them cleanly in any code page:
# every line ends in CR LF; ASCII, or UTF-8 behind a byte order mark.
notepad_problem() {  # FILE: prints what Notepad would not read cleanly
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
problems = []
if not data:
    problems.append("empty")
if data.replace(b"\r\n", b"").count(b"\n") or data.replace(b"\r\n", b"").count(b"\r"):
    problems.append("lines without CR LF")
if not data.endswith(b"\r\n"):
    problems.append("no CR LF after the last line")
body = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
try:
    body.decode("utf-8" if body is not data else "ascii")
except UnicodeDecodeError:
    problems.append("neither ASCII nor UTF-8 behind a byte order mark")
print("; ".join(problems))
PY
}
texts=$(cd "$root" && find . -type f ! -iname '*.dll' ! -iname '*.exe' | sed 's|^\./||' | LC_ALL=C sort)
for f in $texts; do
  problem=$(notepad_problem "$root/$f")
  [ -z "$problem" ] && pass "$f reads cleanly in Notepad (CR LF; ASCII or UTF-8 with BOM)" \
    || fail "$f: $problem"
done
grep -q "OstrelIn-README.txt" "$root/modbus-bridge/OSL_S7AG.ini" && ! grep -q "[^-]README.txt" "$root/modbus-bridge/OSL_S7AG.ini" \
  && pass "OSL_S7AG.ini names the guide as the zip calls it" || fail "OSL_S7AG.ini names a README.txt the zip does not hold"
changes=$root/OstrelIn-CHANGES.txt
grep -q "^## OstrelIn $version$(printf '\r')\$" "$changes" \
  && [ "$(grep -m 1 '^## ' "$changes")" = "## OstrelIn $version$(printf '\r')" ] \
  && pass "OstrelIn-CHANGES.txt's top entry is $version" || fail "OstrelIn-CHANGES.txt's top entry is not $version"
# Only what users read: a title, then the entries; CHANGES.md's note for developers stays behind.
if [ "$(sed -n '/^## /q; /^.$/d; p' "$changes" | tr -d '\r')" = "# OstrelIn.dll: changes" ] &&
   ! grep -q 'VERSION' "$changes"; then
  pass "OstrelIn-CHANGES.txt holds a title and the entries only"
else
  fail "OstrelIn-CHANGES.txt holds more than a title before its entries: $(sed -n '/^## /q; p' "$changes")"
fi

# --- Windows XP SP3 ------------------------------------------------------------
binaries=$(find "$root" -type f \( -iname '*.dll' -o -iname '*.exe' \) | LC_ALL=C sort)
[ "$(echo "$binaries" | wc -l)" -eq 5 ] || fail "expected 5 binaries in the zip, found: $binaries"
# shellcheck disable=SC2086
if python3 "$source/scripts/check-xp-imports.py" $binaries; then
  pass "every binary in the zip loads on Windows XP SP3"
else
  fail "a binary in the zip needs Windows newer than XP SP3"
fi
# The check itself: the posix thread model's runtime imports GetTickCount64.
probe=$work/posix-probe
mkdir -p "$probe"
printf '#include <mutex>\nstd::mutex m;\nint main() { std::lock_guard<std::mutex> hold(m); return 0; }\n' >"$probe/probe.cpp"
if i686-w64-mingw32-g++-posix -static -O2 "$probe/probe.cpp" -o "$probe/probe.exe" &&
   python3 "$source/scripts/check-xp-imports.py" --expect-newer GetTickCount64 "$probe/probe.exe" >"$probe/out"; then
  pass "the XP check names GetTickCount64 in a posix-model program"
else
  cat "$probe/out" 2>/dev/null
  fail "the XP check does not name GetTickCount64 in a posix-model program"
fi

# --- blockhost from the zip, in a fresh Wine prefix --------------------------
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null
rm -rf "$prefix" "$prefix.lock"
blockhost_dir=$root/blockhost
run_blockhost() {  # FOLDER ARGS...: blockhost.exe of FOLDER, output in $work/out and $work/err
  folder=$1
  shift
  (cd "$folder" && "$wine_run" --prefix "$prefix" "$folder/blockhost.exe" "$@") >"$work/out" 2>"$work/err"
  rc=$?
}
expect_line() {  # LINE WHAT
  if grep -qxF -- "$1" "$work/out"; then pass "$2"; else fail "$2: no line '$1'"; cat "$work/out" "$work/err"; fi
}

run_blockhost "$blockhost_dir" info ../OstrelIn.dll
[ "$rc" -eq 0 ] || fail "blockhost info exits $rc"
expect_line "entry points: 16 of 16 present" "info finds 16 of 16 entry points"
expect_line "file version: 1.0.0.1 (the module's version resource, as its Properties show it)" \
  "info gives the block's file version"
expect_line "product version: 1.0.0.0 (the product's number in the same resource)" "info gives the block's product version"
expect_line "PLC library: OSL_S7AG.DLL (the stand-in)" "the block loads blockhost's stand-in PLC library"
expect_line 'block type: "Ostrel Output"' "info gives the block type"

run_blockhost "$blockhost_dir" --version
expect_line "blockhost $version" "blockhost --version is $version"
# The version resources: info reads them before it finds no block entries (exit 4).
for binary in blockhost.exe ../modbus-bridge/OSL_S7AG.DLL; do
  run_blockhost "$blockhost_dir" info "$binary"
  expect_line "file version: $version.0 (the module's version resource, as its Properties show it)" \
    "$binary's file version is $version"
  expect_line "product version: $version.0 (the product's number in the same resource)" \
    "$binary's product version is $version"
done

# The examples are models as they should be: check finds nothing to warn about.
for model in example softplc; do
  run_blockhost "$blockhost_dir" check ../OstrelIn.dll "examples/$model.model"
  if [ "$rc" -eq 0 ] && grep -q '^warnings: 0 in [0-9]* lines$' "$work/out" && [ ! -s "$work/err" ]; then
    pass "examples/$model.model passes check"
  else
    fail "examples/$model.model: check exits $rc"
    cat "$work/out" "$work/err"
  fi
done

run_blockhost "$blockhost_dir" run ../OstrelIn.dll examples/example.model --steps 6 \
  --writes examples/trace.csv --output-file "$work/trace-run.csv"
# The zip's table ends its lines in CR LF for Notepad; blockhost's in LF.
tr -d '\r' <"$blockhost_dir/examples/trace-expected.csv" >"$work/trace-expected-lf.csv"
if [ "$rc" -eq 0 ] && cmp -s "$work/trace-expected-lf.csv" "$work/trace-run.csv"; then
  pass "the example model with the example trace gives the expected table"
else
  fail "the example run (exit $rc) differs from examples/trace-expected.csv"
  diff "$work/trace-expected-lf.csv" "$work/trace-run.csv"
  cat "$work/err"
fi

# --- the bridge from the zip against the zip's soft PLC ---------------------
# Both under Wine, as "Trying it first" has them: nothing from the build.
softplc=$root/blockhost/softplc.exe
if [ ! -f "$softplc" ]; then
  fail "no soft PLC in the zip"
else
  host=$work/host-folder
  rm -rf "$host" && mkdir -p "$host" || exit 1
  cp "$root/OstrelIn.dll" "$root/modbus-bridge/OSL_S7AG.DLL" "$root/blockhost/blockhost.exe" "$host/"
  control=$work/softplc.control
  : >"$control"
  rm -f "$control.status"
  # Straight through Wine, not wine-run.sh, which holds the output until the program ends.
  WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    /usr/lib/wine/wine "$softplc" --port 0 --no-pattern --control "Z:$(echo "$control" | tr / '\\')" --lifetime 60 \
    </dev/null >"$work/softplc.out" 2>"$work/softplc.err" &
  plc=$!
  for _ in $(seq 100); do grep -q '^port ' "$work/softplc.out" && break; sleep 0.1; done
  port=$(sed -n 's/^port \([0-9]*\).*/\1/p' "$work/softplc.out")  # a Windows program's line ends in CR LF
  # What examples/softplc.model reads: holding registers 0..3 and 8, input register 7, coils 0..7.
  printf '%s\n' 'set 10 1234 -2' 'set 0 100 200 300 10752' 'set 8 -1234' 'input 7 4242' 'coil 0 1 0 1 1 0 0 0 1' \
    >>"$control"
  for _ in $(seq 100); do grep -q '^lines 5 ' "$control.status" 2>/dev/null && break; sleep 0.1; done
  # The shipped settings file as it is (127.0.0.1, its areas and status
  # record), but for the soft PLC's free port and room for a loaded machine
  # in the timeout.
  cr=$(printf '\r')
  sed "s/^Port=.*$cr\$/Port=$port$cr/; s/^TimeoutMs=.*$cr\$/TimeoutMs=5000$cr/" \
    "$root/modbus-bridge/OSL_S7AG.ini" >"$host/OSL_S7AG.ini"
  grep -q "^Host=127.0.0.1$cr\$" "$host/OSL_S7AG.ini" && grep -q "^Port=1502$cr\$" "$root/modbus-bridge/OSL_S7AG.ini" \
    && grep -q "^StatusOffset=1000$cr\$" "$root/modbus-bridge/OSL_S7AG.ini" \
    && pass "the shipped OSL_S7AG.ini names a soft PLC on 127.0.0.1:1502, with the status record on" \
    || fail "the shipped OSL_S7AG.ini does not name 127.0.0.1:1502 with StatusOffset=1000"
  cp "$root/blockhost/examples/softplc.model" "$host/"
  run_blockhost "$host" run OstrelIn.dll softplc.model --steps 3
  # The values the soft PLC holds, and the status record: current, no failed exchange.
  # (The columns of the data's age and the cycle count change from run to run.)
  cut -d, -f1-9,12 "$work/out" >"$work/softplc-run.csv"
  { printf 'step,"Address W0 // counter","Address W2 // fast wrap","Address W4 // triangle","Address 6 // rising byte",'
    printf '"Address W16 // set at start","Address W200 // input register 7","Address 300 // coils 0..7",'
    printf '"Address W1000 // link state","Address W1006 // failed exchanges"\n'
    printf '%s,100,200,300,42,-1234,4242,141,1,0\n' 1 2 3; } >"$work/softplc-expected.csv"
  if [ "$rc" -eq 0 ] && cmp -s "$work/softplc-expected.csv" "$work/softplc-run.csv"; then
    pass "the shipped OSL_S7AG.ini drives examples/softplc.model against the soft PLC"
  else
    fail "the example against the soft PLC (exit $rc) differs from the expected table"
    diff "$work/softplc-expected.csv" "$work/softplc-run.csv"
    cat "$work/err"
  fi
  run_blockhost "$host" save OstrelIn.dll "$host/bridge.model" W20 W22 21 23
  [ "$rc" -eq 0 ] || { fail "blockhost save exits $rc"; cat "$work/err"; }
  run_blockhost "$host" run OstrelIn.dll "$host/bridge.model" --steps 3
  # Register 10 = 1234 = $04D2 at bytes 20, 21; register 11 = -2 = $FFFE at 22, 23.
  printf '%s\n' 'step,"Address W20","Address W22","Address 21","Address 23"' \
    1,1234,-2,210,254 2,1234,-2,210,254 3,1234,-2,210,254 >"$work/bridge-expected.csv"
  if [ -n "$port" ] && [ "$rc" -eq 0 ] && cmp -s "$work/bridge-expected.csv" "$work/out"; then
    pass "the unpacked bridge reads the soft PLC's registers into the block"
  else
    fail "the bridge run (port '$port', exit $rc) differs from the expected table"
    diff "$work/bridge-expected.csv" "$work/out"
    cat "$work/err"
  fi
  # A correct run with the bridge is quiet about the library (-v names it).
  grep -qi "stand-in" "$work/err" && fail "a correct run with the bridge speaks of the stand-in" \
    || pass "a correct run with the bridge says nothing of the stand-in"
  kill "$plc" 2>/dev/null
  wait "$plc" 2>/dev/null
  plc=""
fi
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null

# --- reproducible: two more clean builds ---------------------------------------
repro=$work/repro
rm -rf "$repro" && mkdir -p "$repro/copy-of-the-sources" || exit 1
# The second build's sources: the tree's files (as git sees them, untracked
# ones included) in another folder, so that no source path may leak either.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) | tar -xf - -C "$repro/copy-of-the-sources"
else
  (cd "$source" && tar --exclude=./build -cf - .) | tar -xf - -C "$repro/copy-of-the-sources"
fi
same=1
for build in a "copy-of-the-sources/a-longer-build-folder"; do
  from=$source
  [ "$build" = a ] || from=$repro/copy-of-the-sources
  if sh "$from/scripts/build-ship.sh" "$repro/$build" "$jobs" "$from" >"$repro/build.log" 2>&1 &&
     python3 "$from/scripts/make-dist.py" "$repro/$build" "$repro/$build/dist" >/dev/null; then
    if cmp -s "$dist/$zip_name" "$repro/$build/dist/$zip_name"; then
      echo "  $(cut -d ' ' -f 1 "$repro/$build/dist/$zip_name.sha256")  clean build in $build"
    else
      same=0
      echo "  $(cut -d ' ' -f 1 "$repro/$build/dist/$zip_name.sha256")  clean build in $build differs"
      (cd "$repro/$build/dist" && unzip -q -o "$zip_name" -d unpacked)
      for f in $(cd "$root" && find . -type f); do
        cmp -s "$root/$f" "$repro/$build/dist/unpacked/$top/$f" || echo "  differs: $f"
      done
    fi
  else
    same=0
    tail -20 "$repro/build.log"
    echo "  the clean build in $build failed"
  fi
done
[ "$same" -eq 1 ] && pass "two clean builds give the same zip, SHA-256 $(cut -d ' ' -f 1 "$dist/$zip_name.sha256")" \
  || fail "the zip is not reproducible"

echo "test-dist: $failures failure(s)"
[ "$failures" -eq 0 ]
