#!/usr/bin/env bash
# `make run`: starts the desktop window on the user's display. Without a
# display (or without the window, when Qt 6 was missing at build time) it
# packs, lists, tests and unpacks an example file with the command-line tool.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/vantrel-demo ]; then
  exec build/bin/vantrel-demo
fi
if [ -x build/bin/vantrel-demo ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set), so the window,"
  echo "  build/bin/vantrel-demo, is not started; the command-line tool instead:"
else
  echo "run.sh: the window was not built (it needs Qt 6 Widgets, qt6-base-dev);"
  echo "  the command-line tool instead:"
fi
vantrel=$PWD/build/bin/vantrel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp README.md "$work/example.txt"
cd "$work"
"$vantrel" -v example.txt
"$vantrel" -l example.txt.pak
"$vantrel" -tv example.txt.pak
"$vantrel" -dv -o restored.txt example.txt.pak
cmp example.txt restored.txt && echo "round trip OK"
