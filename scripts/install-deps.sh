#!/usr/bin/env bash
# Installs the Debian packages that building and testing Vantrel need.
# Safe to run again: packages already present are skipped.
#   scripts/install-deps.sh             build, run and test on Linux
#   scripts/install-deps.sh --fuzz      also clang's fuzzer and sanitizer runtimes
#   scripts/install-deps.sh --windows   also the mingw-w64 cross compiler, wine and msitools
#   scripts/install-deps.sh --package   also what makes and checks Debian packages
#   scripts/install-deps.sh --web       also Emscripten, Node, npm and Chromium
#   scripts/install-deps.sh --all       everything CI needs
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config clang-format-14 lld
  libgtest-dev libgmock-dev libssl-dev
  libcli11-dev zlib1g-dev acl
  qt6-base-dev xvfb xauth
  python3-dev pybind11-dev python3-pytest python3-venv python3-pip python3-setuptools python3-wheel
  python3-fsspec python3-dask python3-distributed python3-pandas python3-numpy
  openbox xdotool x11-utils
  shared-mime-info libglib2.0-bin desktop-file-utils zsh bash-completion
)
fuzz_packages=(clang libclang-rt-14-dev)
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 zip unzip msitools wixl)
package_packages=(dpkg-dev file lintian desktop-file-utils appstream)
web_packages=(emscripten chromium)
# A node that is not Debian's may already be on PATH (it brings its own npm).
command -v node >/dev/null 2>&1 || web_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || web_packages+=(npm)

for arg in "$@"; do
  case "$arg" in
    --fuzz) packages+=("${fuzz_packages[@]}") ;;
    --windows) packages+=("${windows_packages[@]}") ;;
    --package) packages+=("${package_packages[@]}") ;;
    --web) packages+=("${web_packages[@]}") ;;
    --all) packages+=("${fuzz_packages[@]}" "${windows_packages[@]}" "${web_packages[@]}"
                      "${package_packages[@]}") ;;
    *) echo "install-deps.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps.sh: need root or sudo to install: ${missing[*]}" >&2
  exit 1
fi

echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq -o=Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"
