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
cover_screen "$wid"

# programs started from this build over this test's HOME (other tests may run the same build)
copies() {
  local n=0 dir
  for dir in /proc/[0-9]*; do
    [ "$(readlink "$dir/exe" 2>/dev/null)" = "$(readlink -f "$BUILD/larkspin")" ] || continue
    tr '\0' '\n' < "$dir/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && n=$((n + 1))
  done
  echo "$n"
}

[ -z "${XDG_RUNTIME_DIR:-}" ] || fail "the second start still has XDG_RUNTIME_DIR"
PATH="$WORK/bin:$PATH" timeout 60 "$BUILD/larkspin" >"$WORK/second.out" 2>"$WORK/second.err" && rc=0 || rc=$?
[ "$rc" = 0 ] || fail "the second start ended with status $rc: $(grep -v XGetInputFocus "$WORK/second.err" | tail -5)"
kill -0 "$APP_PID" 2>/dev/null || fail "the first copy ended"
[ "$(copies)" = 1 ] || fail "$(copies) copies of the program run"

# the first window is mapped again on top of the cover
wait_until 60 eval '! covered' || fail "the running window was not brought to the front"
[ "$(xdotool search --name '^Mirelight Larkspin$' | wc -l)" = 1 ] || fail "the second start opened a window"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "one_copy_without_runtime_dir: ok"
