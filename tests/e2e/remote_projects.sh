#!/usr/bin/env bash
# The real program with a server profile on a real sshd on 127.0.0.1: the page asks the server
# for its projects, the cache entry is written, the row is listed, and Enter on it opens a
# terminal running the ssh line for that folder.
source "$(dirname "$0")/lib.bash"
start_xvfb
invoke=$BUILD/tests/larkspin-invoke
mkdir -p "$WORK/remote/srv/api-gateway" "$WORK/code/local-tool"
touch "$WORK/remote/srv/api-gateway/CLAUDE.md" "$WORK/remote/srv/api-gateway/go.mod"
touch "$WORK/code/local-tool/CLAUDE.md"

# a key the app generates, authorized on a real sshd on 127.0.0.1
start_sshd
add_loopback_server "$WORK/remote/srv"
port=$SSHD_PORT
key_id=$KEY_ID
user=$(id -un)
"$invoke" add_project_directory "{\"directory\": \"$WORK/code\"}" >/dev/null || fail "add_project_directory"
python3 - "$STORE_FILE" <<'PY'
import json, sys
d = json.load(open(sys.argv[1])); d["onboarding_dismissed"] = True; json.dump(d, open(sys.argv[1], "w"))
PY
fake_terminal

start_app "$BUILD/larkspin"
wid=$(wait_window)
# the page's refresh asks the server; its discovery writes the cache entry and the first-use host key
wait_store '[p["name"] for p in d["settings"]["remote_project_cache"]["srv-1"]["projects"]] == ["api-gateway"]'
[ "$(store_value 'd["settings"]["remote_project_cache"]["srv-1"]["projects"][0]["tags"]')" = '["go"]' ] || fail "remote tags"
[ "$(store_value 'd["settings"]["remote_servers"][0]["last_connected_at"] is not None')" = true ] || fail "last_connected_at"
grep -q "^\[127.0.0.1\]:$port " "$HOME/.ssh/known_hosts" || fail "the host key was not recorded on first use"
# the page has the server's project once the filter bar counts it
wait_listed "$wid" "Remote (1)"
screenshot_not_blank "$wid" "$WORK/remote.png"

focus "$wid"
type_and_see "$wid" api-gateway
xdotool key Return
wait_until 30 test -s "$WORK/terminal.calls" || true
line=$(sed -n 4p "$WORK/terminal.calls" 2>/dev/null)
case "$line" in
  "ssh -t -i '$HOME/.local/share/ai.tolvanmere.larkspin/ssh-keys/$key_id' -p $port -- '$user@127.0.0.1' 'cd '\\''$WORK/remote/srv/api-gateway'\\'' && claude'; exec \"\${SHELL:-sh}\"") ;;
  *) fail "terminal session: $line" ;;
esac

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "remote_projects: ok"
