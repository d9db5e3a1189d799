#!/usr/bin/env bash
# The real window and the X clipboard: Copy and Cut, by their keys and from the Edit menu, leave
# the clipboard as it was when nothing is selected (the search box, a row's button, the open
# information viewer, the depth slider and an update channel radio in Preferences), copy, cut
# and paste text in the search box, and copy text selected in the information viewer.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
for p in alpha-app beta-service; do mkdir -p "$code/$p"; touch "$code/$p/CLAUDE.md"; done
write_scan_store "$code"

start_app "$BUILD/larkspin"
wid=$(wait_window)
wait_listed "$wid" alpha-app
xdotool mousemove 0 0  # off the window: the pointer selects the row it enters
focus "$wid"
settled_shot "$WORK/list.png" import -window "$wid"

clipboard() { xclip -o -selection clipboard 2>/dev/null || true; }
# waits up to 90 s for the clipboard to hold the text
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
wait_clipboard() { wait_until 90 clipboard_is "$1"; }
# watches the clipboard for a while: it must keep the text all along
clipboard_stays() { holds_for 1 clipboard_is "$1"; }
put_clipboard() {
  printf '%s' "$1" | xclip -i -selection clipboard
  wait_clipboard "$1" || fail "xclip could not set the clipboard"
}

# Each way to copy or cut, with nothing selected, leaves the clipboard's text in place.
keeps_clipboard() {
  local where=$1 n=0 way
  for way in "ctrl+c" "ctrl+x" "ctrl+Insert" "shift+Delete" "Edit > Copy" "Edit > Cut"; do
    n=$((n + 1))
    put_clipboard "kept $where $n"
    case $way in
      "Edit > Copy") menu_keys F10 Right Down Down Down Down Return ;;
      "Edit > Cut") menu_keys F10 Right Down Down Down Return ;;
      *) xdotool key "$way" ;;
    esac
    # nothing to wait for: a wrong copy would change the clipboard while it is watched
    clipboard_stays "kept $where $n" || fail "$way with $where emptied or changed the clipboard: '$(clipboard)'"
  done
}

keeps_clipboard "the empty search box focused"

# selected text in the search box is copied and cut as usual
type_and_see "$wid" alpha
put_clipboard "before copy"
xdotool key ctrl+a ctrl+c
wait_clipboard alpha || fail "Ctrl+C did not copy the selected search text: '$(clipboard)'"
put_clipboard "before cut"
menu_keys F10 Right Down Down Down Return
wait_clipboard alpha || fail "Edit > Cut did not cut the selected search text: '$(clipboard)'"

# Edit > Paste puts the clipboard's text into the box: copied back out, it is there
put_clipboard "beta"
menu_keys F10 Right Down Down Down Down Down Return
# the box shows the pasted text before the clipboard is replaced, which a late paste would take
pasted() { import -window "$wid" "$WORK/pasted.png" && search_text "$WORK/pasted.png" | grep -q beta; }
wait_until 60 pasted || fail "Edit > Paste did not paste into the search box: '$(search_text "$WORK/pasted.png")'"
put_clipboard "before copy back"
xdotool key ctrl+a ctrl+c
wait_clipboard beta || fail "Edit > Paste did not paste into the search box: '$(clipboard)'"
act_and_see "$wid" xdotool key ctrl+a BackSpace

# the box is empty again, so Tab reaches the first row's launch button
act_and_see "$wid" xdotool key Tab
keeps_clipboard "a row's button focused"

# Support > Licence Agreement (Website, Contact Support, separator, Licence)
menu_keys F10 Right Right Down Down Down Return
wait_dimmed import -window "$wid"
settled_shot "$WORK/viewer.png" import -window "$wid"
keeps_clipboard "the information viewer open"

# the viewer's document can be selected with the pointer and copied
put_clipboard "before the licence"
drag_over_text() {
  xdotool mousemove --window "$wid" 40 160 mousedown 1
  for step in 1 2 3 4 5; do xdotool mousemove --window "$wid" $((40 + 60 * step)) $((160 + 16 * step)); sleep 0.1; done
  xdotool mouseup 1
}
act_and_see "$wid" drag_over_text  # the selection shows
xdotool key ctrl+c
wait_until 30 eval '! clipboard_is "before the licence"' || true
copied=$(clipboard)
grep -qF "$(head -c 12 <<< "$copied")" "$SOURCE/ui/src/features/info/documents.ts" && [ ${#copied} -gt 20 ] \
  || fail "dragging over the licence and Ctrl+C did not copy its text: '$copied'"

# a click on the dimmed area closes the viewer; in Preferences, the depth slider and the update
# channel's radio hold no text, so Copy and Cut leave the clipboard there too
xdotool mousemove --window "$wid" 5 300 click 1
wait_undimmed import -window "$wid"
xdotool key ctrl+comma
wait_dimmed import -window "$wid"
settled_shot "$WORK/preferences.png" import -window "$wid"
read -r sx sy < <(depth_slider_thumb "$WORK/preferences.png")
# the page takes the click before the keys that follow it; the store's step below shows it landed
xdotool mousemove --window "$wid" "$sx" "$sy" click 1
keeps_clipboard "the depth slider focused"
xdotool key Right  # the slider had the keys
wait_store 'd["settings"]["scan_depth"] == 5'
act_and_see "$wid" xdotool key Tab  # to the checked radio, "Stable"
keeps_clipboard "the Stable radio focused"
xdotool key Down  # the radio had the keys
wait_store 'd.get("update_channel") == "beta"'
xdotool key Escape

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "clipboard_copy: ok"
