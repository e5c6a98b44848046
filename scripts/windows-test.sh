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

wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creates the prefix on the first run; later runs just start its services.
wine wineboot </dev/null >/dev/null 2>&1

ctest --preset windows "$@"
