#!/usr/bin/env bash
# A signed update whose program is this machine's ELF header with nothing runnable behind it: the
# install takes it, the restart cannot execute it, and the program goes on in the same window with
# "Update failed" in the banner; the window still answers and quits with status 0.
source "$(dirname "$0")/lib.bash"
start_xvfb

mkdir -p "$WORK/app" "$WORK/server" "$WORK/keys"
cp "$BUILD/tests/larkspin-update-test" "$WORK/app/larkspin"
mkdir -p "$(dirname "$STORE_FILE")"
echo '{"onboarding_dismissed": true, "settings": {"project_directories": [], "scan_depth": 4, "show_hidden": false}}' > "$STORE_FILE"

SERVER_PID=""
trap '[ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null; cleanup' EXIT
python3 "$SOURCE/tests/support/update_server.py" "$WORK/server" > "$WORK/server.port" &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/server.port" ] && break; sleep 0.1; done
port=$(head -1 "$WORK/server.port")
[ -n "$port" ] || fail "the update server did not start"
base="https://127.0.0.1:$port"

# the ELF header of the real program alone: the updater's check takes it, the kernel does not
head -c 64 "$WORK/app/larkspin" > "$WORK/larkspin"
tar -czf "$WORK/server/update.tar.gz" -C "$WORK" larkspin
minisign -G -W -p "$WORK/keys/test.pub" -s "$WORK/keys/test.key" > /dev/null
minisign -S -W -s "$WORK/keys/test.key" -m "$WORK/server/update.tar.gz" -x "$WORK/server/update.minisig" > /dev/null
python3 - "$WORK/server" "$base" <<'PY'
import base64, json, os, sys
d, base = sys.argv[1:]
sig = base64.b64encode(open(d + "/update.minisig", "rb").read()).decode()
json.dump({"/api/updates/check": {"body": json.dumps({"version": "1.9.0", "url": base + "/dl/update.tar.gz", "signature": sig})},
           "/dl/update.tar.gz": {"body_file": "update.tar.gz"}}, open(d + "/routes.json.tmp", "w"))
os.replace(d + "/routes.json.tmp", d + "/routes.json")
PY

# Colour facts of the bottom strip: "banner" when its background is there, the x range and mean y
# of the accent colour (#39c5cf, the Update button) and the count of the error red (#f87171).
strip() { convert "$1" -gravity south -crop 400x60+0+0 +repage -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
banner = 0; xs = []; ys = []; red = 0
for i in range(0, len(data) - 2, 3):
    r, g, b = data[i], data[i + 1], data[i + 2]
    if abs(r - 0x1a) < 4 and abs(g - 0x1b) < 4 and abs(b - 0x26) < 4: banner += 1
    elif abs(r - 0x39) < 12 and abs(g - 0xc5) < 12 and abs(b - 0xcf) < 12:
        xs.append(i // 3 % 400); ys.append(i // 3 // 400)
    elif abs(r - 0xf8) < 24 and abs(g - 0x71) < 24 and abs(b - 0x71) < 24: red += 1
print("banner" if banner > 2000 else "none", min(xs) if xs else -1, max(xs) if xs else -1,
      (sum(ys) // len(ys)) if ys else -1, len(xs), red)
'
}

export LARKSPIN_TEST_UPDATE_ENDPOINT="$base/api/updates/check?product=larkspin&version={{current_version}}&platform={{target}}&arch={{arch}}&channel=stable"
export LARKSPIN_TEST_UPDATE_CA=$WORK/server/ca.pem
export LARKSPIN_TEST_UPDATE_PUBKEY=$WORK/keys/test.pub
start_app "$WORK/app/larkspin"
wid=$(wait_window)

# the automatic check offers the update
found=""
for _ in $(seq 1 100); do
  import -window "$wid" "$WORK/available.png"
  read -r kind x0 x1 cy n _ < <(strip "$WORK/available.png")
  if [ "$kind" = banner ] && [ "$n" -gt 50 ]; then found=1; break; fi
  sleep 0.2
done
[ -n "$found" ] || fail "no update banner after the automatic check ($kind $n)"
win_h=$(identify -format '%h' "$WORK/available.png")
xdotool mousemove --window "$wid" $(((x0 + x1) / 2)) $((win_h - 60 + cy)) click 1

# installed, the restart refused: the same process and window, the banner says so
failed=""
for _ in $(seq 1 150); do
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended when its restart could not execute the new file"
  import -window "$wid" "$WORK/failed.png" 2>/dev/null || fail "the window went away"
  read -r kind _ _ _ _ red < <(strip "$WORK/failed.png")
  if [ "$kind" = banner ] && [ "$red" -gt 20 ]; then failed=1; break; fi
  sleep 0.2
done
[ -n "$failed" ] || fail "no error in the banner after the failed restart ($kind $red)"
cmp -s "$WORK/app/larkspin" "$WORK/larkspin" || fail "the update was not installed before the restart"
text=$(python3 "$SOURCE/tests/e2e/screen.py" text "$WORK/failed.png" 0 "$((win_h - 60))" 400 "$win_h")
grep -q "Update failed" <<<"$text" || fail "the banner does not say Update failed: $text"
[ "$(xdotool search --name '^Mirelight Larkspin$' | tr '\n' ' ')" = "$wid " ] || fail "the window is not the one that started"

# still answering: Preferences opens over the list, then the program quits as usual
focus "$wid"
xdotool key ctrl+comma
wait_dimmed import -window "$wid"
xdotool key Escape
sleep 0.3
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "update_restart_fails: ok"
