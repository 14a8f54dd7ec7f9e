#!/usr/bin/env bash
# The window on a real X server: brenvo under Xvfb at 1366x768, at normal and
# at double scale, driven with xdotool. Checks that the whole window, its log
# and its status bar lie on the screen at a first start and after a restart
# with a chip remembered (chosen with the keyboard in the first run).
#
#   screen_fit.sh BIN_DIR [SHOT_DIR]
#
# With SHOT_DIR it also drives the Load dialog (loading a pattern file by its
# typed name) and a Verify that fails, and keeps screenshots of each step.
# Exit 77 (skipped) when Xvfb or xdotool is missing.
set -u
bin=${1:?usage: screen_fit.sh BIN_DIR [SHOT_DIR]}
shots=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "skipped: Xvfb or xdotool missing"; exit 77; }
[[ -z $shots ]] || { command -v xwd >/dev/null || { echo "xwd missing for screenshots"; exit 1; }; mkdir -p "$shots"; }

readonly kWidth=1366 kHeight=768
readonly kStep=0.1 kPatience=300  # polls of kStep seconds before giving up

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; exit 1; }

# Waits until the command succeeds.
wait_for() {
  local n=0
  until "$@" >/dev/null 2>&1; do
    ((++n > kPatience)) && return 1
    sleep "$kStep"
  done
}

# The screen with every window of brenvo laid over it (dialogs read back black
# from the root without a compositor).
shot() {
  [[ -z $shots ]] && return 0
  sleep 0.5  # let the last change be painted
  local parts=() w x y i=0
  xwd -root -silent >"$work/root.xwd" || return 1
  for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    ((WIDTH > 1 && HEIGHT > 1)) || continue
    xwd -id "$w" -silent >"$work/win$i.xwd" 2>/dev/null || continue
    parts+=("$work/win$i.xwd" "$X" "$Y")
    ((i++))
  done
  python3 "$here/xwd_to_png.py" "$shots/$1.png" "$work/root.xwd" "${parts[@]}"
}

# Every rectangle the program reported lies on the screen and is not empty.
check_layout() {
  local out=$1 what=$2 name x y w h seen=0
  while read -r name x y w h; do
    [[ $name == screen ]] && continue
    ((seen++))
    ((w > 0 && h > 0)) || fail "$what: $name is empty ($w x $h)"
    ((x >= 0 && y >= 0 && x + w <= kWidth && y + h <= kHeight)) ||
      fail "$what: $name at $x,$y size $w x $h is not wholly on the ${kWidth}x$kHeight screen"
  done <"$out"
  ((seen == 3)) || fail "$what: the program reported $seen of 3 rectangles"
  echo "ok: $what: $(tr '\n' ';' <"$out")"
}

start_app() {
  local out=$1
  : >"$out"
  "$bin/brenvo" --virtual 1 --report-layout >"$out" 2>"$work/stderr" &
  app_pid=$!
  wait_for grep -q '^status ' "$out" || fail "no layout report from brenvo: $(cat "$work/stderr")"
  wid=$(xdotool search --sync --onlyvisible --name 'Brenvo VexloD' | head -1)
  xdotool windowfocus --sync "$wid"
}

stop_app() {
  xdotool windowfocus --sync "$wid" key ctrl+q
  local n=0
  while kill -0 "$app_pid" 2>/dev/null; do
    ((++n > kPatience)) && fail "brenvo did not end on Ctrl+Q"
    sleep "$kStep"
  done
  wait "$app_pid"
  app_pid=
}

# Focuses the dialog named like $1 once it is open.
dialog() {
  local d
  d=$(xdotool search --sync --onlyvisible --name "$1" | head -1)
  xdotool windowfocus --sync "$d"
}

display=77
for scale in 1 2; do
  while [[ -e /tmp/.X$display-lock ]]; do ((display++)); done
  export DISPLAY=:$display
  Xvfb "$DISPLAY" -screen 0 ${kWidth}x${kHeight}x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  wait_for xdotool getdisplaygeometry || fail "Xvfb did not start"
  export BRENVO_HOME=$work/home$scale QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb
  mkdir -p "$BRENVO_HOME"

  start_app "$work/first"
  check_layout "$work/first" "first start, scale $scale"
  shot "main_${scale}x_first"
  # A chip chosen with the keyboard: Select IC, the name, Down into the list, Enter.
  xdotool key ctrl+i
  dialog 'Select Device'
  xdotool type --delay 20 W25Q64JV
  xdotool key Down Return
  wait_for test -s "$BRENVO_HOME/config.dat" || fail "choosing a chip wrote no config.dat"
  stop_app

  start_app "$work/again"
  check_layout "$work/again" "restart with a remembered chip, scale $scale"
  shot "main_${scale}x_restart"
  if [[ -n $shots ]]; then
    # A pattern loaded by its typed name, then a Verify against the blank virtual chip.
    python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 16)" >"$work/pattern.bin"
    xdotool key ctrl+o
    dialog 'File load Options'
    xdotool key ctrl+a
    xdotool type --delay 5 "$work/pattern.bin"
    shot "load_dialog_${scale}x"
    xdotool key Return
    sleep 0.5
    # Without a window manager the focus does not go back by itself.
    xdotool windowfocus --sync "$wid" key ctrl+shift+v
    dialog 'Verify'
    xdotool key ctrl+Return
    sleep 3
    shot "verify_failed_${scale}x"
    xdotool key Escape
    xdotool windowfocus --sync "$wid"
    shot "main_${scale}x_after_verify"
  fi
  stop_app
  kill "$xvfb_pid"
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
echo "PASS"
