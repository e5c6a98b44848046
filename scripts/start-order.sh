#!/bin/sh
# Writes cli/start-order.txt: the functions the tool runs in its most common
# short runs, for the linker to lay out together (see cli/CMakeLists.txt).
#   scripts/start-order.sh [VANTREL]
# VANTREL defaults to build/bin/vantrel. Needs valgrind. Names the build no
# longer has are skipped by the linker, so a stale list costs only speed.
set -eu
tool=${1:-build/bin/vantrel}
[ -x "$tool" ] || { echo "start-order: $tool: not an executable (build first)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "start-order: valgrind is not installed" >&2; exit 1; }
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

: > "$work/empty"
printf 'a short text, packed and unpacked again\n' > "$work/small"
"$tool" -c "$work/small" > "$work/small.pak"
# The runs whose start matters: each file of `find -exec` and `tar -I`.
valgrind_run() {
  name=$1; shift
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/cg.$name" "$@" \
    >/dev/null 2>&1 || true
}
valgrind_run empty "$tool" -c < "$work/empty"
cat "$work/small" | valgrind_run pipe "$tool" -c
valgrind_run file "$tool" -k -f "$work/small"
valgrind_run unpack "$tool" -dc "$work/small.pak"
# Every function named in the profiles, each once.
cat "$work"/cg.* | sed -n 's/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p' |
  grep -v -e '^0x' -e '^(below main)' | awk '!seen[$0]++' > "$here/cli/start-order.txt"
echo "start-order: $(wc -l < "$here/cli/start-order.txt") functions in cli/start-order.txt"
