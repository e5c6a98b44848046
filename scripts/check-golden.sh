#!/usr/bin/env bash
# Checks that the codec still writes exactly the packed files it always wrote,
# and makes exactly the callback calls it always made. Two parts:
#   built-in (needs nothing but the build):
#     - two tiny inputs pack to their known bytes;
#     - random input round-trips;
#     - vantrel-trace's log of every callback call on its built-in inputs
#       (among them random, skewed and ones with codes over 16 bits);
#   corpus (needs the sample files: $VANTREL_CORPUS_DIR, else the build's
#   cache variable of that name, as scripts/corpus-dir.sh finds them):
#     - every file of tests/golden/corpus.txt packs to its size and checksum
#       there, and round-trips;
#     - vantrel-trace's log of those files.
# Both logs must have the checksums that the codec as first written gave
# (commit 60beb9c, before any speed-up). Run it after each change to the coder.
#
#   scripts/check-golden.sh [--builtin | --corpus] [BUILD_DIR]   (default: both, build)
#
# Exit status 0: all as before; 1: a difference; 2: the sample files are
# missing (the corpus part skipped), which fails instead under
# VANTREL_REQUIRE_ALL=1.
set -euo pipefail
parts="builtin corpus"
case "${1:-}" in
  --builtin) parts=builtin; shift ;;
  --corpus) parts=corpus; shift ;;
esac
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$build/bin/vantrel-bench
trace=$build/bin/vantrel-trace
corpus=$(scripts/corpus-dir.sh "$build" 2>/dev/null || true)
table=tests/golden/corpus.txt
for tool in "$bench" "$trace"; do
  [ -x "$tool" ] || { echo "check-golden: $tool not built (cmake --build --preset release)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
digest() { sha256sum | cut -d' ' -f1; }

# The reference logs came from the codec as first written, before any
# speed-up. A change to vantrel-trace's inputs or log format needs new ones.
builtin_reference=390c1b0bf4aae4332c8ecabf428b96d99ee078899bf8bb4fb5095f4b3683256a
corpus_reference=e660cf82c67c5207af617b7a062c4c797a70523f0890bf0326f60eae8f517ddc

check_builtin() {
  mkdir "$work/tiny"
  : >"$work/tiny/empty"
  printf 'abcabcabc' >"$work/tiny/abc"
  "$bench" --runs 1 --save-packed "$work/tiny" "$work/tiny/empty" "$work/tiny/abc" >/dev/null
  hex() { od -An -tx1 "$1" | tr -d " \n"; }
  [ "$(hex "$work/tiny/empty.pak")" = "00000000c600" ] || fail "empty input: $(hex "$work/tiny/empty.pak")"
  [ "$(hex "$work/tiny/abc.pak")" = "09000000f6fbbdf1e020" ] || fail "abcabcabc: $(hex "$work/tiny/abc.pak")"

  head -c 300000 /dev/urandom >"$work/random"
  "$bench" --runs 1 "$work/random" >/dev/null || fail "random input does not round-trip"

  "$trace" >"$work/builtin.log" || fail "vantrel-trace failed on its built-in inputs"
  [ "$(digest <"$work/builtin.log")" = "$builtin_reference" ] ||
    fail "callback log of the built-in inputs differs from the reference build (see vantrel-trace)"
}

# Returns 2 when the sample files are not there.
check_corpus() {
  local names=() name size packed sum file
  if [ -z "$corpus" ]; then
    echo "check-golden: no folder of sample files: VANTREL_CORPUS_DIR is not set and $build does not say" >&2
    return 2
  fi
  while read -r name size packed sum; do
    case "$name" in '#'* | '') continue ;; esac
    if [ ! -f "$corpus/$name" ]; then
      echo "check-golden: no $name among the sample files at $corpus" >&2
      return 2
    fi
    [ "$(stat -c %s "$corpus/$name")" = "$size" ] || fail "$name: sample file is not the expected one"
    names+=("$name")
  done <"$table"

  mkdir "$work/packed"
  "$bench" --runs 1 --save-packed "$work/packed" "${names[@]/#/$corpus/}" >/dev/null
  while read -r name size packed sum; do
    case "$name" in '#'* | '') continue ;; esac
    file=$work/packed/$name.pak
    [ -f "$file" ] || { fail "$name: not packed"; continue; }
    [ "$(stat -c %s "$file")" = "$packed" ] || fail "$name: packs to $(stat -c %s "$file") bytes, not $packed"
    [ "$(digest <"$file")" = "$sum" ] || fail "$name: packed checksum differs"
  done <"$table"

  "$trace" --no-builtin "${names[@]/#/$corpus/}" >"$work/corpus.log" || fail "vantrel-trace failed on the sample files"
  [ "$(digest <"$work/corpus.log")" = "$corpus_reference" ] ||
    fail "callback log of the sample files differs from the reference build (see vantrel-trace)"
}

skipped=0
for part in $parts; do
  status=0
  "check_$part" || status=$?
  if [ "$status" = 2 ]; then
    skipped=1
  elif [ "$status" != 0 ]; then
    failed=1
  fi
done

if [ "$failed" != 0 ]; then exit 1; fi
if [ "$skipped" != 0 ]; then
  if [ "${VANTREL_REQUIRE_ALL:-}" = 1 ]; then
    echo "check-golden: FAILED: the sample files are missing (VANTREL_REQUIRE_ALL=1)" >&2
    exit 1
  fi
  echo "check-golden: sample files missing: their packed files and callback log not checked" >&2
  exit 2
fi
echo "check-golden: all packed files and callback calls as before ($parts)"
