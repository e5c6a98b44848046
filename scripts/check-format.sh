#!/usr/bin/env bash
# Checks that every tracked C and C++ source is formatted as .clang-format
# says, with the clang-format that scripts/install-deps.sh installs (Debian
# 12's clang-format-14: another version formats some constructs otherwise).
# Templates that CMake fills in (*.in) are left out.
#
#   scripts/check-format.sh          report each deviation, exit 1 if any
#   scripts/check-format.sh --fix    format the files in place instead
#
# A file that fails is mended with: clang-format-14 -i FILE
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
command -v "$format" >/dev/null ||
  { echo "check-format: no $format (scripts/install-deps.sh installs it)" >&2; exit 2; }

mapfile -t -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "check-format: no C or C++ files tracked here" >&2; exit 2; }
if [ "${1:-}" = "--fix" ]; then
  "$format" -i -- "${files[@]}"
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! "$format" --dry-run --Werror -- "${files[@]}" 2>"$log"; then
  cat "$log" >&2
  bad=$(grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u)
  echo "check-format: $(wc -l <<<"$bad") of ${#files[@]} files deviate from .clang-format:" >&2
  sed 's/^/  /' <<<"$bad" >&2
  echo "check-format: mend them with scripts/check-format.sh --fix (clang-format-14 -i)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
