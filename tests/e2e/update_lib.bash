# Shared by the update end-to-end tests: a copy of the test program in a folder of its own (the
# one an update replaces), a local HTTPS update server, a minisign key, and the bottom strip's
# colour facts. Source after lib.bash.

# the program under test is a copy in a folder of its own, which the update replaces
mkdir -p "$WORK/app" "$WORK/server" "$WORK/keys"
cp "$BUILD/tests/larkspin-update-test" "$WORK/app/larkspin"
mkdir -p "$(dirname "$STORE_FILE")"
echo '{"onboarding_dismissed": true, "settings": {"project_directories": [], "scan_depth": 4, "show_hidden": false}}' > "$STORE_FILE"

SERVER_PID=""
stop_server() { [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true; SERVER_PID=""; }
trap 'stop_server; cleanup' EXIT
python3 "$SOURCE/tests/support/update_server.py" "$WORK/server" > "$WORK/server.port" &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/server.port" ] && break; sleep 0.1; done
port=$(head -1 "$WORK/server.port")
[ -n "$port" ] || fail "the update server did not start"
base="https://127.0.0.1:$port"
minisign -G -W -p "$WORK/keys/test.pub" -s "$WORK/keys/test.key" > /dev/null

# sign_update: signs $WORK/server/update.tar.gz into update.minisig beside it
sign_update() {
  minisign -S -W -s "$WORK/keys/test.key" -m "$WORK/server/update.tar.gz" -x "$WORK/server/update.minisig" > /dev/null
}

# the test program takes its update endpoint, CA and key from these
use_update_server() {
  export LARKSPIN_TEST_UPDATE_ENDPOINT="$base/api/updates/check?product=larkspin&version={{current_version}}&platform={{target}}&arch={{arch}}&channel=stable"
  export LARKSPIN_TEST_UPDATE_CA=$WORK/server/ca.pem
  export LARKSPIN_TEST_UPDATE_PUBKEY=$WORK/keys/test.pub
}

# Colour facts of the bottom strip: "banner" when its background is there, the x range, mean y
# and count of the accent colour (#39c5cf: the Update button, the progress fill), and the count
# of the error red (#f87171).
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
