#!/usr/bin/env bash
# The real program and page: projects of a scan folder are listed, a typed query and Enter
# launch the best match in a terminal, Ctrl+, opens Preferences and a depth step is saved.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
mkdir -p "$code/alpha-app" "$code/beta-service" "$code/gamma tool's"
touch "$code/alpha-app/CLAUDE.md" "$code/alpha-app/package.json" "$code/beta-service/CLAUDE.md" \
  "$code/beta-service/Cargo.toml" "$code/gamma tool's/CLAUDE.md" "$code/gamma tool's/go.mod"
write_scan_store "$code"
fake_terminal

start_app "$BUILD/larkspin"
wid=$(wait_window)
wait_listed "$wid" alpha-app
screenshot_not_blank "$wid" "$WORK/list.png"
focus "$wid"
type_and_see "$wid" gamma
xdotool key Return
wait_until 30 test -s "$WORK/terminal.calls"
[ -s "$WORK/terminal.calls" ] || fail "no terminal was opened"
expected_dir="'$code/gamma tool'\\''s'"
want=$(printf '%s\n' -e sh -c \
  "export PATH=\"\$HOME/.local/bin:\$HOME/.opencode/bin:\$PATH\" && cd $expected_dir; cd $expected_dir && claude; exec \"\${SHELL:-sh}\"")
[ "$(cat "$WORK/terminal.calls")" = "$want" ] || fail "terminal arguments:
$(cat "$WORK/terminal.calls")
want:
$want"

# the session text, run by a real shell, reaches exactly that folder
session=$(sed -n 4p "$WORK/terminal.calls")
mkdir -p "$WORK/fakeclaude"
printf '#!/bin/sh\npwd > "%s/claude.pwd"\n' "$WORK" > "$WORK/fakeclaude/claude"
chmod +x "$WORK/fakeclaude/claude"
HOME=$WORK/fakeclaude-home PATH="$WORK/fakeclaude:$PATH" SHELL=/bin/true sh -c "$session"
[ "$(cat "$WORK/claude.pwd")" = "$code/gamma tool's" ] || fail "claude started in $(cat "$WORK/claude.pwd")"

# Ctrl+, opens Preferences; one step of the depth slider is saved
focus "$wid"
xdotool key ctrl+comma
wait_dimmed import -window "$wid"
settled_shot "$WORK/preferences.png" import -window "$wid"
# focus the depth slider by clicking its thumb (depth 4 of 1..8), then one step right
read -r sx sy < <(depth_slider_thumb "$WORK/preferences.png")
xdotool mousemove --window "$wid" "$sx" "$sy" click 1  # screenshot and window share one origin
# the page takes the click before the key; the store's step shows both landed
xdotool key Right
wait_store 'd["settings"]["scan_depth"] == 5'

focus "$wid"
xdotool key Escape ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "launch_flow: ok"
