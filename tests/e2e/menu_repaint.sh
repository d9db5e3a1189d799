#!/usr/bin/env bash
# The real window repaints the page at once where a closed menu or the About box lay: screenshots
# after each closes match the page from before, with no window manager and, when one is
# installed, under openbox.
source "$(dirname "$0")/lib.bash"
code=$WORK/code
for p in alpha-app beta-service gamma; do mkdir -p "$code/$p"; touch "$code/$p/CLAUDE.md"; done
write_scan_store "$code"
fake_program xdg-open

# The window's area of the screen (menus and dialogs are windows of their own, so the root is read).
snap_to() { import -window root -crop "400x575+$WX+$WY" +repage "$1"; }
snap() { snap_to "$WORK/$1.png"; }
# Pixels that differ from the page before.
changed() {
  local region=${2:-400x575+0+0}
  # the dialog's scroll bar comes and goes with the window's focus: left out
  local hide=(-fill black -draw "rectangle 362,0 384,575")
  convert "$WORK/$1.png" "${hide[@]}" -crop "$region" +repage "$WORK/a.png"
  convert "$WORK/before.png" "${hide[@]}" -crop "$region" +repage "$WORK/b.png"
  compare -metric AE -fuzz 5% "$WORK/a.png" "$WORK/b.png" null: 2>&1 || true
}
# Takes screenshots until one matches the page from before in the region (a busy machine may
# draw late; the fault stays until the page changes, so a few seconds still tell it apart).
expect_repainted() {
  local got="" end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    snap "$1"
    got=$(changed "$@")
    [ "${got%%.*}" -lt 100 ] 2>/dev/null && return 0
    sleep 0.25
  done
  fail "$WM_NAME: $1 differs from the page in ${2:-the window} by $got pixels"
}

run_once() {
  WM_NAME=$1
  start_xvfb
  if [ "$WM_NAME" = openbox ]; then
    openbox >/dev/null 2>&1 &
    WM_PID=$!
    # openbox manages the screen once it names itself on the root window
    wait_until 60 eval 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || fail "openbox did not start"
  fi
  start_app "$BUILD/larkspin"
  local wid
  wid=$(wait_window)
  wait_listed "$wid" alpha-app
  WX=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
  WY=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
  xdotool mousemove 0 0  # off the window: the pointer selects the row it enters
  focus "$wid"
  # Preferences open: a page that changes by itself no more (no caret blinks to redraw it)
  xdotool key ctrl+comma
  wait_dimmed snap_to
  settled_shot "$WORK/before.png" snap_to
  screenshot_not_blank "$wid" "$WORK/window.png"

  # The application menu, closed by choosing About: the page under the menu is
  # drawn again while the About box is shown.
  xdotool mousemove $((WX + 40)) $((WY + 12)) click 1
  local opened=0 end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    snap menu
    [ "$(changed menu 260x110+0+25)" -gt 1000 ] && { opened=1; break; }
    sleep 0.25
  done
  [ "$opened" = 1 ] || fail "$WM_NAME: the menu did not open"
  xdotool mousemove $((WX + 60)) $((WY + 40)) click 1
  local about="" end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    about=$(xdotool search --onlyvisible --name '^About Mirelight Larkspin$' 2>/dev/null | head -1 || true)
    [ -n "$about" ] && break
    sleep 0.1
  done
  [ -n "$about" ] || fail "$WM_NAME: no About box"
  expect_repainted about 260x110+0+25

  # The About box closed by its Close button (bottom right): the page is drawn again where the
  # box lay.
  local ax ay aw ah
  read -r ax ay aw ah < <(xwininfo -id "$about" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
  xdotool mousemove $((ax + aw - 40)) $((ay + ah - 20)) click 1
  xdotool mousemove 0 0
  wait_until 60 eval '! xwininfo -id "$about" 2>/dev/null | grep -q IsViewable' || true
  expect_repainted about-closed

  # Support > Mirelight Website: the page is whole again once the menu is gone.
  xdotool mousemove $((WX + 200)) $((WY + 12)) click 1
  wait_until 60 menu_drawn "" || fail "$WM_NAME: the Support menu did not open"
  xdotool mousemove $((WX + 230)) $((WY + 37)) click 1
  xdotool mousemove 0 0
  wait_until 30 test -s "$WORK/xdg-open.calls" || fail "$WM_NAME: Mirelight Website opened nothing"
  wait_until 30 no_menu || fail "$WM_NAME: the Support menu stayed open"
  expect_repainted support-closed
  : > "$WORK/xdg-open.calls"

  kill "$APP_PID"; wait "$APP_PID" 2>/dev/null || true; APP_PID=""
  [ -n "${WM_PID:-}" ] && { kill "$WM_PID" 2>/dev/null || true; wait "$WM_PID" 2>/dev/null || true; WM_PID=""; }
  kill "$XVFB_PID"; wait "$XVFB_PID" 2>/dev/null || true; XVFB_PID=""
}

run_once none
if command -v openbox >/dev/null; then run_once openbox; else echo "menu_repaint: openbox not installed, ran without a window manager only"; fi
echo "menu_repaint: ok"
