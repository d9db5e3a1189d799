#!/usr/bin/env bash
# A signed update whose program is this machine's ELF header with nothing runnable behind it: the
# install takes it, the restart cannot execute it, and the program goes on in the same window with
# "Update failed" in the banner; the window still answers and quits with status 0.
source "$(dirname "$0")/lib.bash"
start_xvfb

source "$(dirname "$0")/update_lib.bash"

# the ELF header of the real program alone, its type made EXEC: the updater's check takes it (a
# DYN header would need its program headers to show a program), the kernel cannot load it
head -c 64 "$WORK/app/larkspin" > "$WORK/larkspin"
python3 - "$WORK/larkspin" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(16)  # e_type
    f.write(struct.pack("=H", 2))  # ET_EXEC
PY
tar -czf "$WORK/server/update.tar.gz" -C "$WORK" larkspin
sign_update
python3 - "$WORK/server" "$base" <<'PY'
import base64, json, os, sys
d, base = sys.argv[1:]
sig = base64.b64encode(open(d + "/update.minisig", "rb").read()).decode()
json.dump({"/api/updates/check": {"body": json.dumps({"version": "1.9.0", "url": base + "/dl/update.tar.gz", "signature": sig})},
           "/dl/update.tar.gz": {"body_file": "update.tar.gz"}}, open(d + "/routes.json.tmp", "w"))
os.replace(d + "/routes.json.tmp", d + "/routes.json")
PY

use_update_server
start_app "$WORK/app/larkspin"
wid=$(wait_window)

# the automatic check offers the update
found=""
end=$((SECONDS + 60))
while ((SECONDS < end)); do
  import -window "$wid" "$WORK/available.png"
  read -r kind x0 x1 cy n _ < <(strip "$WORK/available.png")
  if [ "$kind" = banner ] && [ "$n" -gt 50 ]; then found=1; break; fi
  sleep 0.2
done
[ -n "$found" ] || fail "no update banner after the automatic check ($kind $n)"
win_h=$(identify -format '%h' "$WORK/available.png")
xdotool mousemove --window "$wid" $(((x0 + x1) / 2)) $((win_h - 60 + cy)) click 1

# installed, the restart refused: the same process and window, the banner says so
failed=""
end=$((SECONDS + 90))
while ((SECONDS < end)); do
  kill -0 "$APP_PID" 2>/dev/null || fail "the program ended when its restart could not execute the new file"
  import -window "$wid" "$WORK/failed.png" 2>/dev/null || fail "the window went away"
  read -r kind _ _ _ _ red < <(strip "$WORK/failed.png")
  if [ "$kind" = banner ] && [ "$red" -gt 20 ]; then failed=1; break; fi
  sleep 0.2
done
[ -n "$failed" ] || fail "no error in the banner after the failed restart ($kind $red)"
cmp -s "$WORK/app/larkspin" "$WORK/larkspin" || fail "the update was not installed before the restart"
text=$(python3 "$SOURCE/tests/e2e/screen.py" text "$WORK/failed.png" 0 "$((win_h - 60))" 400 "$win_h")
grep -q "Update failed" <<<"$text" || fail "the banner does not say Update failed: $text"
[ "$(xdotool search --name '^Mirelight Larkspin$' | tr '\n' ' ')" = "$wid " ] || fail "the window is not the one that started"

# still answering: Preferences opens over the list, then the program quits as usual
focus "$wid"
xdotool key ctrl+comma
wait_dimmed import -window "$wid"
xdotool key Escape
wait_undimmed import -window "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "update_restart_fails: ok"
