#!/usr/bin/env bash
# Checks that the shared library exports exactly the symbols listed in
# codec/libvantrel.symbols, so that no change to the ABI goes unnoticed: a
# symbol gone or changed breaks programs linked against libvantrel.so.1, one
# added is new API that needs a review (and the list updated with it).
#
#   scripts/check-abi.sh [BUILD_DIR]            compare (default build)
#   scripts/check-abi.sh --update [BUILD_DIR]   rewrite the list from the library
#
# The library is built first when it is older than its sources (cmake --build
# BUILD_DIR --target vantrel). Exit status 0: the same exports; 1: a difference,
# shown as a diff of the list against the library; 2: no shared library.
set -euo pipefail
update=0
if [ "${1:-}" = "--update" ]; then
  update=1
  shift
fi
cd "$(dirname "$0")/.."
build=${1:-build}
list=codec/libvantrel.symbols

if [ ! -f "$build/CMakeCache.txt" ]; then
  echo "check-abi: $build is not a configured build (cmake --preset release)" >&2
  exit 2
fi
cmake --build "$build" --target vantrel >/dev/null ||
  { echo "check-abi: the shared library does not build in $build" >&2; exit 2; }
soversion=$(sed -n 's/^set(VANTREL_SOVERSION \([0-9]*\))$/\1/p' CMakeLists.txt)
library=$build/lib/libvantrel.so.$soversion
[ -f "$library" ] || { echo "check-abi: no $library (VANTREL_BUILD_SHARED=OFF?)" >&2; exit 2; }

# One line per exported symbol: its kind (T code, D/B/R data, V/W weak, as
# nm tells) and its demangled name, which carries the parameter types. A
# constructor or destructor shows twice, as its two entry points do.
exports() {
  nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]+ //' | LC_ALL=C sort
}

if [ "$update" = 1 ]; then
  {
    echo "# The exports of libvantrel.so.$soversion: kind and demangled name, sorted."
    echo "# Compared by scripts/check-abi.sh; rewritten by scripts/check-abi.sh --update."
    exports
  } >"$list"
  echo "check-abi: wrote $list ($(grep -vc '^#' "$list") symbols)"
  exit 0
fi

[ -f "$list" ] || { echo "check-abi: no $list (scripts/check-abi.sh --update writes it)" >&2; exit 1; }
if ! diff -u --label "$list" --label "$library" <(grep -v '^#' "$list") <(exports); then
  echo "check-abi: the exports of $library differ from $list (- listed, + exported)." >&2
  echo "check-abi: an intended change: scripts/check-abi.sh --update, and commit the list;" >&2
  echo "check-abi: a symbol removed or changed also needs VANTREL_SOVERSION raised." >&2
  exit 1
fi
echo "check-abi: $library exports the $(grep -vc '^#' "$list") listed symbols"
