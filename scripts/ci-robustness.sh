#!/usr/bin/env bash
# CI, after `make test`: the whole test suite once more under AddressSanitizer
# and UndefinedBehaviorSanitizer with LeakSanitizer on, the multi-threaded tests
# (label `threads`) under ThreadSanitizer, and each fuzzer for a minute. Any
# finding fails the run. JOBS sets the build parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --fuzz

step() {
  local start=$SECONDS
  echo "== ci-robustness: $*"
  "$@"
  echo "== ci-robustness: $* took $((SECONDS - start))s"
}

step make sanitize
# No multi-threaded test yet is no failure.
step make tsan CTEST_ARGS=--no-tests=ignore
step make fuzz
