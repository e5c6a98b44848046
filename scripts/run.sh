#!/usr/bin/env bash
# `make run`: starts the desktop window on the user's display. Without a
# display (or without the window, when Qt 6 was missing at build time) it
# packs and unpacks an example file with the library instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/vantrel-demo ]; then
  exec build/bin/vantrel-demo
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp README.md "$work/example.txt"
build/bin/vantrel-example "$work/example.txt"
cmp "$work/example.txt" "$work/example.txt.upk" && echo "round trip OK"
