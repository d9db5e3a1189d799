# Shared helpers of the end-to-end tests: a private Xvfb display, a temporary HOME, the real
# program started in it, xdotool to drive it. Source this file; it cleans up on exit.
set -euo pipefail

BUILD=${LARKSPIN_BUILD:?LARKSPIN_BUILD must name the build folder}
SOURCE=${LARKSPIN_SOURCE:?LARKSPIN_SOURCE must name the source folder}
WORK=$(mktemp -d /tmp/larkspin-e2e.XXXXXX)
export HOME=$WORK/home
mkdir -p "$HOME" "$WORK/bin"
# the one-copy lock is the data folder under this HOME, so programs of tests run side by side
# never meet
unset XDG_DATA_HOME XDG_RUNTIME_DIR TERMINAL
STORE_FILE=$HOME/.local/share/com.tolvanmere.larkspin/preferences.json
# The program checks its compiled-in update address about 3 s after start. A proxy on a closed
# loopback port fails that check at once, so no run looks up or reaches a host off this machine;
# the update tests' own servers on 127.0.0.1 are reached directly.
no_proxy_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export https_proxy=http://127.0.0.1:$no_proxy_port HTTPS_PROXY=http://127.0.0.1:$no_proxy_port
export http_proxy=$https_proxy ALL_PROXY=$https_proxy no_proxy=127.0.0.1,localhost,::1 NO_PROXY=127.0.0.1,localhost,::1
# Debian's python3 rather than a version manager's shim in front of it, which costs a second a call
# on a busy machine (first on PATH, not a function: a server started in the background must be the
# process its PID names); ImageMagick on one thread, as its threads spin for a core each under load
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$WORK/python"
  ln -s /usr/bin/python3 "$WORK/python/python3"
  export PATH="$WORK/python:$PATH"
fi
export MAGICK_THREAD_LIMIT=1
XVFB_PID=""
APP_PID=""
SSHD_PID=""

cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
  [ -n "$SSHD_PID" ] && kill "$SSHD_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# Screenshots of a run are kept in $LARKSPIN_E2E_SHOTS when it names a folder.
keep_shots() { [ -n "${LARKSPIN_E2E_SHOTS:-}" ] && cp "$WORK"/*.png "$LARKSPIN_E2E_SHOTS"/ 2>/dev/null; return 0; }

fail() {
  echo "FAIL: $*" >&2
  keep_shots
  [ -f "$WORK/app.err" ] && { echo "--- app stderr:" >&2; grep -v XGetInputFocus "$WORK/app.err" | tail -20 >&2; }
  exit 1
}

# holds_for SECONDS COMMAND...: COMMAND stays true, asked again and again for about SECONDS; for
# what must not happen, where nothing shows that it never will.
holds_for() {
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do "$@" || return 1; sleep 0.1; done
}

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, for at most about SECONDS;
# status 1 when it never did. The bounds are generous: a loaded 2-core machine is slow, and a
# state that comes late is no fault.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# A red window over the whole screen, on top of the program's window $1; covered: whether the
# red still shows at the centre of that window's place.
cover_screen() {
  display -geometry 1280x800+0+0 -size 1280x800 xc:red &
  COVER_PID=$!
  trap 'kill $COVER_PID 2>/dev/null || true; cleanup' EXIT
  read -r COVER_X COVER_Y < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x + int(w / 2), y + int(h / 2)}')
  wait_until 60 covered || fail "the cover window did not cover the program's window"
}
covered() { [ "$(import -window root -crop "1x1+$COVER_X+$COVER_Y" -depth 8 -format '%[hex:p{0,0}]' info: 2>/dev/null)" = FF0000 ]; }

# Xvfb writes its display number before it takes connections: the display is ready once a client
# gets in. Without -noreset the server starts over each time its last client leaves (this check's
# client, each xdotool call), and a program connecting meanwhile can be refused.
start_xvfb() {
  exec 7> "$WORK/display"
  Xvfb -displayfd 7 -noreset -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  wait_until 30 test -s "$WORK/display" || fail "Xvfb did not start: $(tail -3 "$WORK/xvfb.log")"
  export DISPLAY=":$(tr -d '\n' < "$WORK/display")"
  wait_until 30 xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 \
    || fail "Xvfb on $DISPLAY takes no connections: $(tail -3 "$WORK/xvfb.log")"
}

# Fake programs first on PATH: each records its arguments, one line per call, in $WORK/NAME.calls
fake_program() {
  local name=$1
  cat > "$WORK/bin/$name" <<SH
#!/bin/sh
printf '%s\n' "\$*" >> "$WORK/$name.calls"
SH
  chmod +x "$WORK/bin/$name"
}

# A fake x-terminal-emulator that records each argument on its own line in $WORK/terminal.calls
# and stays open a while, as a real terminal would.
fake_terminal() {
  cat > "$WORK/bin/x-terminal-emulator" <<SH
#!/bin/sh
for a in "\$@"; do printf '%s\n' "\$a"; done >> "$WORK/terminal.calls"
sleep 2
SH
  chmod +x "$WORK/bin/x-terminal-emulator"
}

start_app() {
  local bin=$1
  shift
  PATH="$WORK/bin:$PATH" "$bin" "$@" >"$WORK/app.out" 2>"$WORK/app.err" &
  APP_PID=$!
}

wait_window() {
  local wid="" end=$((SECONDS + 90))
  while ((SECONDS < end)); do
    # mapped: a window not yet shown cannot take the focus
    wid=$(xdotool search --onlyvisible --name '^Mirelight Larkspin$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
  done
  fail "no window titled Mirelight Larkspin"
}

focus() { xdotool windowfocus --sync "$1"; }

# Reads a screenshot: where things are and what they say (see screen.py).
screen() { python3 "$SOURCE/tests/e2e/screen.py" "$@"; }

# The open menus: "ID X Y W H" a line (see menus.py).
open_menus() { python3 "$SOURCE/tests/e2e/menus.py"; }

# Menu keys one at a time, each once the menu shows what the last one did: F10 opens a menu, Left
# and Right put another one in its place, Up and Down move the highlight, Return closes the menu.
# A key sent before its menu has the keyboard would reach the page instead.
menu_keys() {
  local key
  MENU_OPEN=$(open_menus | cut -d' ' -f1 | head -1)
  for key in "$@"; do
    case $key in
      Up|Down)
        [ -n "$MENU_OPEN" ] || fail "$key with no menu open"
        import -window "$MENU_OPEN" "$WORK/menu-before.png" ;;
    esac
    xdotool key "$key"
    case $key in
      F10|Left|Right) wait_until 60 menu_drawn "$MENU_OPEN" || fail "$key opened no menu in place of '$MENU_OPEN'" ;;
      Up|Down) wait_until 60 menu_changed "$MENU_OPEN" || fail "$key did not move the highlight of the open menu" ;;
      Return) wait_until 60 no_menu || fail "Return left a menu open: $(open_menus)"; MENU_OPEN="" ;;
    esac
  done
}

no_menu() { [ -z "$(open_menus)" ]; }

# menu_drawn OLD: a menu other than the window OLD is mapped and drawn; it lands in MENU_OPEN.
menu_drawn() {
  local m menu=""
  for m in $(open_menus | cut -d' ' -f1); do
    [ "$m" = "$1" ] || { menu=$m; break; }
  done
  [ -n "$menu" ] || return 1
  import -window "$menu" "$WORK/menu-shown.png" 2>/dev/null || return 1
  [ "$(convert "$WORK/menu-shown.png" -format '%k' info:)" -gt 1 ] || return 1
  MENU_OPEN=$menu
}

# The menu MENU looks otherwise than in menu-before.png.
menu_changed() {
  import -window "$1" "$WORK/menu-now.png" 2>/dev/null || return 1
  ! same_image "$WORK/menu-now.png" "$WORK/menu-before.png"
}

# Two screenshots agree but for a few pixels (a caret, say).
same_image() {
  local d
  d=$(compare -metric AE -fuzz 5% "$1" "$2" null: 2>&1 || true)
  [ "${d%%.*}" -lt 50 ] 2>/dev/null
}

# Waits until the store file holds JSON for which the jq-like python expression is true.
store_holds() {
  [ -f "$STORE_FILE" ] && python3 -c "import json,sys; d=json.load(open('$STORE_FILE')); sys.exit(0 if ($1) else 1)" 2>/dev/null
}
wait_store() {
  wait_until 60 store_holds "$1" || fail "the store never satisfied: $1"
}

store_value() { python3 -c "import json; d=json.load(open('$STORE_FILE')); print(json.dumps($1))"; }

app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }

# The peak resident memory of the process PID, in KiB (VmHWM).
peak_kib() { awk '/^VmHWM:/ {print $2; found=1} END {exit !found}' "/proc/$1/status"; }

# Waits for the program to end; its exit status lands in EXIT_RC.
wait_exit() {
  EXIT_RC=0
  wait_until 60 app_ended || fail "the program did not end"
  wait "$APP_PID" || EXIT_RC=$?
  APP_PID=""
}

# A screenshot of the window; fails when it shows one colour only.
screenshot_not_blank() {
  local wid=$1 out=$2
  import -window "$wid" "$out"
  local colours
  colours=$(convert "$out" -format '%k' info:)
  [ "$colours" -gt 1 ] || fail "the screenshot $out is blank"
}

# A real OpenSSH sshd on 127.0.0.1 with its own host key, for the user running the test. It reads
# the public keys in $SERVER/authorized_keys and gives sessions HOME=$SERVER/home and the
# NAME=VALUE words given as arguments, by default a PATH that finds $SERVER/bin first (for fake
# server commands); sshd takes only its first SetEnv line, so one holds all.
# Sets SERVER, SSHD_PORT and SSHD_PID.
start_sshd() {
  SERVER=$WORK/server
  mkdir -p "$SERVER/home" "$SERVER/bin"
  touch "$SERVER/authorized_keys"
  ssh-keygen -q -t ed25519 -N "" -f "$SERVER/host_key"
  SSHD_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  [ $# -gt 0 ] || set -- "PATH=$SERVER/bin:/usr/local/bin:/usr/bin:/bin"
  {
    cat <<CFG
Port $SSHD_PORT
ListenAddress 127.0.0.1
HostKey $SERVER/host_key
PidFile $SERVER/sshd.pid
AuthorizedKeysFile $SERVER/authorized_keys
UsePAM no
StrictModes no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
PrintMotd no
UseDNS no
CFG
    printf 'SetEnv HOME=%s' "$SERVER/home"
    printf ' %s' "$@"
    printf '\n'
  } > "$SERVER/sshd_config"
  [ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
  /usr/sbin/sshd -D -e -f "$SERVER/sshd_config" 2>"$SERVER/sshd.log" &
  SSHD_PID=$!
  wait_until 60 python3 -c "import socket; s=socket.create_connection(('127.0.0.1',$SSHD_PORT),2); s.settimeout(5); assert s.recv(4).startswith(b'SSH-')" 2>/dev/null \
    || fail "sshd did not start: $(tail -3 "$SERVER/sshd.log")"
}

# Generates an app key with the headless runner, authorizes it on the sshd of start_sshd and
# adds a server profile "srv-1" for it that scans the given remote folder. Sets KEY_ID.
add_loopback_server() {
  local scan_path=$1 key_json server_json
  key_json=$("$BUILD/tests/larkspin-invoke" generate_ssh_key '{"serverName":"Loop Box"}') || fail "generate_ssh_key: $key_json"
  KEY_ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["key_id"])' "$key_json")
  python3 -c 'import json,sys; print(json.loads(sys.argv[1])["public_key"])' "$key_json" >> "$SERVER/authorized_keys"
  server_json=$(python3 - "$KEY_ID" "$SSHD_PORT" "$(id -un)" "$scan_path" <<'PY'
import json, sys
print(json.dumps({"server": {
    "id": "srv-1", "name": "Loop Box", "host": "127.0.0.1", "port": int(sys.argv[2]), "username": sys.argv[3],
    "auth_method": {"type": "app_key", "key_id": sys.argv[1]}, "provider": "generic",
    "remote_scan_paths": [sys.argv[4]], "created_at": "2026-12-16T01:00:00.000Z", "last_connected_at": None}}))
PY
)
  "$BUILD/tests/larkspin-invoke" add_ssh_server "$server_json" >/dev/null || fail "add_ssh_server"
}

# A store whose settings scan one folder, with the first-run card already dismissed.
write_scan_store() {
  mkdir -p "$(dirname "$STORE_FILE")"
  python3 - "$STORE_FILE" "$1" <<'PY'
import json, sys
json.dump({"settings": {"project_directories": [sys.argv[2]], "scan_depth": 4, "show_hidden": False},
           "onboarding_dismissed": True}, open(sys.argv[1], "w"))
PY
}

# Shoots with SHOOT (a command given the output file last) until two shots in a row agree, so
# the page has settled; waits about 30 s at most.
settled_shot() {
  local out=$1 end=$((SECONDS + 30))
  shift
  "$@" "$out.prev.png"
  while ((SECONDS < end)); do
    sleep 0.3
    "$@" "$out"
    same_image "$out" "$out.prev.png" && return 0
    cp "$out" "$out.prev.png"
  done
}

# Whether an overlay darkens the list in the screenshot SHOT: the strip under the menu bar is dark.
is_dimmed() {
  local mean
  mean=$(convert "$1" -crop 400x30+0+30 -format '%[fx:mean]' info:) || return 1
  python3 -c "import sys; sys.exit(0 if float('$mean') < 0.12 else 1)"
}

# Waits until Preferences darkens the list.
wait_dimmed() {
  local shot=$WORK/dimmed.png end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    "$@" "$shot"
    is_dimmed "$shot" && return 0
    sleep 0.2
  done
  fail "the list was not dimmed by an overlay"
}

# Waits until nothing darkens the list any more (the overlay closed).
wait_undimmed() {
  local shot=$WORK/undimmed.png end=$((SECONDS + 60))
  while ((SECONDS < end)); do
    "$@" "$shot"
    is_dimmed "$shot" || return 0
    sleep 0.2
  done
  fail "the list stayed dimmed"
}

# "X Y" of the Preferences dialog's depth slider thumb in a screenshot of the window (the first
# bright blue pixel in the scan-depth band), for a click that focuses the slider.
depth_slider_thumb() {
  python3 - "$1" <<'PY'
import subprocess, sys
txt = subprocess.run(["convert", sys.argv[1], "-crop", "400x60+0+240", "txt:-"], capture_output=True, text=True).stdout
best = None
for line in txt.splitlines()[1:]:
    pos, _, rest = line.partition(":")
    x, y = map(int, pos.split(","))
    rgb = rest.split("(")[1].split(")")[0].split(",")[:3]
    r, g, b = (float(v) for v in rgb)
    if b > 200 and r < 150 and g > 120:
        best = (x, y + 240)
        break
print(f"{best[0]+3} {best[1]+3}" if best else "149 280")
PY
}

# expect_launch FOLDER WHEN: waits for the fake terminal and checks that it was asked to open
# FOLDER (WHEN names the moment in a failure).
expect_launch() {
  local folder=$1 when=$2
  wait_until 30 test -s "$WORK/terminal.calls" || fail "Enter $when launched nothing"
  grep -q "cd '$folder'" "$WORK/terminal.calls" || fail "launched $when: $(cat "$WORK/terminal.calls")"
}

# The program's window.
app_window() { xdotool search --onlyvisible --name '^Mirelight Larkspin$' 2>/dev/null | head -1; }

# act_and_see WID COMMAND...: runs COMMAND (keys, a click) and waits until the window WID shows a
# change and has settled again; the settled screenshot is $WORK/seen.png.
act_and_see() {
  local wid=$1
  shift
  import -window "$wid" "$WORK/seen-before.png"
  "$@"
  changed_since() { import -window "$wid" "$WORK/seen.png" && ! same_image "$WORK/seen.png" "$WORK/seen-before.png"; }
  wait_until 60 changed_since || fail "$* changed nothing in the window"
  settled_shot "$WORK/seen.png" import -window "$wid"
}

# type_and_see WID TEXT: types TEXT into the focused window WID and waits until it shows.
type_and_see() { act_and_see "$1" xdotool type --delay 60 "$2"; }

# The text in the search box, read off the screenshot SHOT.
search_text() { screen text "$1" 30 78 320 102; }

# wait_listed WID NAME: waits until the list shows a row named NAME (read off the screen).
wait_listed() {
  listed() {
    import -window "$1" "$WORK/listed.png" && screen text "$WORK/listed.png" 20 112 390 540 | grep -qF "$2"
  }
  wait_until 90 listed "$1" "$2" || fail "the list never showed $2: $(screen text "$WORK/listed.png" 20 112 390 540)"
}

# launch_by_typing QUERY FOLDER WHEN: types QUERY and Enter into the focused window, then
# expect_launch FOLDER WHEN.
launch_by_typing() {
  type_and_see "$(app_window)" "$1"
  xdotool key Return
  expect_launch "$2" "$3"
}
