#!/usr/bin/env bash
# The window on a real X server with a window manager, used as a person
# would: keys on the buttons, full paths typed into the file dialog at a
# person's pace (as fast as the dialog's completer keeps up with), Return.
# Every step waits on the state of the windows or files, never on a fixed
# delay, so that a slow machine makes it slower, not flaky.
#   end_to_end.sh PROGRAM [GRAB_SCREEN]
# With GRAB_SCREEN (tests/app/grab_screen.cpp), a failure leaves a picture of
# the screen, end_to_end-failure.png, in the folder it runs in.
# Skips (status 77) without Xvfb, openbox, xdotool or xprop.
set -euo pipefail
program=$(realpath "$1")
grab=${2:+$(realpath "$2")}
here=$PWD
for tool in Xvfb openbox xdotool xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "end_to_end.sh: skipped: no $tool (scripts/install-deps.sh installs it)"
    exit 77
  fi
done

# Keys at about the pace of a quick typist.
pace_ms=${E2E_PACE:-60}
limit_s=${E2E_LIMIT:-60}

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM

# Waits until the command succeeds, giving up after limit_s seconds.
wait_for() {
  local what=$1
  shift
  local end=$((SECONDS + limit_s))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$end" ]; then
      echo "end_to_end.sh: gave up waiting for $what"
      xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sed 's/^/  window: /' || true
      if [ -n "$grab" ] && "$grab" "$here/end_to_end-failure.png"; then
        echo "end_to_end.sh: the screen then: $here/end_to_end-failure.png"
      fi
      [ -s "$work/stderr" ] && cat "$work/stderr"
      exit 1
    fi
    sleep 0.05
  done
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null >/dev/null 2>&1 &
pids+=($!)
wait_for "Xvfb" test -s "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")
openbox >/dev/null 2>&1 &
pids+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for "the window manager" wm_running

# The files sit in a folder of their own, the home folder beside them, and
# the dialog first shows their parent; the second dialog shows the files'
# folder and gets a path into it typed.
mkdir -p "$work/inbox" "$work/home"
for i in $(seq 2000); do echo "line $i: the quick brown fox jumps over the lazy dog"; done \
  >"$work/inbox/report.txt"
echo "an older file of the same name" >"$work/inbox/report.upk"

cd "$work"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config TMPDIR=$work QT_QPA_PLATFORM=xcb \
  "$program" >/dev/null 2>"$work/stderr" &
app=$!
pids+=("$app")

visible_windows() { xdotool search --all --onlyvisible --pid "$app" --name '.*' | wc -l; }
more_windows_than() { [ "$(visible_windows)" -gt "$1" ]; }
# Like wait_for, for two seconds, and tells instead of giving up.
wait_briefly_for() {
  local end=$((SECONDS + 2))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
window_named() { xdotool search --all --onlyvisible --pid "$app" --name "$1" | head -n 1 | grep .; }
no_window_named() { ! window_named "$1"; }
active_is() { [ "$(xdotool getactivewindow)" = "$1" ]; }

wait_for "the main window" window_named '^Vantrel Demo$'
main=$(window_named '^Vantrel Demo$')
xdotool windowactivate "$main"
wait_for "the main window to be active" active_is "$main"

# Types a full path into the file dialog and presses Return; $1 presses the
# button that opens it.
answer_dialog() {
  local keys=$1 path=$2
  xdotool key --clearmodifiers "$keys"
  wait_for "the file dialog" window_named '^Open$'
  local dialog
  dialog=$(window_named '^Open$')
  wait_for "the file dialog to be active" active_is "$dialog"
  xdotool key --clearmodifiers ctrl+a BackSpace
  # Keys sent the moment the dialog is active may come before its name
  # field has the focus: the first one is repeated until the field's
  # completer shows the folders of /, a window of its own.
  local before tries=0
  before=$(visible_windows)
  until xdotool type --clearmodifiers "/" && wait_briefly_for more_windows_than "$before"; do
    tries=$((tries + 1))
    [ "$tries" -lt 20 ] || { echo "end_to_end.sh: the name field takes no keys"; exit 1; }
    xdotool key --clearmodifiers ctrl+a BackSpace
  done
  xdotool type --clearmodifiers --delay "$pace_ms" "${path#/}"
  xdotool key --clearmodifiers Return
  wait_for "the file dialog to close (it did not take $path)" no_window_named '^Open$'
}

# Return on Compress, which has the focus at the start.
answer_dialog Return "$work/inbox/report.txt"
wait_for "report.pak" test -s "$work/inbox/report.pak"
wait_for "the main window to be active again" active_is "$main"

# Alt+D, and the path of the packed file typed over the remembered one.
answer_dialog alt+d "$work/inbox/report.pak"
wait_for "report.upk to be replaced" cmp -s "$work/inbox/report.txt" "$work/inbox/report.upk"

# Closed as a person does, through the window manager (Alt+F4).
wait_for "the main window to be active again" active_is "$main"
xdotool key --clearmodifiers alt+F4
wait_for "the program to end" sh -c "! kill -0 $app"
status=0
wait "$app" || status=$?
if [ "$status" -ne 0 ]; then
  echo "end_to_end.sh: the program ended with status $status"
  cat "$work/stderr"
  exit 1
fi
ls "$work/inbox"
echo "end_to_end.sh: both buttons worked with typed paths"

# Starts the program again with the given environment and arguments, and
# waits for its window to be active.
start() {
  env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb "$@" \
    >/dev/null 2>"$work/stderr" &
  app=$!
  pids+=("$app")
  wait_for "the main window" window_named '^Vantrel Demo$'
  main=$(window_named '^Vantrel Demo$')
  xdotool windowactivate "$main"
  wait_for "the main window to be active" active_is "$main"
}
stop() {
  xdotool key --clearmodifiers alt+F4
  wait_for "the program to end" sh -c "! kill -0 $app"
  wait "$app" || { echo "end_to_end.sh: the program ended with status $?"; cat "$work/stderr"; exit 1; }
}

# A file on the command line, as the desktop entry passes it: packed as the
# window starts, which then stays; the keypad's Enter presses Compress.
rm "$work/inbox/report.pak"
start "$program" "$work/inbox/report.txt"
wait_for "report.pak from the command line" test -s "$work/inbox/report.pak"
wait_for "the main window to be active again" active_is "$main"
xdotool key --clearmodifiers KP_Enter
wait_for "the file dialog from the keypad's Enter" window_named '^Open$'
xdotool key --clearmodifiers Escape
wait_for "the file dialog to close" no_window_named '^Open$'
stop
echo "end_to_end.sh: a file from the command line, the keypad's Enter"

# At twice the scale the window's place (413, 100) is off this 1024x768
# screen: it opens inside the screen, frame and title bar included.
start env QT_SCALE_FACTOR=2 "$program"
eval "$(xdotool getwindowgeometry --shell "$main")"
read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS |
                                   sed -n 's/.*= *//p' | tr -d ',')
echo "end_to_end.sh: at scale 2 the window is ${WIDTH}x$HEIGHT at $X,$Y, frame $left $right $top $bottom"
if [ $((X - ${left:-0})) -lt 0 ] || [ $((Y - ${top:-0})) -lt 0 ] ||
   [ $((X + WIDTH + ${right:-0})) -gt 1024 ] || [ $((Y + HEIGHT + ${bottom:-0})) -gt 768 ]; then
  echo "end_to_end.sh: the window is not inside the screen at scale 2"
  exit 1
fi
stop
