#!/bin/sh
# The window without a display: a short message on standard error and exit
# status 1, whether no display is named or the named one cannot be opened;
# --help and --version need none and print what they say.
#   no_display.sh PROGRAM
set -u
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
for display in "" ":987"; do
  if [ -n "$display" ]; then
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" "$program" 2>"$out" </dev/null
  else
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u DISPLAY "$program" 2>"$out" </dev/null
  fi
  code=$?
  if [ "$code" -ne 1 ]; then
    echo "DISPLAY='$display': exit status $code, not 1"; status=1
  fi
  if ! head -n 1 "$out" | grep -q '^vantrel-demo: the window needs a display'; then
    echo "DISPLAY='$display': unexpected message:"; cat "$out"; status=1
  fi
  if grep -q -i 'reinstall' "$out"; then
    echo "DISPLAY='$display': Qt's own message came through:"; cat "$out"; status=1
  fi
  if [ "$(wc -l <"$out")" -gt 2 ]; then
    echo "DISPLAY='$display': more than two lines:"; cat "$out"; status=1
  fi
done
while read -r option first_line; do
  env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987 "$program" "$option" >"$out" 2>&1 </dev/null
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "$option: exit status $code, not 0:"; cat "$out"; status=1
  fi
  if ! head -n 1 "$out" | grep -q "^$first_line"; then
    echo "$option: unexpected output:"; cat "$out"; status=1
  fi
done <<'CASES'
--help Usage: vantrel-demo \[FILE...\]
--version vantrel-demo [0-9][0-9.]*$
CASES
env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:987 "$program" --no-such-option >"$out" 2>&1 </dev/null
code=$?
if [ "$code" -ne 2 ] || ! grep -q 'unknown option --no-such-option' "$out"; then
  echo "--no-such-option: exit status $code, not 2, or no word of it:"; cat "$out"; status=1
fi
exit $status
