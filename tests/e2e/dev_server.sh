#!/usr/bin/env bash
# A development build loads its page from the development server on this machine, and the page
# served from there reaches the bridge: the probe page, served by a plain HTTP server on the
# configured loopback address, runs through all its calls and records them in the store.
source "$(dirname "$0")/lib.bash"
DEV_URL=${LARKSPIN_DEV_URL:?LARKSPIN_DEV_URL must name the page server of the development build}
port=${DEV_URL##*:}
port=${port%%/*}
fake_program xdg-open  # the probe page opens an address

python3 -u -m http.server "$port" --bind 127.0.0.1 --directory "$SOURCE/tests/fixtures/probe-page" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
trap 'kill "$SERVER_PID" 2>/dev/null || true; cleanup' EXIT
serving() {
  kill -0 "$SERVER_PID" 2>/dev/null || fail "the page server did not start on port $port: $(cat "$WORK/server.log")"
  grep -q "Serving HTTP" "$WORK/server.log"
}
wait_until 60 serving || fail "the page server did not start on port $port"

start_xvfb
start_app "$BUILD/tests/larkspin-dev-probe"
wait_window >/dev/null
# every record is a store call through the bridge, which answers only the window's own page
wait_store 'd["probe"].get("ready") is True'
grep -q '"GET /index.html HTTP' "$WORK/server.log" || fail "the page was not loaded from the server: $(cat "$WORK/server.log")"
grep -q '"GET /assets/probe.js HTTP' "$WORK/server.log" || fail "the page's script was not loaded from the server"
[ "$(store_value 'd["probe"]["discover"]["ok"]')" = true ] || fail "a command from the served page failed: $(store_value 'd["probe"]["discover"]')"
[ "$(store_value 'd["probe"]["window_set_title"]')" = '{"error": "window.set_title not allowed on window main", "ok": false}' ] \
  || fail "the permission set does not hold for the served page"
echo "dev_server: ok"
