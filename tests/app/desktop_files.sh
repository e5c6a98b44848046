#!/usr/bin/env bash
# The desktop's view of an installed window: `cmake --install` into a prefix
# of its own, then the MIME database and the desktop entry as a file manager
# reads them. Our .pak files get our type by their name; files of the other
# type that claims *.pak, which begin with "PACK", keep theirs.
#   desktop_files.sh BUILD_DIR VANTREL_TOOL
# Skips (status 77) without update-mime-database or gio.
set -euo pipefail
build=$1
tool=$2
for needed in update-mime-database gio; do
  if ! command -v "$needed" >/dev/null; then
    echo "desktop_files.sh: skipped: no $needed (shared-mime-info, libglib2.0-bin)"
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() { echo "desktop_files.sh: $*"; status=1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
entry=$prefix/share/applications/vantrel-demo.desktop
package=$prefix/share/mime/packages/vantrel.xml
for f in "$entry" "$package"; do [ -f "$f" ] || fail "not installed: ${f#"$prefix"/}"; done
[ -f "$prefix/share/mime/mime.cache" ] || fail "the install did not update the MIME database"

grep -qx 'Exec=vantrel-demo %F' "$entry" || fail "the entry does not pass files: $(grep ^Exec "$entry")"
grep -qx 'MimeType=application/x-vantrel-pak;' "$entry" || fail "the entry names no type of ours"
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate: $out"
else
  echo "desktop_files.sh: desktop-file-validate not found (desktop-file-utils): entry not validated"
fi
# Our package alone, checked where the search path reaches it.
mkdir -p "$work/mime/packages"
cp "$package" "$work/mime/packages/"
out=$(XDG_DATA_DIRS=$work update-mime-database "$work/mime" 2>&1) ||
  fail "update-mime-database failed: $out"
[ -z "$out" ] || fail "update-mime-database: $out"

# A file of ours, a file of the other type, and ours under a name in capitals.
printf 'line %s\n' $(seq 2000) >"$work/report.txt"
"$tool" -c "$work/report.txt" >"$work/report.pak"
cp "$work/report.pak" "$work/REPORT.PAK"
printf 'PACK\0\0\0\0\020\0\0\0data of another program' >"$work/game.pak"
type_of() {
  XDG_DATA_DIRS=$prefix/share:/usr/share XDG_DATA_HOME=$work/home \
    gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'
}
while read -r name expected; do
  got=$(type_of "$work/$name")
  echo "$name: $got"
  [ "$got" = "$expected" ] || fail "$name is $got, not $expected"
done <<'CASES'
report.pak application/x-vantrel-pak
REPORT.PAK application/x-vantrel-pak
game.pak application/x-pak
CASES
# Without our package the system's own type takes our files: what the
# package is for.
got=$(XDG_DATA_DIRS=/usr/share XDG_DATA_HOME=$work/home gio info -a standard::content-type \
  "$work/report.pak" | sed -n 's/^ *standard::content-type: //p')
echo "report.pak without our package: $got"
exit $status
