#!/usr/bin/env bash
# One running copy per data folder, whatever XDG_RUNTIME_DIR says: the first copy runs with a
# runtime folder, a second start without one (as su, sudo -u or a remote X session give) brings
# the running window to the front and exits 0, and only one program runs over the data folder.
source "$(dirname "$0")/lib.bash"
start_xvfb
mkdir -p "$WORK/code"
write_scan_store "$WORK/code"

export XDG_RUNTIME_DIR=$WORK/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
start_app "$BUILD/larkspin"
unset XDG_RUNTIME_DIR
wid=$(wait_window)

# another window covers it
display -geometry 1280x800+0+0 -size 1280x800 xc:red &
COVER_PID=$!
trap 'kill $COVER_PID 2>/dev/null || true; cleanup' EXIT
read -r wx wy ww wh < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
  /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}')
centre_colour() { import -window root -crop "1x1+$((wx + ww / 2))+$((wy + wh / 2))" -depth 8 -format '%[hex:p{0,0}]' info: 2>/dev/null; }
for _ in $(seq 1 100); do [ "$(centre_colour)" = FF0000 ] && break; sleep 0.1; done
[ "$(centre_colour)" = FF0000 ] || fail "the cover window did not cover the program's window"

# programs started from this build, by their executable
copies() {
  local n=0 exe
  for exe in /proc/[0-9]*/exe; do
    [ "$(readlink "$exe" 2>/dev/null)" = "$(readlink -f "$BUILD/larkspin")" ] && n=$((n + 1))
  done
  echo "$n"
}

[ -z "${XDG_RUNTIME_DIR:-}" ] || fail "the second start still has XDG_RUNTIME_DIR"
PATH="$WORK/bin:$PATH" timeout 10 "$BUILD/larkspin" >"$WORK/second.out" 2>"$WORK/second.err" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "the second start ended with status $rc: $(grep -v XGetInputFocus "$WORK/second.err" | tail -5)"
kill -0 "$APP_PID" 2>/dev/null || fail "the first copy ended"
[ "$(copies)" = 1 ] || fail "$(copies) copies of the program run"

# the first window is mapped again on top of the cover
for _ in $(seq 1 100); do [ "$(centre_colour)" != FF0000 ] && break; sleep 0.1; done
[ "$(centre_colour)" != FF0000 ] || fail "the running window was not brought to the front"
[ "$(xdotool search --name '^Mirelight Larkspin$' | wc -l)" = 1 ] || fail "the second start opened a window"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "one_copy_without_runtime_dir: ok"
