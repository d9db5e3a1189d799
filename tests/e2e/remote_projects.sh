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

# a key the app generates, authorized on the server
key_json=$("$invoke" generate_ssh_key '{"serverName":"Loop Box"}') || fail "generate_ssh_key: $key_json"
key_id=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["key_id"])' "$key_json")
start_sshd
python3 -c 'import json,sys; print(json.loads(sys.argv[1])["public_key"])' "$key_json" > "$SERVER/authorized_keys"
port=$SSHD_PORT

user=$(id -un)
server_json=$(python3 - "$key_id" "$port" "$user" "$WORK/remote/srv" <<'PY'
import json, sys
print(json.dumps({"server": {
    "id": "srv-1", "name": "Loop Box", "host": "127.0.0.1", "port": int(sys.argv[2]), "username": sys.argv[3],
    "auth_method": {"type": "app_key", "key_id": sys.argv[1]}, "provider": "generic",
    "remote_scan_paths": [sys.argv[4]], "created_at": "2026-12-16T01:00:00.000Z", "last_connected_at": None}}))
PY
)
"$invoke" add_ssh_server "$server_json" >/dev/null || fail "add_ssh_server"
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
sleep 1
screenshot_not_blank "$wid" "$WORK/remote.png"

focus "$wid"
xdotool type --delay 60 "api-gateway"
sleep 0.5
xdotool key Return
for _ in $(seq 1 50); do [ -s "$WORK/terminal.calls" ] && break; sleep 0.1; done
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
