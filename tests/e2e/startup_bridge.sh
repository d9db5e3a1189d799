#!/usr/bin/env bash
# The real program with a probe page: window, size, page bridge, policy, permissions, store,
# menu actions into the page and to the opener, a folder opener that does not hold the window,
# and Ctrl+Q.
source "$(dirname "$0")/lib.bash"
start_xvfb
# the opener records addresses; for a folder it keeps running with its output open, as a file
# manager in the foreground does
cat > "$WORK/bin/xdg-open" <<SH
#!/bin/sh
case "\$1" in
  /*) sleep 2 ;;
  *) printf '%s\n' "\$*" >> "$WORK/xdg-open.calls" ;;
esac
SH
chmod +x "$WORK/bin/xdg-open"
start_app "$BUILD/tests/larkspin-probe"
wid=$(wait_window)
wait_store 'd["probe"].get("ready") is True'

[ "$(xdotool getwindowname "$wid")" = "Mirelight Larkspin" ] || fail "window title"
read -r w h < <(xdotool getwindowgeometry "$wid" | awk '/Geometry/ {split($2,a,"x"); print a[1], a[2]}')
[ "$w" = 400 ] || fail "window width $w"
[ "$(store_value 'd["probe"]["inner"]')" = '[400, 550]' ] || fail "page area $(store_value 'd["probe"]["inner"]')"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "minimum size: 400 by $h" || fail "the window can be resized"
xprop -id "$wid" WM_NORMAL_HINTS | grep -q "maximum size: 400 by $h" || fail "the window can be resized"
xprop -id "$wid" _NET_WM_ICON | grep -q "Icon (32 x 32)" || fail "no 32x32 window icon"
screenshot_not_blank "$wid" "$WORK/window.png"

check() {
  local got
  got=$(store_value "d['probe']['$1']")
  [ "$got" = "$2" ] || fail "$1: got $got, want $2"
}
check eval '"blocked"'
check unknown '{"error": "Command no_such_command not found", "ok": false}'
check wrong_case '{"error": "Command Pick_Folder not found", "ok": false}'
check window_set_title '{"error": "window.set_title not allowed on window main", "ok": false}'
check store_set_ok 'true'
check dialog_number_title '{"error": "invalid args `title` for command `plugin:dialog|open`: invalid type: integer `5`, expected a string", "ok": false}'
check emit_number_target '{"error": "invalid args `target` for command `plugin:event|emit`: invalid type: integer `5`, expected a string", "ok": false}'
check shell_open_long '{"ok": true, "value": null}'
check folder_order '["get_preferences", "open_in_finder"]'
[ "$(store_value 'd["probe"]["after_deep"]["ok"]')" = true ] || fail "no answer after a deeply nested message"
# the long address reached the opener whole; then the log starts afresh for the menu's call
long_opened() { [ "$(wc -c < "$WORK/xdg-open.calls" 2>/dev/null || echo 0)" -ge 100009 ]; }
wait_until 30 long_opened || true
[ "$(head -c 9 "$WORK/xdg-open.calls" 2>/dev/null)" = "https://a" ] && [ "$(wc -c < "$WORK/xdg-open.calls")" = 100009 ] \
  || fail "the long address was not opened whole"
: > "$WORK/xdg-open.calls"

# Ctrl+, runs the preferences action in the page
focus "$wid"
xdotool key ctrl+comma
wait_store '"preferences" in d["probe"]["menu"]'

# Support > Contact Support starts the opener with the mail address
focus "$wid"
menu_keys F10 Right Right Down Down Return
wait_until 30 test -s "$WORK/xdg-open.calls" || true
[ "$(cat "$WORK/xdg-open.calls" 2>/dev/null)" = "mailto:support@tolvanmere.ai?subject=Mirelight%20Larkspin%20Support" ] \
  || fail "Contact Support opened: $(cat "$WORK/xdg-open.calls" 2>/dev/null)"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC after Ctrl+Q"
echo "startup_bridge: ok"
