#!/usr/bin/env bash
# The Windows Installer package under wine, in a wine prefix of its own (with
# its own wineserver), so that what it leaves behind is seen against a prefix
# that nothing else touched:
#   - msiexec /qn installs it per machine; the files, the Start-menu shortcut
#     with its icon, the file type and the entry in "Apps & features" are there;
#   - .pak names the window among its programs, and a program the user chose
#     for it keeps it, also after the uninstall;
#   - a new cmd finds vantrel.exe through PATH, and it packs a sample file to
#     the same bytes as the tool of the build tree (and the Linux tool, if
#     given) and unpacks it again;
#   - a package of a newer version replaces it (one entry, the new version);
#   - msiexec /x /qn removes it: no file, registry key or PATH entry is left,
#     the prefix's registry is as before the install.
# Per user (MSIINSTALLPERUSER=1) is not tried: wine's msiexec ignores it and
# installs per machine.
#   msi_test.sh WORK_DIR BUILD_DIR VERSION [LINUX_TOOL]
set -euo pipefail
work=$1 build=$(cd "$2" && pwd) version=$3 linux_tool=${4:-}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
msi=$build/vantrel-$version-windows-x86_64.msi
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
# grep -q, but reading all its input: the writer gets no SIGPIPE, which
# pipefail would take for a failure.
matches() { grep "$@" >/dev/null; }
[ -f "$msi" ] || fail "no $msi; 'make windows' builds it"
upgrade_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^UpgradeCode\t//p')
product_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')

rm -rf "$work"
mkdir -p "$work/files"
work=$(cd "$work" && pwd)
# No menu entries or icons of wine's in the home folder for the shortcut.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
unset DISPLAY
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
w() { wine "$@" </dev/null 2>/dev/null; }
w wineboot
# Windows paths of the files here, as wine sees them (drive Z: is /).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

machine_env='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
user_env='HKCU\Environment'
# The value of a registry value (the key's default when the name is empty),
# or nothing when there is none.
reg_value() {
  local shown=$2 option=(/v "$2")
  [ -n "$2" ] || shown='(Default)' option=(/ve)
  { w reg query "$1" "${option[@]}" || true; } | tr -d '\r' |
    awk -v name="$shown" 'index($0, "    " name "    REG_") == 1 {
      sub(/^    [^ ]+( [^ ]+)*    REG_[A-Z_]+    /, "")
      if (name != "(Default)" || $0 != "(value not set)") print
      exit }'
}
# A key and all below it, or nothing (reg's "unable to find" is on stdout).
reg_tree() { { w reg query "$1" /s || true; } | tr -d '\r' | { grep -E '^(HKEY|    )' || true; }; }
# The PATH entries of the system or the user, one a line.
path_entries() { reg_value "$1" PATH | tr ';' '\n' | sed '/^$/d'; }

# The registry, as wine writes it to its files when its server is stopped,
# with the times of change left out; and every file of the drive.
snapshot() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  for hive in system.reg user.reg; do
    grep -v -e '^#time=' "$WINEPREFIX/$hive" | sed 's/^\(\[.*\]\) [0-9]*$/\1/'
  done >"$work/$1.reg"
  (cd "$WINEPREFIX/drive_c" && find . | LC_ALL=C sort) >"$work/$1.files"
  wineserver -p </dev/null >/dev/null 2>&1
}
# Windows Installer's GUIDs as its registry keys spell them: each group
# reversed, the last two by pairs.
squished() {
  local g=${1//[\{\}-]/} out='' i
  out=$(rev <<<"${g:0:8}")$(rev <<<"${g:8:4}")$(rev <<<"${g:12:4}")
  for ((i = 16; i < 32; i += 2)); do out+=${g:i+1:1}${g:i:1}; done
  echo "$out"
}
# After an uninstall: no file that was not there before but Windows
# Installer's folder, no key with values that was not there before (wine
# itself adds some empty ones and changes its hardware keys), and no word of
# the product anywhere in the registry.
compare_snapshot() {
  snapshot "$2"
  { diff "$work/$1.files" "$work/$2.files" || true; } | grep '^[<>]' |
    { grep -v '^> \./windows/Installer$' || true; } >"$work/$2.files.diff"
  [ ! -s "$work/$2.files.diff" ] ||
    fail "files left or gone after uninstalling: $(cat "$work/$2.files.diff")"
  awk 'FNR == 1 { file++ } /^\[/ { key = $0; next }
       file == 1 { had[key] = 1 }
       file == 2 && NF && !(key in had) && !(key in shown) { print key; shown[key] = 1 }' \
    "$work/$1.reg" "$work/$2.reg" >"$work/$2.reg.diff"
  [ ! -s "$work/$2.reg.diff" ] ||
    fail "registry keys left with values after uninstalling: $(head -n 20 "$work/$2.reg.diff")"
  local word
  for word in vantrel "$upgrade_code" "$(squished "$upgrade_code")" "$product_code" \
              "$(squished "$product_code")" \
              "$newer_code" "$(squished "$newer_code")"; do
    ! grep -i -F -e "$word" "$work/$2.reg" || fail "'$word' is left in the registry"
  done
}

sample=$work/files/sample.txt
{
  cat "$source_dir/LICENSE" "$source_dir/docs/windows/README.txt"
  seq 1 20000
} >"$sample"
step "the tool of the build tree packs $(basename "$sample")"
cp "$sample" "$work/files/reference.txt"
w "$build/bin/vantrel.exe" "$(winpath "$work/files/reference.txt")" ||
  fail "the build tree's vantrel.exe cannot pack the sample"
reference=$work/files/reference.txt.pak
if [ -x "$linux_tool" ]; then
  "$linux_tool" -c "$sample" | cmp - "$reference" || fail "the Linux tool packs the sample differently"
  step "the Linux tool $linux_tool packs it to the same bytes"
else
  step "no Linux tool ${linux_tool:-given}: compared with the build tree's vantrel.exe only"
fi
rm "$work/files/reference.txt"

# A program the user chose for .pak, which keeps it.
w reg add 'HKCU\Software\Classes\.pak' /ve /d Other.PackedFile /f || fail "reg add failed"
machine_path=$(path_entries "$machine_env")
user_path=$(path_entries "$user_env")
snapshot before

# Installs, uses and checks the package per machine; then uninstalls it.
check_machine() {
  local root=HKLM env=$machine_env
  step "msiexec /i $(basename "$msi") /qn (per machine)"
  w msiexec /i "$(winpath "$msi")" /qn || fail "msiexec /i failed"

  local dir=$WINEPREFIX/drive_c/Program\ Files/Vantrel
  local names
  names=$(cd "$dir" 2>/dev/null && ls | tr '\n' ' ')
  [ "$names" = "LICENSE-CLI11.txt LICENSE.txt README.txt vantrel-demo.exe vantrel.exe " ] ||
    fail "installed in $dir: '$names'"
  for program in vantrel.exe vantrel-demo.exe; do
    cmp "$build/bin/$program" "$dir/$program" || fail "the installed $program is not the build's"
  done
  grep -q $'^MIT License\r$' "$dir/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence with CRLF"
  local windir
  windir=$(w winepath -w "$dir" | tr -d '\r')
  windir=${windir%\\}

  # Windows puts a per-machine shortcut in the common Start menu; wine in the
  # user's either way.
  local shortcut
  shortcut=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Vantrel Demo.lnk' | head -n 1)
  [ -n "$shortcut" ] || fail "no Start-menu shortcut 'Vantrel Demo'"
  strings "$shortcut" | matches -xF "$windir\\vantrel-demo.exe" ||
    fail "the shortcut does not start $windir\\vantrel-demo.exe"
  strings -el "$shortcut" | matches '\\windows\\Installer\\{.*}\\vantrel\.ico$' ||
    fail "the shortcut has not the package's icon"
  step "Start menu: $(basename "$shortcut") -> $windir\\vantrel-demo.exe, with its icon"

  path_entries "$env" | matches -xF "$windir\\" || fail "$windir is not on the system's PATH"
  step "a new cmd finds vantrel.exe on PATH and packs the sample"
  local found
  found=$(cd "$work/files" && w cmd /c 'for %i in (vantrel.exe) do @echo.%~$PATH:i' | tr -d '\r')
  [ "$found" = "$windir\\vantrel.exe" ] || fail "cmd finds vantrel.exe at '$found'"
  rm -f "$sample.pak"
  (cd "$work/files" && w cmd /c vantrel sample.txt) || fail "vantrel sample.txt failed"
  cmp "$sample.pak" "$reference" || fail "the installed tool packs differently"
  (cd "$work/files" && w cmd /c vantrel -t sample.txt.pak) || fail "vantrel -t failed"
  rm -f "$sample.pak"

  # The file type: "Open" starts the window with the file, and .pak names it
  # among its programs, but keeps its own default.
  local classes=$root'\Software\Classes'
  [ "$(reg_value "$classes\\Vantrel.PackedFile\\shell\\open\\command" '')" = \
    "\"$windir\\vantrel-demo.exe\" \"%1\"" ] || fail "no Open verb for Vantrel.PackedFile"
  [ "$(reg_value "$classes\\Vantrel.PackedFile\\DefaultIcon" '')" = \
    "\"$windir\\vantrel-demo.exe\",0" ] || fail "no icon for Vantrel.PackedFile"
  w reg query "$classes\\.pak\\OpenWithProgids" /v Vantrel.PackedFile >/dev/null ||
    fail ".pak does not name Vantrel.PackedFile among its programs"
  [ -z "$(reg_value "$classes\\.pak" '')" ] || fail ".pak's default was taken"
  [ "$(reg_value 'HKCU\Software\Classes\.pak' '')" = Other.PackedFile ] ||
    fail "the user's program lost .pak"
  step "file type: $(reg_tree "$classes\\.pak" | tr -s ' ' | tr '\n' ' ')"

  # "Apps & features": the product's entry under Uninstall.
  local uninstall=$root'\Software\Microsoft\Windows\CurrentVersion\Uninstall' entries entry
  entries=$(w reg query "$uninstall" | tr -d '\r' | grep '\\{' || true)
  entry=$(for key in $entries; do
            [ "$(reg_value "$key" DisplayName)" = Vantrel ] && echo "$key"
          done)
  [ "$(echo "$entry" | grep -c .)" = 1 ] || fail "entries for Vantrel under $uninstall: '$entry'"
  local want
  for want in "DisplayName=Vantrel" "DisplayVersion=$version" "Publisher=The Vantrel developers" \
              "UninstallString=MsiExec.exe /X${entry##*\\}"; do
    [ "$(reg_value "$entry" "${want%%=*}")" = "${want#*=}" ] || fail "$entry: ${want%%=*} is not '${want#*=}'"
  done
  reg_value "$entry" Comments | matches "MIT License" || fail "$entry: no licence in Comments"
  step "Apps & features: $entry, $(reg_value "$entry" DisplayName) $(reg_value "$entry" DisplayVersion)"

  # A newer version replaces this one: the same upgrade code, one entry.
  local newer_version=${version%.*}.$((${version##*.} + 1))
  local newer=$work/vantrel-$newer_version-windows-x86_64.msi
  "$source_dir/scripts/windows-msi.sh" "$build" "$newer_version" "$newer" "$work/newer-stage"
  newer_code=$(msiinfo export "$newer" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')
  step "msiexec /i $(basename "$newer") /qn replaces $version"
  w msiexec /i "$(winpath "$newer")" /qn || fail "msiexec /i of $newer_version failed"
  entries=$(w reg query "$uninstall" | tr -d '\r' | grep '\\{' || true)
  entry=$(for key in $entries; do
            [ "$(reg_value "$key" DisplayName)" = Vantrel ] && echo "$key:$(reg_value "$key" DisplayVersion)"
          done)
  [ "$(echo "$entry" | grep -c .)" = 1 ] && [ "${entry##*:}" = "$newer_version" ] ||
    fail "after the upgrade, entries for Vantrel: '$entry'"
  [ -f "$dir/vantrel.exe" ] || fail "the upgrade removed vantrel.exe"
  [ "$(path_entries "$env" | grep -cxF "$windir\\")" = 1 ] || fail "$windir is not on PATH once"

  step "msiexec /x /qn"
  w msiexec /x "$(winpath "$newer")" /qn || fail "msiexec /x failed"
  [ ! -e "$dir" ] || fail "$dir is left"
  [ -z "$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Vantrel Demo.lnk')" ] ||
    fail "the shortcut is left"
  for key in "$classes\\Vantrel.PackedFile" "$classes\\.pak" "$root\\Software\\Vantrel"; do
    [ -z "$(reg_tree "$key")" ] || fail "$key is left"
  done
  [ "$(reg_value 'HKCU\Software\Classes\.pak' '')" = Other.PackedFile ] ||
    fail "the user's program lost .pak"
  [ "$(path_entries "$machine_env")" = "$machine_path" ] || fail "the system's PATH is not as before"
  [ "$(path_entries "$user_env")" = "$user_path" ] || fail "the user's PATH is not as before"
  local left
  left=$(cd "$work/files" && w cmd /c 'for %i in (vantrel.exe) do @echo.%~$PATH:i' | tr -d '\r')
  [ -z "$left" ] || fail "a new cmd still finds $left"
  compare_snapshot before after
  step "nothing left: no file, no registry key, no PATH entry"
}

check_machine
echo "the package installs, works, upgrades and uninstalls, and leaves nothing"
