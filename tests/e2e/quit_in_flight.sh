#!/usr/bin/env bash
# Ctrl+Q while a remote command is in flight (the server's find never answers): the window goes
# and the process ends with status 0 at once, and no worker touches freed state afterwards. Runs
# the program of the build and, when scripts/test.sh has built it, the one built with
# AddressSanitizer and UndefinedBehaviorSanitizer (build/asan). Prints the times it measured.
source "$(dirname "$0")/lib.bash"
start_xvfb
mkdir -p "$WORK/remote/srv/api" "$WORK/code"
touch "$WORK/remote/srv/api/CLAUDE.md"
start_sshd
# the discovery's find starts on the server and stays silent
cat > "$SERVER/bin/find" <<SH
#!/bin/sh
touch "$WORK/find.started"
exec sleep 30
SH
chmod +x "$SERVER/bin/find"
add_loopback_server "$WORK/remote/srv"
python3 - "$STORE_FILE" <<'PY'
import json, sys
d = json.load(open(sys.argv[1])); d["onboarding_dismissed"] = True; json.dump(d, open(sys.argv[1], "w"))
PY

# leaks of a process that ends on purpose without tearing down are no finding
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1

now_ms() { echo $(($(date +%s%N) / 1000000)); }

quit_in_flight() {
  local program=$1 label=$2
  rm -f "$WORK/find.started"
  start_app "$program"
  local wid
  wid=$(wait_window)
  # the discovery is waiting on the silent command once it has started
  wait_until 60 test -f "$WORK/find.started" || fail "the server's find never started ($label)"
  focus "$wid"
  # the window's end as the X server sees it, and the process's end as its parent sees it
  ( while xwininfo -id "$wid" >/dev/null 2>&1; do sleep 0.002; done; now_ms > "$WORK/closed" ) </dev/null >/dev/null 2>&1 &
  local watcher=$!
  ( sleep 60; kill -9 "$APP_PID" 2>/dev/null ) </dev/null >/dev/null 2>&1 &
  local watchdog=$!
  local start ended
  xdotool key --delay 0 ctrl+q
  start=$(now_ms)  # the key has been sent (xdotool's own start-up is not the program's time)
  EXIT_RC=0
  wait "$APP_PID" || EXIT_RC=$?
  ended=$(now_ms)
  APP_PID=""
  kill "$watchdog" 2>/dev/null || true
  wait "$watcher" 2>/dev/null || true
  local closed
  closed=$(cat "$WORK/closed")
  [ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC ($label)"
  echo "quit with a remote command in flight ($label): window closed $((closed - start)) ms and process ended $((ended - start)) ms after Ctrl+Q was sent"
  if grep -E "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" "$WORK/app.err" >/dev/null; then
    grep -v XGetInputFocus "$WORK/app.err" | head -60 >&2
    fail "the sanitizer reported an error ($label)"
  fi
}

quit_in_flight "$BUILD/larkspin" "plain build"
if [ -x "$BUILD/asan/larkspin" ]; then
  quit_in_flight "$BUILD/asan/larkspin" "sanitized build"
else
  echo "no sanitized build in $BUILD/asan (scripts/test.sh builds it); ran the plain build only"
fi
echo "quit_in_flight: ok"
