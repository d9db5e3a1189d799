#!/usr/bin/env bash
# The window stands centred on the 1280x800 screen in its final size, menu bar included: with no
# window manager and, when one is installed, under openbox (whose frame and title bar count).
source "$(dirname "$0")/lib.bash"
fake_program xdg-open  # the probe page opens an address

# The frame as the screen shows it: the window with the manager's frame around it, if any.
frame_geometry() {
  local wid=$1 x y w h extents left=0 right=0 top=0 bottom=0
  read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  extents=$(xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.* = //p' | tr -d ' ')
  [ -n "$extents" ] && IFS=, read -r left right top bottom <<< "$extents"
  echo "$((x - left)) $((y - top)) $((w + left + right)) $((h + top + bottom))"
}

run_once() {
  local wm=$1 wid x y w h want_x want_y centred=0
  start_xvfb
  if [ "$wm" = openbox ]; then
    openbox >/dev/null 2>&1 &
    WM_PID=$!
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
    wait_until 60 wm_ready || fail "openbox did not start"
  fi
  start_app "$BUILD/tests/larkspin-probe"
  wid=$(wait_window)
  # the probe's page runs once the setup hook has installed the menu bar
  wait_store 'd["probe"].get("ready") is True'
  if [ "$wm" = openbox ]; then
    framed() { xprop -id "$wid" _NET_FRAME_EXTENTS 2>/dev/null | grep -q ' = '; }
    wait_until 60 framed || true
  fi
  # the window manager may place the frame a while after mapping it
  centred_now() {
    read -r x y w h < <(frame_geometry "$wid")
    want_x=$(((1280 - w) / 2))
    want_y=$(((800 - h) / 2))
    [ $((x - want_x)) -ge -1 ] && [ $((x - want_x)) -le 1 ] && [ $((y - want_y)) -ge -1 ] && [ $((y - want_y)) -le 1 ]
  }
  wait_until 60 centred_now && centred=1
  [ "$centred" = 1 ] || fail "$wm: the ${w}x${h} frame stands at $x,$y; centred is $want_x,$want_y"
  # the page's area stays 400x550 below the menu bar
  [ "$(store_value 'd["probe"]["inner"]')" = '[400, 550]' ] || fail "$wm: page area $(store_value 'd["probe"]["inner"]')"
  echo "window_centred: $wm: ${w}x${h} at $x,$y"

  kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; APP_PID=""
  [ -n "${WM_PID:-}" ] && { kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; WM_PID=""; }
  kill "$XVFB_PID"; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""
  rm -f "$STORE_FILE"
}

run_once none
if command -v openbox >/dev/null; then run_once openbox; else echo "window_centred: openbox not installed, ran without a window manager only"; fi
echo "window_centred: ok"
