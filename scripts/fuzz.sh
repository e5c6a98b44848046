#!/usr/bin/env bash
# `make fuzz`: builds the libFuzzer targets (fuzz preset, clang) and runs each
# for FUZZ_SECONDS (default 60) on a copy of its seed corpus. Any finding (a
# crash, a failed check, a leak, an input that runs over FUZZ_TIMEOUT seconds
# or runs out of memory) fails the run; its input is kept in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-10}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

scripts/install-deps.sh --fuzz
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build-fuzz/findings
mkdir -p "$findings"
status=0
for target in unpack roundtrip best; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  # Outputs above 1 MiB are folded away by the unpack harness; inputs may
  # reach 8 KiB so that round trips cross the coder's 4096-byte blocks, and
  # 40 KiB for the best encoder, whose blocks are 16 KiB. It also starts from
  # the round trip's seeds.
  max_len=8192
  if [ "$target" = best ]; then
    max_len=40960
    cp fuzz/corpus/roundtrip/* "$work/$target/"
  fi
  echo "fuzz_$target: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -timeout="$timeout" \
      -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$work/$target" >"$work/$target.log" 2>&1; then
    status=1
    echo "fuzz_$target: FINDING"
    tail -n 60 "$work/$target.log"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$work/$target.log" | sed "s/^/fuzz_$target: /"
done
exit $status
