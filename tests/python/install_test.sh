#!/usr/bin/env bash
# The Python package as users get it, outside the build tree:
#   install_test.sh cmake BUILD_DIR PYTHON   cmake --install into a scratch prefix
#   install_test.sh pip SOURCE_DIR PYTHON    pip install into a fresh venv, offline
#   install_test.sh sdist SOURCE_DIR PYTHON  setup.py sdist, then pip install the archive
#                                            alone (outside the tree) into a fresh venv
# Each then imports vantrel from there and round-trips a few bytes.
# Exit 77: what the check needs is missing (skipped).
set -euo pipefail
mode=$1 dir=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset PYTHONPATH
check='import sys, vantrel, pathlib
assert vantrel.__file__.startswith(sys.argv[1]), vantrel.__file__
assert (pathlib.Path(vantrel.__file__).parent / "py.typed").is_file()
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
  pip|sdist)
    "$python" -m venv --system-site-packages "$work/venv" 2>/dev/null &&
      "$work/venv/bin/python" -m pip --version >/dev/null 2>&1 ||
      { echo "no venv with pip for $python (python3-venv, python3-pip)"; exit 77; }
    if [ "$mode" = sdist ]; then
      (cd "$dir" && VANTREL_PIP_BUILD_DIR=$work/sdist-build "$python" setup.py -q sdist \
        -d "$work/dist" >/dev/null)
      version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\) .*)$/\1/p' "$dir/CMakeLists.txt")
      archive=$work/dist/vantrel-$version.tar.gz
      [ -f "$archive" ] || { echo "no $archive" >&2; exit 1; }
      installed=$archive
    else
      installed=$dir
    fi
    (cd "$work" && VANTREL_PIP_BUILD_DIR=$work/build "$work/venv/bin/python" -m pip install -q \
      --no-build-isolation --no-index --no-cache-dir "$installed")
    (cd "$work" && "$work/venv/bin/python" -c "$check" "$work/venv")
    # The metadata pip records: the one version, the licence, the Python it needs.
    (cd "$work" && "$work/venv/bin/python" -c '
import importlib.metadata as m, vantrel
meta = m.metadata("vantrel")
assert meta["Version"] == vantrel.__version__, (meta["Version"], vantrel.__version__)
assert meta["License"] == "MIT" and meta["Requires-Python"] == ">=3.8", dict(meta)
assert "Typing :: Typed" in meta.get_all("Classifier")')
    ;;
esac
