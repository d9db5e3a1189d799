#!/usr/bin/env bash
# One running copy: files left by a crashed copy do not block a start; a second start brings the
# running window to the front, exits 0 and leaves the preferences as the first copy wrote them.
# Prints how long the second start took.
source "$(dirname "$0")/lib.bash"
export XDG_RUNTIME_DIR=$WORK/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_xvfb
mkdir -p "$(dirname "$STORE_FILE")" "$WORK/code"
python3 - "$STORE_FILE" "$WORK/code" <<'PY'
import json, sys
json.dump({"settings": {"project_directories": [sys.argv[2]], "scan_depth": 4, "show_hidden": False},
           "onboarding_dismissed": True}, open(sys.argv[1], "w"))
PY
# what a crashed copy leaves: a lock file nobody holds and a socket nobody listens on
echo 99999 > "$XDG_RUNTIME_DIR/com.tolvanmere.larkspin.lock"
python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$XDG_RUNTIME_DIR/com.tolvanmere.larkspin.sock"

start_app "$BUILD/larkspin"
wid=$(wait_window)
# the page is up: its first refresh found nothing
wait_listed "$wid" "No projects found"

# a change made in the running copy: one step of the depth slider in Preferences
focus "$wid"
xdotool key ctrl+comma
wait_dimmed import -window "$wid"
# Tab until the slider has the keys: each Right that lands on it shows in the store
for _ in $(seq 1 10); do
  xdotool key Tab Right
  wait_until 5 store_holds 'd["settings"]["scan_depth"] == 5' && break
done
wait_store 'd["settings"]["scan_depth"] == 5'
xdotool key Escape
before=$(cat "$STORE_FILE")

# another window covers it
cover_screen "$wid"

start=$(date +%s%N)
PATH="$WORK/bin:$PATH" timeout 60 "$BUILD/larkspin" >"$WORK/second.out" 2>"$WORK/second.err" && rc=0 || rc=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
echo "second start ended with status $rc after ${elapsed} ms"
[ "$rc" = 0 ] || fail "the second start ended with status $rc: $(cat "$WORK/second.err")"
kill -0 "$APP_PID" 2>/dev/null || fail "the first copy ended"

# the first window is mapped again on top of the cover
wait_until 60 eval '! covered' || fail "the running window was not brought to the front"
[ "$(xdotool search --name '^Mirelight Larkspin$' | wc -l)" = 1 ] || fail "the second start opened a window"

# nothing of the second start reached the preferences, then or when the first copy quits
[ "$(cat "$STORE_FILE")" = "$before" ] || fail "the second start changed the preferences file"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$(store_value 'd["settings"]["scan_depth"]')" = 5 ] || fail "the depth set in the running copy was lost"
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "single_instance: ok"
