#!/usr/bin/env bash
# Start-up speed in the real window: exec -> window mapped and exec -> first project row drawn,
# with 1,000 generated local projects in a temporary HOME, against the web engine's own
# MiniBrowser showing a static page of rows (its first paint). One Xvfb and one session bus for
# every run; the programs take turns, one warm-up run each, then medians of BENCH_RUNS (5).
# Timing comes from X events (larkspin_startup_probe), nothing inside the programs. Figures only.
#
#   ninja -C build larkspin larkspin_startup_probe && bench/startup_bench.sh [build]
# BENCH_BASELINE=/path/to/larkspin adds another build of the program to the same turns (before
# and after a change); BENCH_PROJECTS sets the number of projects.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LARKSPIN_SOURCE=${LARKSPIN_SOURCE:-$(dirname "$here")}
export LARKSPIN_BUILD=${1:-${LARKSPIN_BUILD:-$LARKSPIN_SOURCE/build}}
probe=$LARKSPIN_BUILD/bench/larkspin_startup_probe
program=$LARKSPIN_BUILD/larkspin
minibrowser=${MINIBROWSER:-$(ls /usr/lib/*/webkit2gtk-4.0/MiniBrowser 2>/dev/null | head -1)}
for f in "$probe" "$program" "$minibrowser"; do
  [ -x "$f" ] || { echo "missing $f (ninja -C $LARKSPIN_BUILD larkspin larkspin_startup_probe; MiniBrowser comes with libwebkit2gtk-4.0-37)" >&2; exit 2; }
done
runs=${BENCH_RUNS:-5}
n=${BENCH_PROJECTS:-1000}

source "$LARKSPIN_SOURCE/tests/e2e/lib.bash"
source "$here/lib.bash"
make_bench_projects "$n" "$WORK/code"
write_scan_store "$WORK/code"

# The reference: rows of text in the list's colours and font, nothing to run.
python3 - "$WORK/static.html" <<'PY'
import sys
rows = "".join(f'<div class="r"><div class="n">api-server-{i:04d}</div><div class="p">~/code/work/api-server-{i:04d}</div></div>'
               for i in range(40))
open(sys.argv[1], "w").write(f"""<!doctype html><html><head><meta charset="utf-8"><title>rows</title><style>
*{{margin:0;padding:0;box-sizing:border-box}}
body{{background:#0d1117;color:#c9d1d9;font:13px/1.5 -apple-system,BlinkMacSystemFont,Segoe UI,Noto Sans,Helvetica,Arial,sans-serif;overflow:hidden}}
.r{{padding:6px 12px 6px 40px}} .n{{font-size:12.5px;font-weight:500}}
.p{{font-size:10.5px;color:#6e7681;font-family:SF Mono,JetBrains Mono,Fira Code,monospace}}
</style></head><body>{rows}</body></html>""")
PY

start_xvfb
bus_pid=""
trap '[ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null; cleanup' EXIT
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$WORK/bus" >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 100); do [ -s "$WORK/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -1 "$WORK/bus")

names=(MiniBrowser larkspin)
commands=("--band 40,-200,200,60 -- $minibrowser file://$WORK/static.html" "-- $program")
if [ -n "${BENCH_BASELINE:-}" ]; then
  names+=(baseline)
  commands+=("-- $BENCH_BASELINE")
fi

results=$WORK/results
: > "$results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq 0 "$runs"); do
  for k in "${!names[@]}"; do
    # shellcheck disable=SC2086
    out=$("$probe" --timeout 60 ${commands[$k]} 2>>"$WORK/probe.err")
    [ "$round" -gt 0 ] && echo "${names[$k]} $out" >> "$results"
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$results" "$n" "$runs" "$load_before" "$load_after" <<'PY'
import statistics, sys
path, n, runs, before, after = sys.argv[1:]
got = {}
for line in open(path):
    name, _, mapped, _, drawn = line.split()
    got.setdefault(name, ([], []))
    if mapped != "-": got[name][0].append(int(mapped))
    if drawn != "-": got[name][1].append(int(drawn))
med = lambda v: statistics.median(v) if v else float("nan")
print(f"\nstart-up, {n} local projects, medians of {runs} runs taken in turns (load average {before} before, {after} after)")
ref = med(got["MiniBrowser"][1])
for name, (mapped, drawn) in got.items():
    what = "static page, first paint" if name == "MiniBrowser" else "first project row drawn"
    ratio = "" if name == "MiniBrowser" else f"  = {med(drawn) / ref:.2f} x MiniBrowser's first paint"
    print(f"{name:<12} exec -> window mapped {med(mapped):6.0f} ms   exec -> {what} {med(drawn):6.0f} ms{ratio}")
    print(f"{'':<12} runs: mapped {' '.join(map(str, mapped))}; drawn {' '.join(map(str, drawn))}")
PY
