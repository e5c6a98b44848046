#!/usr/bin/env bash
# Takes the README's pictures of the window: after packing a file, an error,
# and the progress window, on a private Xvfb with openbox. Needs a build
# (make build) and Xvfb, openbox, xdotool and xprop. Then the web page's
# (scripts/web-screenshots.js), when make web and make web-test have run.
#   scripts/screenshots.sh [OUT_DIR]    (docs/ by default)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
out=$(realpath "${1:-docs}")
program=$PWD/build/bin/vantrel-demo
grab=$PWD/build/bin/app_grab_screen
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

wait_for() {
  local end=$((SECONDS + 60))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || { echo "screenshots.sh: gave up waiting for: $*" >&2; exit 1; }
    sleep 0.05
  done
}
window_named() { xdotool search --all --onlyvisible --pid "$app" --name "$1" | head -n 1 | grep .; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# A picture of a window with its frame and a little of what lies around it.
shoot() {
  local window=$1 file=$2 X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$window")"
  "$grab" "$out/$file" $((X - 12)) $((Y - 44)) $((WIDTH + 24)) $((HEIGHT + 56))
  echo "screenshots.sh: $out/$file"
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for test -s "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
wait_for wm_running

mkdir -p "$work/home"
cp README.md "$work/report.txt"
head -c 200000000 /dev/urandom >"$work/photos.tar"
cd "$work"
HOME=$work/home QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 &
app=$!
pids+=("$app")
wait_for window_named '^Vantrel Demo$'
main=$(window_named '^Vantrel Demo$')

# Opens the dialog with `keys` and types `path` into it.
choose() {
  xdotool windowactivate --sync "$main" key --clearmodifiers "$1"
  wait_for window_named '^Open$'
  xdotool windowactivate --sync "$(window_named '^Open$')"
  # The name field takes keys once its completer shows for the first '/'.
  local before
  before=$(xdotool search --all --onlyvisible --pid "$app" --name '.*' | wc -l)
  until xdotool type "/" && sleep 0.5 &&
    [ "$(xdotool search --all --onlyvisible --pid "$app" --name '.*' | wc -l)" -gt "$before" ]; do
    xdotool key ctrl+a BackSpace
  done
  xdotool type --delay 20 "${2#/}"
  xdotool key Return
  wait_for sh -c "! xdotool search --all --onlyvisible --pid $app --name '^Open\$'"
}

choose alt+c "$work/report.txt"
wait_for test -s "$work/report.pak"
sleep 0.5  # the status line's repaint
shoot "$main" window.png

choose alt+d "$work/report.txt"
wait_for sh -c "xdotool search --all --onlyvisible --pid $app --name '^Vantrel Demo\$' | sed -n 2p | grep ."
box=$(xdotool search --all --onlyvisible --pid "$app" --name '^Vantrel Demo$' | grep -v "^$main\$" | head -n 1)
sleep 0.5
shoot "$box" error.png
xdotool windowactivate --sync "$box" key Return

choose alt+c "$work/photos.tar"
wait_for sh -c "xdotool search --all --onlyvisible --pid $app --name '^Vantrel Demo\$' | sed -n 2p | grep ."
progress=$(xdotool search --all --onlyvisible --pid "$app" --name '^Vantrel Demo$' | grep -v "^$main\$" | head -n 1)
sleep 2  # a few seconds in, the speed and time left show
shoot "$progress" progress.png

if [ -f "$top/build-web/site/index.html" ] && [ -d "$top/tests/web/node_modules/playwright-core" ]; then
  node "$top/scripts/web-screenshots.js" "$out"
else
  echo "screenshots.sh: the web page's pictures need make web and make web-test first" >&2
fi
