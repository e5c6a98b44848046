#!/usr/bin/env bash
# `make run`: packs, lists, tests and unpacks an example file with the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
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
