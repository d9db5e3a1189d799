#!/usr/bin/env bash
# The real program and page with a signed update on a local HTTPS server: "Check for Updates…"
# from the menu shows the banner, "Update" downloads with progress, the new executable replaces
# the program's copy and the restart starts it. Then a start whose update host never answers:
# nothing is drawn and the window stays responsive, and a killed install's leftover is gone.
source "$(dirname "$0")/lib.bash"
start_xvfb

source "$(dirname "$0")/update_lib.bash"

# the new program records that it ran, and with which arguments
cat > "$WORK/new-larkspin" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$WORK/new-program.ran"
# $(head -c 300000 /dev/urandom | base64 -w0)
SH
chmod +x "$WORK/new-larkspin"
tar -czf "$WORK/server/update.tar.gz" -C "$WORK" --transform 's/^new-larkspin$/larkspin/' new-larkspin
sign_update

routes() { python3 - "$WORK/server" "$base" "$1" <<'PY'
import base64, json, sys
d, base, offer = sys.argv[1:]
import os
size = os.path.getsize(d + "/update.tar.gz")
check = {"status": 204}
if offer == "offer":
    sig = base64.b64encode(open(d + "/update.minisig", "rb").read()).decode()
    check = {"body": json.dumps({"version": "1.9.0", "notes": "e2e", "platforms": {
        "linux-x86_64": {"url": base + "/dl/update.tar.gz", "signature": sig}}})}
json.dump({"/api/updates/check": check,
           "/dl/update.tar.gz": {"body_file": "update.tar.gz", "chunk": 8192,
                                 "hold": {"after": size // 2, "until": "go-on"}}},
          open(d + "/routes.json.tmp", "w"))
import os; os.replace(d + "/routes.json.tmp", d + "/routes.json")
PY
}
requests_to() { local n; n=$(grep -c "\"path\": \"$1\"" "$WORK/server/requests.jsonl" 2>/dev/null) || true; echo "${n:-0}"; }

routes none
use_update_server
export LARKSPIN_TEST_UPDATE_STALL_MS=150000  # the held download waits for the test's screenshots
start_app "$WORK/app/larkspin" --first-argument "second argument"
wid=$(wait_window)
geometry=$(xdotool getwindowgeometry "$wid")

# the automatic check finds nothing and draws nothing
checked() { [ "$(requests_to /api/updates/check)" -ge 1 ]; }
wait_until 60 checked || true
[ "$(requests_to /api/updates/check)" -ge 1 ] || fail "no automatic update check"
# the page has its answer once it stops changing
settled_shot "$WORK/after-auto.png" import -window "$wid"
read -r kind _ < <(strip "$WORK/after-auto.png")
[ "$kind" = none ] || fail "a banner after an automatic check that found nothing"

# now a release is offered; the menu's Check for Updates… finds it
routes offer
focus "$wid"
menu_keys F10 Down Down Return
found=""
end=$((SECONDS + 60))
while ((SECONDS < end)); do
  import -window "$wid" "$WORK/available.png"
  read -r kind x0 x1 cy n _ < <(strip "$WORK/available.png")
  if [ "$kind" = banner ] && [ "$n" -gt 50 ]; then found=1; break; fi
  sleep 0.2
done
[ -n "$found" ] || fail "no update banner after Check for Updates… ($kind $n)"
grep -q '"x-update-channel": "stable"' "$WORK/server/requests.jsonl" || fail "the check carried no channel header"

# the accent pixels of the strip are the Update button (its texts are checked by the page tests)
win_h=$(identify -format '%h' "$WORK/available.png")
click_y=$((win_h - 60 + cy))
click_x=$(((x0 + x1) / 2))
xdotool mousemove --window "$wid" "$click_x" "$click_y" click 1

# progress: the server holds the download at half its bytes until the bar has been seen
partial=""
end=$((SECONDS + 90))
while ((SECONDS < end)); do
  import -window "$wid" "$WORK/progress.png"
  read -r kind x0 x1 _ n _ < <(strip "$WORK/progress.png")
  if [ "$kind" = banner ] && [ "$x1" -ge 0 ] && [ $((x1 - x0)) -gt 100 ] && [ $((x1 - x0)) -lt 280 ]; then
    partial=$((x1 - x0)); break
  fi
  sleep 0.2
done
[ "$(requests_to /dl/update.tar.gz)" -ge 1 ] || fail "the update was never downloaded"
[ -n "$partial" ] || fail "no progress near half way was drawn during the download (last: $kind $x0 $x1)"
touch "$WORK/server/go-on"

# the copy was replaced by the new program, and the restart started it with the same arguments
wait_until 60 test -f "$WORK/new-program.ran" || true
[ -f "$WORK/new-program.ran" ] || fail "the new program never ran"
cmp -s "$WORK/app/larkspin" "$WORK/new-larkspin" || fail "the program's copy is not the new program"
[ "$(cat "$WORK/new-program.ran")" = "$(printf '%s\n' --first-argument 'second argument')" ] \
  || fail "the new program ran with: $(cat "$WORK/new-program.ran")"
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
ls -A "$WORK/app" | grep -qv '^larkspin$' && fail "files left beside the program: $(ls -A "$WORK/app")"

# a start whose update host accepts and never answers: nothing drawn, the window responsive
stop_server
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
conns = []
while True:
    c, _ = s.accept(); conns.append(c)
    open(sys.argv[1], "a").write("accepted\n")
' "$WORK/silent.accepted" > "$WORK/silent.port" &
SERVER_PID=$!
wait_until 30 test -s "$WORK/silent.port" || true
export LARKSPIN_TEST_UPDATE_ENDPOINT="https://127.0.0.1:$(head -1 "$WORK/silent.port")/api/updates/check"
unset LARKSPIN_TEST_UPDATE_STALL_MS
cp "$BUILD/tests/larkspin-update-test" "$WORK/app/larkspin"
# what an install killed mid-way left beside the program goes at the next start
sh -c 'exit 0' & gone=$!
wait "$gone"
echo partial > "$WORK/app/.larkspin.update-$gone-Xy12Zq"
LARKSPIN_CONSOLE_STDOUT=1 start_app "$WORK/app/larkspin"
wid=$(wait_window)
# the window can map before the updater service starts, so wait for the clean-up
wait_until 60 eval '[ ! -e "$WORK/app/.larkspin.update-$gone-Xy12Zq" ]' || true
[ -e "$WORK/app/.larkspin.update-$gone-Xy12Zq" ] && fail "a killed install's file outlived the start"
# the automatic check is out and waiting once the silent host has taken its connection
wait_until 60 test -s "$WORK/silent.accepted" || fail "the automatic check never reached the silent host"
check_failed() { cat "$WORK/app.out" "$WORK/app.err" | grep -q '\[UPDATE\] Check failed:'; }
focus "$wid"
xdotool key ctrl+comma
# the window answers while the check still waits: the dialog dims the list before the check gives up
responsive=""
end=$((SECONDS + 60))
while ((SECONDS < end)) && ! check_failed; do
  import -window "$wid" "$WORK/responsive.png"
  is_dimmed "$WORK/responsive.png" && { responsive=1; break; }
  sleep 0.2
done
[ -n "$responsive" ] || fail "the window did not answer while the check was waiting"
xdotool key Escape
wait_until 60 check_failed || true
cat "$WORK/app.out" "$WORK/app.err" | grep -q '\[UPDATE\] Check failed: The update server 127.0.0.1:[0-9]* did not answer in time' \
  || fail "no console warning for the failed check"
import -window "$wid" "$WORK/unreachable.png"
read -r kind _ < <(strip "$WORK/unreachable.png")
[ "$kind" = none ] || fail "something was drawn for an unreachable update host"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
# Keys after the banner: a failed manual check's "Dismiss" goes away under the pointer and the
# search box has the keys again, so typing and Enter launch the typed project.
stop_server
code=$WORK/code
for p in alpha-app beta-service; do mkdir -p "$code/$p"; touch "$code/$p/CLAUDE.md"; done
write_scan_store "$code"
fake_terminal
mkdir -p "$WORK/failing"
echo '{"/api/updates/check": {"status": 500, "body": "broken"}}' > "$WORK/failing/routes.json"
python3 "$SOURCE/tests/support/update_server.py" "$WORK/failing" > "$WORK/failing.port" &
SERVER_PID=$!
wait_until 30 test -s "$WORK/failing.port" || true
export LARKSPIN_TEST_UPDATE_ENDPOINT="https://127.0.0.1:$(head -1 "$WORK/failing.port")/api/updates/check"
export LARKSPIN_TEST_UPDATE_CA=$WORK/failing/ca.pem
start_app "$WORK/app/larkspin"
wid=$(wait_window)
wait_until 60 grep -q '/api/updates/check' "$WORK/failing/requests.jsonl" 2>/dev/null || true
focus "$wid"
menu_keys F10 Down Down Return
# "Dismiss" is the ghost button at the strip's right end: its #444 border
dismiss=""
end=$((SECONDS + 60))
while ((SECONDS < end)); do
  import -window "$wid" "$WORK/failed.png"
  dismiss=$(convert "$WORK/failed.png" -gravity south -crop 400x60+0+0 +repage -depth 8 rgb:- | python3 -c '
import sys
data = sys.stdin.buffer.read()
at = [(i // 3 % 400, i // 3 // 400) for i in range(0, len(data) - 2, 3)
      if all(abs(data[i + k] - 0x44) < 6 for k in range(3))]
if len(at) > 40:
    xs, ys = [p[0] for p in at], [p[1] for p in at]
    print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
') && [ -n "$dismiss" ] && break
  sleep 0.2
done
[ -n "$dismiss" ] || fail "no Dismiss after a failed Check for Updates…"
read -r dx dy <<< "$dismiss"
xdotool mousemove --window "$wid" "$dx" $(($(identify -format '%h' "$WORK/failed.png") - 60 + dy)) click 1
banner_gone() { import -window "$wid" "$WORK/dismissed.png" && read -r kind _ < <(strip "$WORK/dismissed.png") && [ "$kind" = none ]; }
wait_until 60 banner_gone || fail "Dismiss left the banner"
xdotool mousemove 0 0  # off the window: the pointer selects the row it enters
launch_by_typing beta "$code/beta-service" "after Dismiss"
focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"

echo "update_flow: ok"
