#!/usr/bin/env bash
# Runs the Windows build's tests (build-windows/) under wine through CTest.
#   scripts/windows-test.sh [ctest options...]
#
# One wineserver serves the whole run. Started on demand instead, wine's
# helper processes would outlive the first test and hold its output pipe
# open, and CTest would wait for them. The wine prefix lives in the build
# tree, so a run neither needs nor touches ~/.wine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-windows
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "windows-test.sh: no Windows build in $build/; run 'make windows' first" >&2
  exit 1
fi
export WINEDEBUG=-all
export WINEPREFIX="$PWD/$build/wine"
# No prompts to install .NET or HTML support into a new prefix.
export WINEDLLOVERRIDES="mscoree=;mshtml="
mkdir -p "$WINEPREFIX"

# The window tests need an X server for wine's windows: a private Xvfb on a
# display number it picks itself. Only they get it (VANTREL_TEST_DISPLAY, see
# tests/windows/with_display.sh); without Xvfb they use DISPLAY, if any, or
# are skipped.
xvfb=
display=${DISPLAY:-}
if command -v Xvfb >/dev/null 2>&1; then
  number=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" </dev/null >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$number" ] && break
    sleep 0.1
  done
  [ -s "$number" ] && display=:$(head -n 1 "$number")
  rm -f "$number"
fi
export VANTREL_TEST_DISPLAY=$display
unset DISPLAY

wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true; if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi' EXIT
# Creates the prefix on the first run; later runs just start its services.
# The desktop that it starts picks the display driver for every program, so
# it gets the display; the programs themselves get it only in the window tests.
DISPLAY=$display wine wineboot </dev/null >/dev/null 2>&1
# Without a window manager wine manages its windows itself; otherwise each
# program waits two seconds at exit for one that never answers.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1

# A wine process now and then fails to start under a loaded machine (the test
# ends at once, with no output); one more try tells that from a real failure.
ctest --preset windows --repeat until-pass:2 "$@"
