#!/usr/bin/env bash
# Another user binds the one-copy socket's name before the program starts (the name can be read
# in /proc/net/unix). The program runs all the same and warns. A second start, whatever sits on
# the name (a full backlog that never accepts, or a process that answers like a copy), ends
# within its patience with a failure status and says that a copy runs over the data folder and
# could not be reached. Prints how long each second start took.
source "$(dirname "$0")/lib.bash"
start_xvfb
mkdir -p "$WORK/code"
write_scan_store "$WORK/code"
DATA_DIR=$(dirname "$STORE_FILE")
NAME=$(python3 -c 'import os, sys; s = os.stat(sys.argv[1]); print("instance-of-folder/%x:%x" % (s.st_dev, s.st_ino))' "$DATA_DIR")

# squat MODE: a process of nobody on the name. full: listen(0) and its own connection fills the
# queue, none accepted; answers: it accepts and answers every request as a copy would.
SQUAT_PID=""
trap 'kill $SQUAT_PID 2>/dev/null || true; cleanup' EXIT
squat() {
  rm -f "$WORK/squatter.out"
  (cd / && exec setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import signal, socket, sys
name, mode = b"\0" + sys.argv[1].encode(), sys.argv[2]
s = socket.socket(socket.AF_UNIX)
s.bind(name)
s.listen(0 if mode == "full" else 4)
held = []
while mode == "full":
    c = socket.socket(socket.AF_UNIX)
    c.setblocking(False)
    try:
        c.connect(name)
    except BlockingIOError:
        break
    held.append(c)
print("ready", flush=True)
while mode == "full":
    signal.pause()
while True:
    c, _ = s.accept()
    c.recv(64)
    c.sendall(b"ok\n")
    held.append(c)
' "$NAME" "$1") >"$WORK/squatter.out" 2>&1 &
  SQUAT_PID=$!
  wait_until 30 grep -qx ready "$WORK/squatter.out" || fail "the squatter did not start: $(cat "$WORK/squatter.out")"
}

squat full
start_app "$BUILD/larkspin"
wid=$(wait_window)

for mode in full answers; do
  if [ "$mode" != full ]; then
    # the copy never got the name, so it is free again once the first squatter ends
    kill "$SQUAT_PID"
    wait "$SQUAT_PID" 2>/dev/null || true
    squat "$mode"
  fi
  start=$(date +%s%N)
  PATH="$WORK/bin:$PATH" timeout 60 "$BUILD/larkspin" >"$WORK/second.out" 2>"$WORK/second.err" && rc=0 || rc=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "squatter '$mode': the second start ended with status $rc after ${elapsed} ms"
  [ "$rc" != 124 ] || fail "squatter '$mode': the second start was still running after 60 s"
  [ "$rc" = 101 ] || fail "squatter '$mode': the second start ended with status $rc: $(tail -3 "$WORK/second.err")"
  grep -qxF "fatal error: Mirelight Larkspin is already running over $DATA_DIR, but it could not be reached to show its window" \
    "$WORK/second.err" || fail "squatter '$mode': the second start did not say why: $(tail -3 "$WORK/second.err")"
  kill -0 "$APP_PID" 2>/dev/null || fail "the first copy ended"
  [ "$(xdotool search --name '^Mirelight Larkspin$' | wc -l)" = 1 ] || fail "the second start opened a window"
done

grep -qF "warning: later starts over $DATA_DIR cannot reach this copy to show its window" "$WORK/app.err" \
  || fail "the running copy did not warn that it cannot be reached"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "one_copy_squatted_socket: ok"
