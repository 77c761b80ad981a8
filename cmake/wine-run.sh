#!/bin/sh
# Runs a Windows program under Wine in the build's own 32-bit prefix.
# The prefix is created once, under a lock, so `ctest -j` is safe.
# Wine's helper processes keep inherited pipes open for seconds after the
# program exits; the program's output goes through files and is replayed so
# the caller does not wait for them.
set -u
if [ "${1:-}" = "--prefix" ]; then
  WINEPREFIX=$2
  shift 2
fi
: "${WINEPREFIX:=$(pwd)/wineprefix}"
export WINEPREFIX WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
: "${WINEDEBUG:=-all}"
export WINEDEBUG
wine=/usr/lib/wine/wine
[ -x "$wine" ] || wine=$(command -v wine)

if [ ! -f "$WINEPREFIX/.ostrel-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ostrel-ready" ]; then
      /usr/lib/wine/wineboot -i >/dev/null 2>&1 || wineboot -i >/dev/null 2>&1
      # Without a window manager Wine's managed windows stall on every hide.
      "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
      # The dialog font: without MS Sans Serif Wine falls back to another face.
      mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
      cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
      touch "$WINEPREFIX/.ostrel-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Wine's server quits 3 s after its last client; a client that connects just
# then is reset and dies with "recvmsg: Connection reset by peer". Tests that
# run one after another (a resource lock, a loaded machine) can hit that gap,
# so the server is kept for 30 s after the last client instead. It does
# nothing when a server runs already, and its output must not hold the
# caller's pipes.
wineserver=/usr/lib/wine/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true

out=$(mktemp) err=$(mktemp)
"$wine" "$@" >"$out" 2>"$err" </dev/null
rc=$?
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $rc
