#!/usr/bin/env bash
# The real program adds a server on a real sshd on 127.0.0.1 through the Add Remote Server
# wizard: a generated key, copied to the X clipboard and authorised on the server the way a user
# pastes it, a connection test that finds the server's claude, the test again on a known_hosts
# that cannot take the host's line, a folder of 100,000 entries listed in the remote browser, a
# folder picked in it, "Add Server"; then the server's projects are listed with a live dot.
source "$(dirname "$0")/lib.bash"
start_xvfb
command -v xclip >/dev/null || fail "xclip is missing (scripts/setup.sh installs it)"
command -v tesseract >/dev/null || fail "tesseract is missing (scripts/setup.sh installs it)"

mkdir -p "$WORK/remote/srv/api-gateway" "$WORK/remote/srv/docs" "$WORK/server/bin"
touch "$WORK/remote/srv/api-gateway/CLAUDE.md" "$WORK/remote/srv/api-gateway/go.mod"
python3 - "$WORK/big" <<'PY'
import os, sys
os.mkdir(sys.argv[1])
for i in range(50000):
    os.mkdir(os.path.join(sys.argv[1], f"dir-{i:06d}-".ljust(255, "n")))
    open(os.path.join(sys.argv[1], f"file-{i:06d}-".ljust(255, "n")), "w").close()
PY
printf '#!/bin/sh\necho claude 1.0\n' > "$WORK/server/bin/claude"
chmod +x "$WORK/server/bin/claude"
start_sshd "PATH=$WORK/server/bin:/usr/local/bin:/usr/bin:/bin"
user=$(id -un)

mkdir -p "$(dirname "$STORE_FILE")"
python3 - "$STORE_FILE" <<'PY'
import json, sys
json.dump({"settings": {"project_directories": [], "scan_depth": 4, "show_hidden": False},
           "onboarding_dismissed": True}, open(sys.argv[1], "w"))
PY

start_app "$BUILD/larkspin"
wid=$(wait_window)
shot=$WORK/shot.png
BLUE=88,166,255
PANEL=22,27,34
LIVE_DOT=63,185,80

snap() {
  xdotool mousemove --window "$wid" 395 570  # off every button, so nothing shows its hover colour
  settled_shot "$shot" import -window "$wid"
  [ -n "${1:-}" ] && cp "$shot" "$WORK/$1.png"
  return 0
}
click_at() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

# The wizard's panel is centred and changes height by step: find its top edge, click its title
# (nothing focusable), then walk the step's controls with Tab.
tab_in_wizard() {
  local n=$1 top
  snap
  top=$(screen top "$shot" "$PANEL" 30) || fail "the wizard is not shown"
  click_at 60 $((top + 25))
  for _ in $(seq 1 "$n"); do xdotool key Tab; done
}

wizard_text() {
  snap "${1:-}"
  shot_text "$shot"
}
# the wizard's text in the screenshot FILE
shot_text() {
  local top
  top=$(screen top "$1" "$PANEL" 30) || { echo "(no wizard)"; return 0; }
  screen "${OCR:-text}" "$1" 20 "$top" 380 $((top + 480 < 575 ? top + 480 : 575))
}

# Waits until the wizard shows text matching the pattern, for SECONDS (120) at most; the last
# reading lands in SEEN.
wait_text() {
  local pattern=$1 name=${2:-} end=$((SECONDS + ${3:-120}))
  while ((SECONDS < end)); do
    SEEN=$(wizard_text "$name")
    grep -qE "$pattern" <<< "$SEEN" && return 0
    sleep 0.3
  done
  fail "the wizard never showed /$pattern/: $SEEN"
}

# Ctrl+, once the page is up to take it: until the dialog's Remote Servers section shows
focus "$wid"
for try in $(seq 1 30); do
  xdotool key ctrl+comma
  sleep 1
  snap preferences
  grep -qi "remote servers" <<< "$(screen text "$shot" 0 30 400 575)" && break
  [ "$try" = 30 ] && fail "Preferences did not open"
done
read -r ax ay < <(screen lowest-run "$shot" "$BLUE" 250 380 1) || fail "no + Add Server button"
click_at "$ax" "$ay"
wait_text "Server Name"

# 1 name (focused), Enter for Next
xdotool type --delay 40 "Loop Box"
xdotool key Return
wait_text "Host"
# 2 connection: host is focused; port and username follow; Tab Tab reaches Next. The port field
# is emptied first and keeps what is typed into it.
xdotool type --delay 30 "127.0.0.1"
xdotool key Tab ctrl+a BackSpace
xdotool type --delay 30 "$SSHD_PORT"
xdotool key Tab ctrl+a
xdotool type --delay 30 "$user"
xdotool key Tab Tab Return
wait_text "Authentication"
# 3 auth: "Generate new key (recommended)" is chosen; its button is the primary one
snap auth
read -r px py < <(screen lowest-run "$shot" "$BLUE" 20 380 40) || fail "no Generate Key button"
click_at "$px" "$py"
wait_text "Public Key Generated"

# 4 the key: Copy puts it on the X clipboard; the user pastes it into authorized_keys
pub_file=$HOME/.local/share/ai.tolvanmere.larkspin/ssh-keys/tolvanmere-loop-box.pub
[ -f "$pub_file" ] || fail "no generated key file"
tab_in_wizard 2  # Copy
xdotool mousemove --window "$wid" 395 570  # off every button, so nothing shows its hover colour
# "Copied" shows for two seconds only, which a busy machine's reading outlasts: screenshots in a
# burst from the key on, until a few after the clipboard holds the key, are read afterwards
mkdir -p "$WORK/burst"
( while [ ! -e "$WORK/burst/stop" ]; do import -window "$wid" "$WORK/burst/$(date +%s%N).png"; done ) &
burst_pid=$!
xdotool key Return
copied=""
end=$((SECONDS + 60))
while ((SECONDS < end)); do
  copied=$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)
  [ "$copied" = "$(cat "$pub_file")" ] && break
  sleep 0.2
done
burst_past_copy() { [ "$(find "$WORK/burst" -name '*.png' -newer "$WORK/burst/copied" | wc -l)" -ge 8 ]; }
touch "$WORK/burst/copied"
wait_until 60 burst_past_copy || true
touch "$WORK/burst/stop"
wait "$burst_pid" || true
SEEN=""
for b in $(ls "$WORK/burst"/*.png | sort); do
  SEEN=$(OCR=text-bw shot_text "$b")
  grep -q "Copied" <<< "$SEEN" && { cp "$b" "$WORK/key.png"; break; }
done
grep -q "Copied" <<< "$SEEN" || fail "the wizard never showed /Copied/: $SEEN"
[ "$copied" = "$(cat "$pub_file")" ] || fail "the clipboard holds '$copied', not the public key"
printf '%s\n' "$copied" > "$SERVER/authorized_keys"
tab_in_wizard 4  # Test Connection
xdotool key Return
wait_text "Connection Test"

# 5 test: Connected, the server's OS, claude found through the server's PATH
tab_in_wizard 3  # Test
xdotool key Return
wait_text "Connected|Failed" test
result=$SEEN
grep -q "Connected" <<< "$result" || fail "the test did not connect: $result"
grep -qE "OS: Linux $(uname -r | cut -d. -f1)" <<< "$result" || fail "no OS line: $result"
grep -qE "Claude CLI: ?Available" <<< "$result" || fail "claude was not found: $result"
grep -q "127.0.0.1" "$HOME/.ssh/known_hosts" || fail "the host key was not recorded"

# the test again with the host taken out of a known_hosts that cannot grow (a read-only mount):
# still Connected, and the wizard says beside it that the host was not remembered
known_hosts=$HOME/.ssh/known_hosts
{ grep -v "127.0.0.1" "$known_hosts" || true; } > "$WORK/known_hosts"
cat "$WORK/known_hosts" > "$known_hosts"
mount --bind -o ro "$known_hosts" "$known_hosts" || fail "cannot mount known_hosts read-only"
trap 'umount "$known_hosts" 2>/dev/null || true; cleanup' EXIT
tab_in_wizard 3  # Test
xdotool key Return
wait_text "Failed to add" unsaved
grep -q "Connected" <<< "$SEEN" || fail "the test did not connect with known_hosts read-only: $SEEN"
grep -qE "list of known hosts" <<< "$SEEN" || fail "no known-hosts warning: $SEEN"
grep -qE "Read-only file system" <<< "$SEEN" || fail "the warning does not say why: $SEEN"
umount "$known_hosts"
trap cleanup EXIT
[ -s "$known_hosts" ] && fail "a line was written to a read-only known_hosts: $(cat "$known_hosts")"
tab_in_wizard 4  # Next
xdotool key Return
wait_text "Directories to Scan"

# 6 scan paths: drop the default /home, browse to the served folder and pick its srv folder
tab_in_wizard 2  # the ✕ of /home
xdotool key Return
tab_in_wizard 2  # + Browse Remote
xdotool key Return
wait_text "etc/|dev/|home/"  # the listing of / has come back
# a folder of 100,000 entries with names of 255 bytes, half of them folders: near the largest
# listing a reply carries. It shows its first folder, the peak memory of both processes is
# printed, and the window goes on answering: the list scrolls on, the next listing shows.
tab_in_wizard 2  # the path field
xdotool key ctrl+a
xdotool type --delay 20 "$WORK/big"
listed_at=$SECONDS
xdotool key Return
wait_text "dir-000000" big 600
echo "server_wizard: the listing of 100,000 entries showed in $((SECONDS - listed_at)) s"
web_pid=$(pgrep -P "$APP_PID" -f WebKitWebProcess | head -1) || fail "no WebKitWebProcess under the program"
app_peak=$(peak_kib "$APP_PID") web_peak=$(peak_kib "$web_pid")
echo "server_wizard: peak memory after it: larkspin $((app_peak / 1024)) MiB, WebKitWebProcess $((web_peak / 1024)) MiB"
((app_peak < 512 * 1024)) || fail "the program's peak memory is $((app_peak / 1024)) MiB"
# the list shows its first rows only, and more as it is scrolled to its end: End from the first +
xdotool key Tab Tab Tab Tab  # Go, .. Up, Select:, the + of the first folder
scrolled_on() {
  xdotool key End
  SEEN=$(wizard_text scrolled)
  grep -qE "dir-000[3-9][0-9][0-9]" <<< "$SEEN"
}
wait_until 300 scrolled_on || fail "the list did not go on past its first rows: $SEEN"
tab_in_wizard 2  # the path field
xdotool key ctrl+a
xdotool type --delay 20 "$WORK/remote"
xdotool key Return
wait_text "srv/" browser
xdotool key Tab Tab Tab Tab Return  # Go, .. Up, Select:, then the + of srv
wait_text "remote/srv" chosen
tab_in_wizard 5  # ✕ of the path, + Browse Remote, Back, Add Server
xdotool key Return

# the profile is saved, discovery lists the server's project, and its row shows a live dot
wait_store 'len(d["settings"].get("remote_servers", [])) == 1'
python3 - "$STORE_FILE" "$SSHD_PORT" "$user" "$WORK/remote/srv" <<'PY' || fail "the saved profile: $(store_value 'd["settings"]["remote_servers"]')"
import json, re, sys
p = json.load(open(sys.argv[1]))["settings"]["remote_servers"][0]
assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", p["id"]), p["id"]
assert (p["name"], p["host"], p["port"], p["username"]) == ("Loop Box", "127.0.0.1", int(sys.argv[2]), sys.argv[3])
assert p["auth_method"] == {"key_id": "tolvanmere-loop-box", "type": "app_key"}
assert p["provider"] == "generic" and p["remote_scan_paths"] == [sys.argv[4]]
assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", p["created_at"]), p["created_at"]
PY
wait_store '[q["name"] for c in d["settings"].get("remote_project_cache", {}).values() for q in c["projects"]] == ["api-gateway"]'
focus "$wid"
xdotool key Escape
wait_undimmed import -window "$wid"
snap list
rows=$(screen text "$shot" 0 140 400 210)
grep -q "api-gateway" <<< "$rows" || fail "the list does not show api-gateway: $rows"
[ "$(screen count "$shot" "$LIVE_DOT" 0 140 340 210)" -gt 10 ] || fail "the remote row has no live dot"
[ "$(timeout 5 xclip -o -selection clipboard)" = "$(cat "$pub_file")" ] || fail "the clipboard lost the key"
keep_shots

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "server_wizard: ok"
