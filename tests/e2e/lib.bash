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

start_xvfb() {
  exec 7> "$WORK/display"
  Xvfb -displayfd 7 -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$WORK/display" ] && break
    sleep 0.05
  done
  [ -s "$WORK/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(tr -d '\n' < "$WORK/display")"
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
  local wid=""
  for _ in $(seq 1 150); do
    wid=$(xdotool search --name '^Mirelight Larkspin$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its window appeared"
    sleep 0.1
  done
  fail "no window titled Mirelight Larkspin"
}

focus() { xdotool windowfocus --sync "$1"; }

# Reads a screenshot: where things are and what they say (see screen.py).
screen() { python3 "$SOURCE/tests/e2e/screen.py" "$@"; }

# Menu keys one at a time: a menu that opens late on a busy machine must not lose the keys meant
# for it.
menu_keys() {
  for key in "$@"; do
    xdotool key "$key"
    # the menu bar takes the keys only once it is open
    if [ "$key" = F10 ]; then sleep 0.6; else sleep 0.3; fi
  done
}

# Waits until the store file holds JSON for which the jq-like python expression is true.
wait_store() {
  local expr=$1
  for _ in $(seq 1 200); do
    if [ -f "$STORE_FILE" ] && python3 -c "import json,sys; d=json.load(open('$STORE_FILE')); sys.exit(0 if ($expr) else 1)" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  fail "the store never satisfied: $expr"
}

store_value() { python3 -c "import json; d=json.load(open('$STORE_FILE')); print(json.dumps($1))"; }

# Waits for the program to end; its exit status lands in EXIT_RC.
wait_exit() {
  EXIT_RC=0
  for _ in $(seq 1 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$APP_PID" 2>/dev/null && fail "the program did not end"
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
  for _ in $(seq 1 100); do
    python3 -c "import socket; s=socket.create_connection(('127.0.0.1',$SSHD_PORT),0.2); s.settimeout(0.5); assert s.recv(4).startswith(b'SSH-')" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "sshd did not start: $(tail -3 "$SERVER/sshd.log")"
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
# the page has settled; waits about 10 s at most.
settled_shot() {
  local out=$1 d
  shift
  "$@" "$out.prev.png"
  for _ in $(seq 1 30); do
    sleep 0.3
    "$@" "$out"
    d=$(compare -metric AE -fuzz 5% "$out" "$out.prev.png" null: 2>&1 || true)
    [ "${d%%.*}" -lt 50 ] 2>/dev/null && return 0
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
  local shot=$WORK/dimmed.png
  for _ in $(seq 1 50); do
    "$@" "$shot"
    is_dimmed "$shot" && return 0
    sleep 0.2
  done
  fail "the list was not dimmed by an overlay"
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
  for _ in $(seq 1 50); do [ -s "$WORK/terminal.calls" ] && break; sleep 0.1; done
  [ -s "$WORK/terminal.calls" ] || fail "Enter $when launched nothing"
  grep -q "cd '$folder'" "$WORK/terminal.calls" || fail "launched $when: $(cat "$WORK/terminal.calls")"
}

# launch_by_typing QUERY FOLDER WHEN: types QUERY and Enter into the focused window, then
# expect_launch FOLDER WHEN.
launch_by_typing() {
  xdotool type --delay 60 "$1"
  sleep 0.5
  xdotool key Return
  expect_launch "$2" "$3"
}
