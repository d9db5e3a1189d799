#!/usr/bin/env bash
# The real window: Enter does not reach the list behind Preferences opened by Ctrl+, ; after
# Escape the search box has the keys again, so typing and Enter launch the typed project. The
# dialog's backdrop is blurred, not only darkened.
source "$(dirname "$0")/lib.bash"
start_xvfb
code=$WORK/code
for p in alpha-app beta-service gamma; do mkdir -p "$code/$p"; touch "$code/$p/CLAUDE.md"; done
write_scan_store "$code"
fake_terminal

start_app "$BUILD/larkspin"
wid=$(wait_window)
wait_listed "$wid" alpha-app
xdotool mousemove 0 0  # off the window: the pointer selects the row it enters
focus "$wid"
settled_shot "$WORK/list.png" import -window "$wid"

xdotool key ctrl+comma
wait_dimmed import -window "$wid"
settled_shot "$WORK/preferences.png" import -window "$wid"
xdotool key Return
no_launch() { [ ! -s "$WORK/terminal.calls" ]; }
holds_for 2 no_launch || fail "Enter behind Preferences launched: $(cat "$WORK/terminal.calls")"

# The header strip above the panel: the dialog's backdrop is the list darkened to 40% (#0009)
# and blurred by 2px. The screenshot must be nearer the blurred list than the merely darkened one.
python3 - "$WORK" <<'PY' || fail "the backdrop behind Preferences is not blurred"
import subprocess, sys
work = sys.argv[1]
strip = "400x40+0+27"  # below the menu bar, above the panel
def make(name, *ops):
    subprocess.run(["convert", f"{work}/list.png", *ops, "-crop", strip, "+repage",
                    "-evaluate", "multiply", "0.4", f"{work}/{name}.png"], check=True)
make("plain")
make("blurred", "-blur", "0x2")
subprocess.run(["convert", f"{work}/preferences.png", "-crop", strip, "+repage", f"{work}/shown.png"], check=True)
def rmse(a, b):
    r = subprocess.run(["compare", "-metric", "RMSE", f"{work}/{a}.png", f"{work}/{b}.png", "null:"],
                       capture_output=True, text=True)
    return float(r.stderr.split("(")[1].split(")")[0])
plain, blurred = rmse("shown", "plain"), rmse("shown", "blurred")
print(f"backdrop: distance to the darkened list {plain:.4f}, to the darkened and blurred list {blurred:.4f}")
sys.exit(0 if blurred < 0.7 * plain else 1)
PY

xdotool key Escape
wait_undimmed import -window "$wid"
launch_by_typing beta "$code/beta-service" "after Escape"

focus "$wid"
xdotool key ctrl+q
wait_exit
[ "$EXIT_RC" = 0 ] || fail "exit status $EXIT_RC"
echo "overlay_keys: ok"
