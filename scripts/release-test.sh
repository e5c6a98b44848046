#!/usr/bin/env bash
# Checks the three release artifacts as their users meet them.
#   scripts/release-test.sh package   the .deb files of build-package/ (make package)
#   scripts/release-test.sh dist      build-dist/vantrel-VERSION.tar.gz (make dist)
#   scripts/release-test.sh windows   build-windows/vantrel-VERSION-windows-x86_64.zip and .msi
#
# "package" installs the packages into this system with dpkg (as root),
# checks that the installed tool packs a sample file to the same bytes as two
# programs built outside the project against libvantrel-dev (through
# pkg-config and through CMake), removes the packages again (dpkg -r, then
# -P) and checks that nothing of them is left. It changes the system: CI runs it on a machine of
# its own. It refuses to run where the packages are installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
version=$(sed -n 's/^project(Vantrel VERSION \([0-9.]*\) .*)$/\1/p' CMakeLists.txt)
# The sample files as the package's build (or the release build) was
# configured with them.
corpus=$(scripts/corpus-dir.sh build-package 2>/dev/null || scripts/corpus-dir.sh build 2>/dev/null || true)
work=$(mktemp -d)
cleanup_packages=()
cleanup() {
  if [ ${#cleanup_packages[@]} -gt 0 ]; then dpkg -r "${cleanup_packages[@]}" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "release-test.sh: $*" >&2
  exit 1
}
step() { echo "release-test.sh: $*"; }

# Runs a command with its output kept aside, and shows it when it fails.
quietly() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}

# A sample to pack: a corpus file, or the project's own text without one.
sample() {
  if [ -n "$corpus" ] && [ -f "$corpus/alice29.txt" ]; then
    echo "$corpus/alice29.txt"
  else
    echo "release-test.sh: no corpus in $corpus; packing the project's own text instead" >&2
    cat "$src"/README.md "$src"/docs/*.md "$src"/LICENSE >"$work/sample.txt"
    echo "$work/sample.txt"
  fi
}

expect_version() {  # what, first line of its --version
  [ "$2" = "vantrel $version" ] || fail "$1 says '$2', not 'vantrel $version'"
}

test_package() {
  local debs=(build-package/*_"$version"-*_*.deb)
  [ -e "${debs[0]}" ] || fail "no packages of $version in build-package/; run 'make package'"
  [ "$(id -u)" -eq 0 ] || fail "installing the packages needs root"
  local packages=() deb p program
  for deb in "${debs[@]}"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q ' installed$'; then
      fail "$p is installed already; this test would remove it"
    fi
  done

  # One package per use: the tool's own is what a server installs, and pulls
  # in nothing of Qt; the window has a package of its own.
  local expected
  for expected in vantrel vantrel-demo libvantrel-dev; do
    [[ " ${packages[*]} " == *" $expected "* ]] || fail "no package $expected in build-package/"
  done
  local tool_deb=build-package/vantrel_"$version"-*_*.deb
  # shellcheck disable=SC2086
  local tool_depends; tool_depends=$(dpkg-deb -f $tool_deb Depends)
  step "vantrel depends on: $tool_depends"
  if grep -Eiq 'qt|libx11|libgl' <<<"$tool_depends"; then
    fail "the vantrel package depends on Qt or the desktop: $tool_depends"
  fi
  # shellcheck disable=SC2086
  if dpkg-deb -c $tool_deb | grep -Eq 'vantrel-demo|applications/'; then
    fail "the vantrel package holds the window's files"
  fi

  step "lintian ${debs[*]}"
  lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" 2>&1 |
    grep -v '^running with root privileges' || true
  lintian --fail-on error -q "${debs[@]}" >/dev/null 2>&1 || fail "lintian reports errors"

  step "dpkg -i ${packages[*]}"
  cleanup_packages=("${packages[@]}")
  quietly dpkg -i "${debs[@]}"

  [ "$(command -v vantrel)" = /usr/bin/vantrel ] || fail "vantrel is not /usr/bin/vantrel"
  expect_version "installed vantrel --version" "$(vantrel --version | head -n 1)"
  for f in /usr/bin/vantrel-demo /usr/share/man/man1/vantrel.1.gz /usr/include/vantrel/vantrel.h \
           /usr/bin/unvantrel /usr/bin/vantrelcat /usr/share/man/man1/unvantrel.1.gz \
           /usr/share/man/man1/vantrelcat.1.gz \
           /usr/share/man/man1/vantrel-demo.1.gz /usr/share/applications/vantrel-demo.desktop \
           /usr/share/doc/vantrel/copyright /usr/share/doc/libvantrel-dev/copyright \
           /usr/share/doc/vantrel-demo/copyright /usr/share/bash-completion/completions/vantrel \
           /usr/share/zsh/vendor-completions/_vantrel \
           /usr/share/metainfo/org.example.vantrel.demo.metainfo.xml; do
    [ -e "$f" ] || fail "not installed: $f"
  done
  # What software centres read of the window (appstream comes with --package).
  quietly appstreamcli validate --no-net /usr/share/metainfo/org.example.vantrel.demo.metainfo.xml

  # The same program built against the installed package in both ways users
  # do, with nothing but what the package says.
  local in; in=$(sample)
  step "an outside program through pkg-config ($(pkg-config --cflags --libs vantrel))"
  # shellcheck disable=SC2046
  g++ $(pkg-config --variable=cxxstd vantrel) tests/package/outside/pack_file.cpp \
    $(pkg-config --cflags --libs vantrel) -o "$work/pack-file-pc"
  # A newer standard the user chose stays: the flags hold no -std of their own.
  pkg-config --cflags vantrel | grep -q -- -std= && fail "vantrel.pc's Cflags hold a -std"
  # shellcheck disable=SC2046
  g++ -std=c++23 -fsyntax-only -x c++ - $(pkg-config --cflags vantrel) <<<'#include <vantrel/vantrel.h>
static_assert(__cplusplus > 202002L);' || fail "vantrel.pc took -std=c++23 back"
  # shellcheck disable=SC2046
  if g++ -std=c++17 -fsyntax-only -x c++ - $(pkg-config --cflags vantrel) \
       <<<'#include <vantrel/vantrel.h>' 2>"$work/cxx17.err"; then
    fail "the header compiled as C++17"
  fi
  grep -q "needs C++20" "$work/cxx17.err" || fail "the header does not say it needs C++20"
  step "an outside program through find_package(Vantrel)"
  quietly cmake -S tests/package/outside -B "$work/outside" -G Ninja -DCMAKE_BUILD_TYPE=Release
  quietly cmake --build "$work/outside"
  grep -q "/usr/lib/.*/cmake/Vantrel" "$work/outside/CMakeCache.txt" ||
    fail "find_package(Vantrel) did not find the installed package"

  # With libvantrel1 the programs run with the installed shared library, the
  # packaged window too, which depends on that package; the tool has the
  # codec linked in, for its start, and needs none.
  if [[ " ${packages[*]} " == *" libvantrel1 "* ]]; then
    for program in "$work/pack-file-pc" "$work/outside/pack-file" /usr/bin/vantrel-demo; do
      ldd "$program" | grep -Eq "libvantrel\.so\.1 => /(usr/)?lib/" ||
        fail "$program does not use the installed libvantrel.so.1"
    done
    dpkg-deb -f build-package/vantrel-demo_*.deb Depends | grep -q "libvantrel1 (" ||
      fail "vantrel-demo does not depend on libvantrel1"
    ! ldd /usr/bin/vantrel | grep -q "libvantrel\.so\|libstdc++" ||
      fail "vantrel loads a shared codec or C++ runtime"
  fi

  step "vantrel on $(basename "$in"): the same bytes as the library's, and back"
  vantrel -c "$in" >"$work/tool.pak"
  for program in pack-file-pc outside/pack-file; do
    local said; said=$("$work/$program" "$in" "$work/library.pak")
    [ "$said" = "$version $version" ] || fail "$program: header and library say '$said'"
    cmp "$work/tool.pak" "$work/library.pak" || fail "the tool and $program pack differently"
  done
  vantrel -dc "$work/tool.pak" | cmp - "$in" || fail "the installed tool does not unpack its output"
  vantrelcat "$work/tool.pak" | cmp - "$in" || fail "the installed vantrelcat does not unpack"

  # python3-vantrel: Debian's python3 imports the installed module, which packs
  # as the tool does (-B: no bytecode left behind in the package's folder).
  if [[ " ${packages[*]} " == *" python3-vantrel "* ]]; then
    step "import vantrel with python3-vantrel installed"
    (cd "$work" && env -u PYTHONPATH /usr/bin/python3 -B -c '
import sys, vantrel
assert vantrel.__file__ == "/usr/lib/python3/dist-packages/vantrel/__init__.py", vantrel.__file__
assert vantrel.__version__ == sys.argv[1], vantrel.__version__
with open(sys.argv[2], "rb") as f:
    data = f.read()
with open(sys.argv[3], "rb") as f:
    assert vantrel.compress(data) == f.read(), "python3-vantrel packs otherwise than the tool"
' "$version" "$in" "$work/tool.pak") || fail "python3-vantrel does not work as installed"
  fi

  step "dpkg -r ${packages[*]}"
  local listed=()
  for deb in "${debs[@]}"; do
    mapfile -t -O "${#listed[@]}" listed < <(dpkg-deb --fsys-tarfile "$deb" | tar -t |
                                             sed 's|^\./|/|')
  done
  quietly dpkg -r "${packages[@]}"
  cleanup_packages=()
  local left=() path
  # Every file of the packages, and every folder of their own, is gone;
  # folders they share with the system stay.
  for path in "${listed[@]}"; do
    path=${path%/}
    [ -n "$path" ] || continue
    if [ -d "$path" ]; then
      case "$path" in *vantrel* | *Vantrel*) left+=("$path/") ;; esac
    elif [ -e "$path" ] || [ -L "$path" ]; then
      left+=("$path")
    fi
  done
  [ ${#left[@]} -eq 0 ] || fail "left after dpkg -r: ${left[*]}"
  # A package with a postrm (libvantrel1's ldconfig call) stays known to dpkg
  # until it is purged, though it has no configuration files.
  quietly dpkg -P "${packages[@]}"
  for p in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed'; then
      left+=("package $p ($(dpkg-query -W -f='${Status}' "$p"))")
    fi
  done
  [ ${#left[@]} -eq 0 ] || fail "known to dpkg after dpkg -P: ${left[*]}"
  step "packages: installed, used and removed without a trace"
}

test_dist() {
  local archive=build-dist/vantrel-$version.tar.gz
  [ -f "$archive" ] || fail "no $archive; run 'make dist'"
  local top=vantrel-$version
  tar -tzf "$archive" >"$work/list"
  grep -qv "^$top/" "$work/list" && fail "$archive holds names outside $top/"
  grep -q "^$top/\.git/" "$work/list" && fail "$archive holds .git"
  for f in LICENSE CHANGELOG.md README.md CMakeLists.txt codec/include/vantrel/vantrel.h; do
    grep -qx "$top/$f" "$work/list" || fail "$archive lacks $f"
  done
  step "building $archive without git"
  tar -xzf "$archive" -C "$work"
  [ ! -e "$work/$top/.git" ] || fail "the archive brought .git"
  # The tool is enough to show that the archive builds and knows its version.
  quietly cmake -S "$work/$top" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_APP=OFF -DVANTREL_BUILD_BENCH=OFF \
    -DVANTREL_BUILD_PYTHON=OFF
  quietly cmake --build "$work/build" -j "${JOBS:-$(nproc)}"
  local tool=$work/build/bin/vantrel
  expect_version "vantrel built from the archive" "$("$tool" --version | head -n 1)"
  local in; in=$(sample)
  "$tool" -c "$in" | "$tool" -dc | cmp - "$in" ||
    fail "vantrel built from the archive does not round-trip $in"
  step "archive: builds without git and reports $version"
}

test_windows() {
  local zip=build-windows/vantrel-$version-windows-x86_64.zip
  [ -f "$zip" ] || fail "no $zip; run 'make windows'"
  local names
  names=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
  [ "$names" = "LICENSE-CLI11.txt LICENSE.txt README.txt vantrel-demo.exe vantrel.exe " ] ||
    fail "$zip holds: $names"
  local text
  for text in README.txt LICENSE.txt LICENSE-CLI11.txt; do
    # Text files with Windows line ends, so that every editor shows them.
    unzip -p "$zip" "$text" | grep -q $'\r$' || fail "$text in $zip has Unix line ends"
  done
  unzip -p "$zip" LICENSE.txt | grep -q "^MIT License" || fail "LICENSE.txt is not the MIT licence"
  # The tool's version information, as Windows shows it in its properties.
  unzip -p "$zip" vantrel.exe | strings -el | grep -A1 -x FileVersion | grep -qx "$version" ||
    fail "vantrel.exe in $zip has no version information $version"
  step "windows zip: $names"

  # The installer: what Windows and its administrators read of it, and the
  # same files as the zip.
  local msi=build-windows/vantrel-$version-windows-x86_64.msi
  [ -f "$msi" ] || fail "no $msi; run 'make windows'"
  command -v msiinfo >/dev/null || fail "no msiinfo; scripts/install-deps.sh --windows installs msitools"
  table() { msiinfo export "$msi" "$1" | tr -d '\r'; }
  property() { table Property | sed -n "s/^$1\t//p"; }
  local want
  for want in "ProductName=Vantrel" "ProductVersion=$version" "Manufacturer=The Vantrel developers" \
              "UpgradeCode={633FE864-FAB5-420F-97CA-A7BED39AE700}" "ALLUSERS=2"; do
    [ "$(property "${want%%=*}")" = "${want#*=}" ] ||
      fail "$msi: ${want%%=*} is '$(property "${want%%=*}")', not '${want#*=}'"
  done
  grep -qx "Template: x64;1033" <<<"$(msiinfo suminfo "$msi")" || fail "$msi is not a package for x64"
  names=$(table File | tail -n +4 | cut -f 3 | sort | tr '\n' ' ')
  [ "$names" = "LICENSE-CLI11.txt LICENSE.txt README.txt vantrel-demo.exe vantrel.exe " ] ||
    fail "$msi holds $names"
  grep -qx $'INSTALLDIR\tProgramFiles64Folder\tVantrel' <<<"$(table Directory)" ||
    fail "$msi does not install into Program Files\\Vantrel"
  grep -q $'\tProgramMenuFolder\tVantrel Demo\t' <<<"$(table Shortcut)" ||
    fail "$msi has no Start-menu shortcut 'Vantrel Demo'"
  grep -qF $'\t=-*PATH\t[~];[INSTALLDIR]\t' <<<"$(table Environment)" ||
    fail "$msi does not put its folder on the system's PATH"
  for want in WriteEnvironmentStrings RemoveEnvironmentStrings; do
    grep -q "^$want"$'\t' <<<"$(table InstallExecuteSequence)" ||
      fail "$msi does not run $want"
  done
  # The programs in it are the zip's.
  mkdir "$work/msi"
  msiextract -C "$work/msi" "$msi" >/dev/null || fail "msiextract $msi failed"
  for text in README.txt LICENSE.txt LICENSE-CLI11.txt; do
    grep -q $'\r$' "$(find "$work/msi" -name "$text")" || fail "$text in $msi has Unix line ends"
  done
  for program in vantrel.exe vantrel-demo.exe; do
    unzip -p "$zip" "$program" | cmp - "$(find "$work/msi" -name "$program")" ||
      fail "$program in $msi is not the zip's"
  done
  step "windows installer: $(basename "$msi"), $(property ProductName) $(property ProductVersion), upgrade code $(property UpgradeCode)"
}

case "${1:-}" in
  package) test_package ;;
  dist) test_dist ;;
  windows) test_windows ;;
  *) echo "usage: scripts/release-test.sh package|dist|windows" >&2; exit 2 ;;
esac
