#!/usr/bin/env bash
# Checks that the codec still writes exactly the packed files it always wrote,
# and makes exactly the callback calls it always made:
#   - every sample file packs to its known size and checksum, and round-trips;
#   - two tiny inputs pack to their known bytes;
#   - random input round-trips;
#   - vantrel-trace's log of every callback call (built-in inputs, among them
#     random, skewed and ones with codes over 16 bits, and the sample files)
#     has the checksum the reference build gave.
# Run it after each change to the coder's hot loops.
#   scripts/check-golden.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bin/vantrel-bench
trace=$build/bin/vantrel-trace
corpus=../shared/corpus
for tool in "$bench" "$trace"; do
  [ -x "$tool" ] || { echo "check-golden: $tool not built (cmake --build --preset release)" >&2; exit 2; }
done
[ -d "$corpus" ] || { echo "check-golden: no sample files at $corpus" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# name, unpacked size, packed size (header included), sha256 of the packed file
golden="alice29.txt 152089 64951 b976114c6b3ea5dc937fea7fc56b430b4073c0cbb0d3d4875b70ada61428d044
asyoulik.txt 125179 57180 6a56efe427eb64e15365f6faa4d5512338e5d56a64def0e72571a6ab74c29572
fireworks.jpeg 123093 123109 7c0577518b88ce491e1470433e75d1bbd13ba9dbbe6c9493c27be08ecee471ce
geo.protodata 118588 26051 6dfed415d568aa2a6ad7afa371fd669d734b63546a8c450ae189eee030ed4486
html 102400 17555 6a3a67a2755152bb27463c70530b7cc7f1aaca8cfcfcde27e3f5da3c01b8cdc3
paper-100k.pdf 102400 82472 556d7f29c4cb7456251549d133d6f98c3bd77e142a5dd92f5b9bfc8f170560c9"

mkdir "$work/packed" "$work/tiny"
"$bench" --runs 1 --save-packed "$work/packed" "$corpus" >/dev/null
while read -r name size packed sum; do
  file=$work/packed/$name.pak
  [ -f "$file" ] || { fail "$name: not packed"; continue; }
  [ "$(stat -c %s "$corpus/$name")" = "$size" ] || fail "$name: sample file is not the expected one"
  [ "$(stat -c %s "$file")" = "$packed" ] || fail "$name: packs to $(stat -c %s "$file") bytes, not $packed"
  [ "$(sha256sum <"$file" | cut -d' ' -f1)" = "$sum" ] || fail "$name: packed checksum differs"
done <<<"$golden"

: >"$work/tiny/empty"
printf 'abcabcabc' >"$work/tiny/abc"
"$bench" --runs 1 --save-packed "$work/packed" "$work/tiny" >/dev/null
hex() { od -An -tx1 "$1" | tr -d " \n"; }
[ "$(hex "$work/packed/empty.pak")" = "00000000c600" ] || fail "empty input: $(hex "$work/packed/empty.pak")"
[ "$(hex "$work/packed/abc.pak")" = "09000000f6fbbdf1e020" ] || fail "abcabcabc: $(hex "$work/packed/abc.pak")"

head -c 300000 /dev/urandom >"$work/random"
"$bench" --runs 1 "$work/random" >/dev/null || fail "random input does not round-trip"

# The reference log came from the codec as first written, before any speed-up.
# A change to vantrel-trace's inputs or log format needs a new reference.
trace_reference=ce8c8629766ff920808f6b4842a1ce0804a08f73182aaf9cc5fec6f5ab79e0f0
"$trace" "$corpus"/* >"$work/trace.log" || fail "vantrel-trace failed"
[ "$(sha256sum <"$work/trace.log" | cut -d' ' -f1)" = "$trace_reference" ] ||
  fail "callback log differs from the reference build (see vantrel-trace)"

if [ "$failed" = 0 ]; then echo "check-golden: all packed files and callback calls as before"; fi
exit "$failed"
