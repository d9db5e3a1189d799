#!/usr/bin/env bash
# Search and selection speed in the real window (WebKitGTK under Xvfb), with 1,000 and 2,000
# generated local projects in a temporary HOME. Runs larkspin-page-bench, the program with the
# bench build of the page, which times every key itself and saves the timings in its store.
# Prints keystroke-to-rows-drawn and one-row-move figures, whether 100 Down presses at 30 a second
# fell behind, and whether screenshots taken meanwhile showed blank rows. Figures only.
#
#   ninja -C build larkspin-page-bench && bench/page_window_bench.sh [build] [sizes...]
# BENCH_PROGRAM runs another build of that program; the web view's own variables pass through
# (WEBKIT_DISABLE_COMPOSITING_MODE=1 measures the window without accelerated compositing).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LARKSPIN_SOURCE=${LARKSPIN_SOURCE:-$(dirname "$here")}
export LARKSPIN_BUILD=${1:-${LARKSPIN_BUILD:-$LARKSPIN_SOURCE/build}}
[ $# -gt 0 ] && shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 2000)

if [ "${BENCH_ONE:-}" = "" ]; then
  export BENCH_PROGRAM=${BENCH_PROGRAM:-$LARKSPIN_BUILD/bench/larkspin-page-bench}
  [ -x "$BENCH_PROGRAM" ] || {
    echo "no $BENCH_PROGRAM: run ninja -C $LARKSPIN_BUILD larkspin-page-bench" >&2
    exit 2
  }
  for n in "${sizes[@]}"; do BENCH_ONE=$n bash "$0" "$LARKSPIN_BUILD"; done
  exit 0
fi

# ---- one run with BENCH_ONE projects -------------------------------------------------------------
source "$LARKSPIN_SOURCE/tests/e2e/lib.bash"
n=$BENCH_ONE
code=$WORK/code
source "$LARKSPIN_SOURCE/bench/lib.bash"
make_bench_projects "$n" "$code"
write_scan_store "$code"
fake_terminal
start_xvfb
start_app "$BENCH_PROGRAM"
wid=$(wait_window)
wait_store "d.get('bench', {}).get('footer') == '$n projects'"
sleep 1
focus "$wid"

# the probe's samples so far, once it has saved at least COUNT of them
samples_after() {
  local count=$1
  wait_store "len(d['bench']['samples']) >= $count"
  sleep 0.7  # a save may be on its way with the last keys
  store_value "d['bench']['samples']"
}
typed=0
type_round() {
  for q in api core gateway rust "web cli" billing-portal "data 0042" node admn sdk; do
    xdotool type --delay 150 "$q"
    for _ in $(seq ${#q}); do xdotool key BackSpace; sleep 0.15; done
    typed=$((typed + 2 * ${#q}))
  done
}
# CPU time of the program and of its web process (ms), which the machine's load moves less
# than the latencies
cpu_ms() {
  local pid ticks=0
  for pid in "$APP_PID" $(pgrep -P "$APP_PID" -f WebKitWebProcess || true); do
    ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo $((ticks * 1000 / $(getconf CLK_TCK)))
}
type_round # warms up
samples_after "$typed" >/dev/null
probe_before=$(store_value "d['bench'].get('probe_ms', 0)")
cpu_before=$(cpu_ms)
type_round
keys=$(samples_after "$typed")
cpu_typing=$(($(cpu_ms) - cpu_before))
probe_typing=$(($(store_value "d['bench'].get('probe_ms', 0)") - probe_before))
warm=$((typed / 2))

moves_from=$typed
for _ in $(seq 40); do xdotool key Down; sleep 0.15; done
for _ in $(seq 40); do xdotool key Up; sleep 0.15; done
moves=$(samples_after $((typed + 80)))

# 100 presses of Down at 30 a second, with screenshots of the rows meanwhile
hold_from=$((typed + 80))
(for i in 1 2 3 4 5 6; do sleep 0.45; import -window "$wid" "$WORK/hold$i.png" 2>/dev/null || true; done) &
shots=$!
xdotool key --delay 33 --repeat 100 Down
sent=$(python3 -c 'import time; print(time.time() * 1000)')
wait "$shots"
hold=$(samples_after $((hold_from + 100)))
results=$(store_value "d['bench']['results']")

# Enter at once after typing a whole name fast launches that project
target=$(node "$LARKSPIN_SOURCE/ui/bench/rows.mjs" "$n" | sed -n 43p | python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["group"] + "/" + r["name"])')
xdotool type --delay 20 "$(basename "$target")"
xdotool key Return
for _ in $(seq 50); do [ -s "$WORK/terminal.calls" ] && break; sleep 0.1; done
launched=$(grep -o "$code/[^']*" "$WORK/terminal.calls" 2>/dev/null | head -1 || true)

python3 - "$n" "$warm" "$moves_from" "$hold_from" "$sent" "$WORK" "$code/$target" "$launched" "$results" \
  "$keys" "$moves" "$hold" "$cpu_typing" "$probe_typing" <<'PY'
import json, subprocess, sys
n, warm, moves_from, hold_from = (int(v) for v in sys.argv[1:5])
cpu_typing, probe_typing = int(sys.argv[13]), int(sys.argv[14])
sent, work, target, launched = float(sys.argv[5]), sys.argv[6], sys.argv[7], sys.argv[8]
box = json.loads(sys.argv[9])
keys, moves, hold = (json.loads(v) for v in sys.argv[10:13])

def pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, max(0, -(-p * len(s) // 100) - 1))] if s else float("nan")

def line(label, values):
    values = [v for v in values if v is not None]
    print(f"{label:<40} n={len(values):4d}  median {pct(values, 50):6.1f} ms  p95 {pct(values, 95):6.1f} ms  max {max(values, default=float('nan')):6.1f} ms")

import os
compositing = "off" if os.environ.get("WEBKIT_DISABLE_COMPOSITING_MODE") else "on"
print(f"\nreal window, {n} projects (WebKitGTK under Xvfb, accelerated compositing {compositing}, load average {os.getloadavg()[0]:.1f})")
typing = keys[warm:moves_from]
line("keystroke to rows drawn", [s["drawn"] for s in typing])
line("  typing a letter", [s["drawn"] for s in typing if s["key"] != "Backspace"])
line("  Backspace", [s["drawn"] for s in typing if s["key"] == "Backspace"])
print(f"  CPU time of the program and its web process meanwhile: {cpu_typing} ms, {cpu_typing / max(1, len(typing)):.1f} ms a key; "
      f"of it the probe's own hit tests {probe_typing / max(1, len(typing)):.1f} ms a key")
print(f"  keys drawn only with a later key (page behind): {sum(s['queued'] for s in typing)}, "
      f"view changed again within 3 frames: {sum(not s['settled'] and not s['queued'] for s in typing)}")
line("one-row move (Down/Up, 150 ms apart)", [s["drawn"] for s in moves[moves_from:moves_from + 80]])
held = hold[hold_from:hold_from + 100]
line("Down held at 30 a second, per press", [s["drawn"] for s in held])
drawn = [s for s in held if s["drawn"] is not None]
behind = (drawn[-1]["wall"] - sent) if drawn else float("nan")
print(f"  presses seen {len(held)} of 100, last drawn {behind:.0f} ms after the last press was sent "
      f"({'fell behind' if behind > 100 else 'kept up'})")

# A row band with next to no text in it is a blank row.
blank_shots = 0
for i in range(1, 7):
    png = f"{work}/hold{i}.png"
    try:
        txt = subprocess.run(["convert", png, "-crop", f"{int(box['width']) - 8}x{int(box['height']) - 8}+{int(box['x']) + 4}+{int(box['y']) + 4}",
                              "-colorspace", "gray", "-depth", "8", "txt:-"], capture_output=True, text=True, check=True).stdout
    except Exception:
        continue
    rows = {}
    for entry in txt.splitlines()[1:]:
        pos, _, rest = entry.partition(":")
        x, y = map(int, pos.split(","))
        value = int(rest.split("(")[1].split(")")[0].split(",")[0].split(".")[0])
        rows.setdefault(y, []).append(value)
    bands, empty = 0, 0
    for top in range(0, max(rows) - 42, 42):
        band = [v for y in range(top, top + 42) for v in rows.get(y, [])]
        bands += 1
        if sum(v > 100 for v in band) < 10:
            empty += 1
    if empty:
        blank_shots += 1
print(f"  screenshots during the presses with a blank row band: {blank_shots} of 6")
print(f"  Enter right after fast typing launched {'the top match' if launched == target else repr(launched) + ', not ' + target}")
PY
focus "$wid"
xdotool key ctrl+q || true
