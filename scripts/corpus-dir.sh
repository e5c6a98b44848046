#!/usr/bin/env bash
# Prints the folder of sample files the scripts use: $VANTREL_CORPUS_DIR when
# set (CTest sets it for the tests), else the build's cache variable of that
# name, which CMake defines once (default ../shared/corpus beside the source
# tree). Exit status 1, with the reason on standard error, when neither says.
#
#   scripts/corpus-dir.sh [BUILD_DIR]    (default build)
set -euo pipefail
if [ -n "${VANTREL_CORPUS_DIR:-}" ]; then
  printf '%s\n' "$VANTREL_CORPUS_DIR"
  exit 0
fi
cd "$(dirname "$0")/.."
cache=${1:-build}/CMakeCache.txt
dir=$(sed -n 's/^VANTREL_CORPUS_DIR:PATH=//p' "$cache" 2>/dev/null || true)
if [ -z "$dir" ]; then
  echo "corpus-dir.sh: VANTREL_CORPUS_DIR is not set and $cache does not say (configure the build first)" >&2
  exit 1
fi
printf '%s\n' "$dir"
