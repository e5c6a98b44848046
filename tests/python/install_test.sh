#!/usr/bin/env bash
# The Python package as users get it, outside the build tree:
#   install_test.sh cmake BUILD_DIR PYTHON   cmake --install into a scratch prefix
#   install_test.sh pip SOURCE_DIR PYTHON    pip install into a fresh venv, offline
# Each then imports vantrel from there and round-trips a few bytes.
# Exit 77: what the check needs is missing (skipped).
set -euo pipefail
mode=$1 dir=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH
check='import sys, vantrel
assert vantrel.__file__.startswith(sys.argv[1]), vantrel.__file__
assert vantrel.unpack(vantrel.pack(b"abcabcabc")) == b"abcabcabc"
print("imported", vantrel.__version__, "from", vantrel.__file__)'

case "$mode" in
  cmake)
    cmake --install "$dir" --component python --prefix "$work/prefix" >/dev/null
    init=$(find "$work/prefix" -path '*/vantrel/__init__.py')
    [ -n "$init" ] || { echo "vantrel/__init__.py not installed under the prefix" >&2; exit 1; }
    site=$(dirname "$(dirname "$init")")
    PYTHONPATH=$site "$python" -c "$check" "$site"
    ;;
  pip)
    "$python" -m venv --system-site-packages "$work/venv" 2>/dev/null &&
      "$work/venv/bin/python" -m pip --version >/dev/null 2>&1 ||
      { echo "no venv with pip for $python (python3-venv, python3-pip)"; exit 77; }
    (cd "$work" && VANTREL_PIP_BUILD_DIR=$work/build "$work/venv/bin/python" -m pip install -q \
      --no-build-isolation --no-index --no-cache-dir "$dir")
    (cd "$work" && "$work/venv/bin/python" -c "$check" "$work/venv")
    ;;
esac
