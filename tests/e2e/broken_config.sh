#!/usr/bin/env bash
# A program built with a broken compiled-in setting ends at start-up with status 101 and a message.
source "$(dirname "$0")/lib.bash"
start_xvfb
rc=0
"$BUILD/tests/larkspin-broken-config" >"$WORK/out" 2>"$WORK/err" || rc=$?
[ "$rc" = 101 ] || fail "exit status $rc, want 101"
grep -q "not a semantic version" "$WORK/err" || fail "no message: $(cat "$WORK/err")"
grep -q "failed to create the compiled-in application context" "$WORK/err" || fail "no context line"

# without a display the window shell cannot start: also 101 with a message
rc=0
env -u DISPLAY "$BUILD/larkspin" >"$WORK/out" 2>"$WORK/err" || rc=$?
[ "$rc" = 101 ] || fail "exit status $rc without a display, want 101"
grep -q "error while running Mirelight Larkspin" "$WORK/err" || fail "no message without a display: $(cat "$WORK/err")"
echo "broken_config: ok"
