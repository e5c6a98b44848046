#!/usr/bin/env bash
# `make run`: packs and unpacks an example file with the library.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp README.md "$work/example.txt"
build/bin/vantrel-example "$work/example.txt"
cmp "$work/example.txt" "$work/example.txt.upk" && echo "round trip OK"
