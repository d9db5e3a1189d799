#!/usr/bin/env bash
# The real window with a saved folder and a saved server. With the Add Remote Server wizard over
# Preferences, Shift+Tab twice from its first field and Space, then Tab past its last button and
# Space, act on the wizard alone: Preferences' controls behind it take neither the focus nor the
# key, and the store file keeps the server and the folder. Then a depth change whose save the
# system refuses (RLIMIT_FSIZE, with SIGXFSZ ignored, so the write fails with EFBIG) shows the
# failure's text in the dialog, and the slider shows the stored depth; once the limit is lifted
# the next step is saved and the failure line goes.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
mkdir -p "$code/alpha-app" && touch "$code/alpha-app/CLAUDE.md"
closed_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$(dirname "$STORE_FILE")"
python3 - "$STORE_FILE" "$code" "$closed_port" <<'PY'
import json, sys
server = {"id": "srv-1", "name": "Loop Box", "host": "127.0.0.1", "port": int(sys.argv[3]), "username": "ann",
          "auth_method": {"type": "app_key", "key_id": "tolvanmere-loop-box"}, "provider": "generic",
          "remote_scan_paths": ["/home"], "created_at": "2026-12-16T01:00:00.000Z", "last_connected_at": None}
json.dump({"settings": {"project_directories": [sys.argv[2]], "scan_depth": 4, "show_hidden": False,
                        "remote_servers": [server]},
           "onboarding_dismissed": True}, open(sys.argv[1], "w"))
PY
keeps_server_and_folder() {
  python3 - "$STORE_FILE" "$code" <<'PY' || fail "$1: the store file lost the server or the folder: $(cat "$STORE_FILE")"
import json, sys
s = json.load(open(sys.argv[1]))["settings"]
assert [p["id"] for p in s["remote_servers"]] == ["srv-1"] and s["project_directories"] == [sys.argv[2]]
PY
}

# an ignored SIGXFSZ is inherited: a write past the file size limit then fails with EFBIG
trap '' XFSZ
start_app "$BUILD/larkspin"
wid=$(wait_window)
shot=$WORK/shot.png
BLUE=88,166,255
snap() {
  xdotool mousemove --window "$wid" 395 570  # off every control, so nothing shows its hover colour
  import -window "$wid" "$shot"
}
window_text() { snap; screen text "$shot" 0 30 400 575; }
# Reads the window until it shows text matching the pattern (case aside), 40 readings at most;
# the last reading lands in SEEN.
until_shown() {
  for _ in $(seq 1 40); do
    SEEN=$(window_text)
    grep -qiE "$1" <<< "$SEEN" && return 0
  done
  return 1
}
wait_shown() { until_shown "$1" || fail "the window never showed /$1/: $SEEN"; }
# The same, until the window shows the second pattern and no longer the first.
until_swapped() {
  for _ in $(seq 1 40); do
    SEEN=$(window_text)
    ! grep -qiE "$1" <<< "$SEEN" && grep -qiE "$2" <<< "$SEEN" && return 0
  done
  return 1
}

# Ctrl+, until the page is up to take it and the dialog has read the record (two minutes at
# most). A busy window can show one dark frame before it paints, so only the dialog's own text
# counts as open; while the list is not dimmed the key is sent again (a second one changes nothing).
focus "$wid"
deadline=$((SECONDS + 120))
until SEEN=$(window_text) && grep -qi "remote servers" <<< "$SEEN"; do
  [ "$SECONDS" -lt "$deadline" ] || fail "Preferences did not open: $SEEN"
  is_dimmed "$shot" || xdotool key ctrl+comma
done
grep -q "Loop Box" <<< "$SEEN" || fail "Preferences does not list the saved server: $SEEN"
read -r ax ay < <(screen lowest-run "$shot" "$BLUE" 250 380 1) || fail "no + Add Server button"
xdotool mousemove --window "$wid" "$ax" "$ay" click 1
wait_shown "server name"

# The name field has the focus: Shift+Tab reaches the wizard's ✕, then wraps to its last button,
# "Next", whose Space asks for a name. Behind the wizard that was "Remove server".
xdotool key shift+Tab shift+Tab space
if ! until_shown "please enter a server name"; then
  keeps_server_and_folder "Shift+Tab twice and Space in the wizard"
  fail "Shift+Tab twice and Space did not press the wizard's Next: $SEEN"
fi
keeps_server_and_folder "Shift+Tab twice and Space in the wizard"
# Tab past "Next" wraps to the wizard's ✕: Space cancels the wizard and leaves Preferences open.
xdotool key Tab space
until_swapped "server name" "remote servers" && is_dimmed "$shot" ||
  fail "Tab and Space past the wizard's last button did not close the wizard alone: $SEEN"
keeps_server_and_folder "Tab past the last button and Space"

# A depth step the system refuses to save: the slider is clicked on its thumb (depth 4), the
# program's file size limit drops below the store file's size, then Right asks for depth 5.
settled_shot "$WORK/preferences.png" import -window "$wid"
read -r sx sy < <(depth_slider_thumb "$WORK/preferences.png")
xdotool mousemove --window "$wid" "$sx" "$sy" click 1
prlimit --pid "$APP_PID" --fsize=64:
xdotool key Right
wait_shown "too large"
cp "$shot" "$WORK/refused.png"
grep -q "Failed to save" <<< "$SEEN" || fail "the failure line is not the save's own text: $SEEN"
grep -qE "\b4 levels" <<< "$SEEN" || fail "after the refused save the dialog does not show the stored depth 4: $SEEN"
[ "$(store_value 'd["settings"]["scan_depth"]')" = 4 ] || fail "the file holds depth $(store_value 'd["settings"]["scan_depth"]')"
ls "$(dirname "$STORE_FILE")" | grep -q '\.tmp-' && fail "a temporary file was left: $(ls "$(dirname "$STORE_FILE")")"
keeps_server_and_folder "the refused depth change"

# the limit lifted, the next step is saved and the failure line goes
prlimit --pid "$APP_PID" --fsize=unlimited:
xdotool key Right
wait_store 'd["settings"]["scan_depth"] == 5'
until_swapped "too large" "\b5 levels" || fail "after a saved step the dialog does not show depth 5 without the failure line: $SEEN"
keeps_server_and_folder "the saved depth change"
keep_shots

focus "$wid"
xdotool key Escape ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "preferences_keys_failures: ok"
