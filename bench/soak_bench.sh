#!/usr/bin/env bash
# A long session in the real window (WebKitGTK under Xvfb, temporary HOME): 300 generated local
# projects and a server profile on a loopback sshd holding 20 more. Clicks the window's refresh
# button REFRESHES times (each refresh scans the local folders and opens one SSH connection), and
# in between types and erases queries, opens and closes Preferences and launches projects
# through a fake terminal. At the start, after the tenth refresh, every BENCH_EVERY refreshes
# and at the end it prints for the program and each of its web processes the open descriptors
# (sockets apart), threads, child processes (zombies named) and PSS, and the TCP connections to
# the sshd port by state; then how each figure moved from the tenth refresh on. Figures only: it
# never fails on one. The default run takes some 3.5 minutes.
#
#   bench/soak_bench.sh [build] [refreshes]
# BENCH_PROGRAM runs another build of the program; BENCH_EVERY (50) is the refreshes between
# rows; BENCH_PROJECTS (300) and BENCH_REMOTE (20) size the lists; BENCH_MAX_SECONDS (900)
# bounds the whole loop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export LARKSPIN_SOURCE=${LARKSPIN_SOURCE:-$(dirname "$here")}
export LARKSPIN_BUILD=${1:-${LARKSPIN_BUILD:-$LARKSPIN_SOURCE/build}}
refreshes=${2:-${BENCH_REFRESHES:-300}}
every=${BENCH_EVERY:-50}
n_local=${BENCH_PROJECTS:-300}
n_remote=${BENCH_REMOTE:-20}
max_seconds=${BENCH_MAX_SECONDS:-900}
program=${BENCH_PROGRAM:-$LARKSPIN_BUILD/larkspin}
for f in "$program" "$LARKSPIN_BUILD/tests/larkspin-invoke"; do
  [ -x "$f" ] || { echo "missing $f: run scripts/build.sh (or ninja -C $LARKSPIN_BUILD)" >&2; exit 2; }
done
for n in "$refreshes" "$every" "$n_local" "$n_remote" "$max_seconds"; do
  [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "not a positive count: $n" >&2; exit 2; }
done

source "$LARKSPIN_SOURCE/tests/e2e/lib.bash"
source "$here/lib.bash"
code=$WORK/code
make_bench_projects "$n_local" "$code"
write_scan_store "$code"
for i in $(seq -w 1 "$n_remote"); do
  mkdir -p "$WORK/remote/srv/remote-svc-$i"
  touch "$WORK/remote/srv/remote-svc-$i/CLAUDE.md" "$WORK/remote/srv/remote-svc-$i/go.mod"
done
start_sshd
add_loopback_server "$WORK/remote/srv"
fake_terminal
start_xvfb
start_app "$program"
wid=$(wait_window)
# the page's first refresh fills the server's cache entry
wait_store '"cached_at" in d["settings"].get("remote_project_cache", {}).get("srv-1", {})'
sleep 1
xdotool mousemove 0 0  # off the window: no button shows its hover colour, no row is selected
focus "$wid"

# The header's right end holds the refresh and Preferences icon buttons, in that order: the
# refresh button is the second-last bright glyph in the header band.
import -window "$wid" "$WORK/start.png"
read -r bx by < <(python3 - "$WORK/start.png" <<'PY'
import subprocess, sys
png, x0, y0, w, h = sys.argv[1], 200, 31, 200, 45  # below the 30-pixel menu bar
raw = subprocess.run(["convert", png, "-crop", f"{w}x{h}+{x0}+{y0}", "+repage", "-depth", "8", "rgb:-"],
                     capture_output=True, check=True).stdout
bright = lambda x, y: max(raw[(y * w + x) * 3:(y * w + x) * 3 + 3]) > 100
glyphs, cur = [], None
for x in range(w):
    ys = [y for y in range(h) if bright(x, y)]
    if ys and cur and x - cur[1] <= 3:
        cur[1], cur[2], cur[3] = x, min(cur[2], *ys), max(cur[3], *ys)
    elif ys:
        cur = [x, x, min(ys), max(ys)]
        glyphs.append(cur)
if len(glyphs) >= 2:
    a, b, top, bottom = glyphs[-2]
    print((a + b) // 2 + x0, (top + bottom) // 2 + y0)
PY
) || true
[ -n "${by:-}" ] || fail "the refresh button was not found in the header"

cached_at() { grep -oE '"cached_at": ?"[^"]*"' "$STORE_FILE" 2>/dev/null | head -1 || true; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
alive() { kill -0 "$APP_PID" 2>/dev/null; }

# One click on the refresh button; waits (30 s at most) for the server's cache entry to be
# written again, the last step of a refresh, and sets REFRESH_MS (empty when it never came).
refresh_once() {
  local before start
  before=$(cached_at)
  start=$(now_ms)
  REFRESH_MS=""
  xdotool mousemove --window "$wid" "$bx" "$by" click 1
  while [ $(($(now_ms) - start)) -lt 30000 ] && alive; do
    if [ "$(cached_at)" != "$before" ]; then
      REFRESH_MS=$(($(now_ms) - start))
      sleep 0.05  # the page merges the reply and drops its spinner
      return 0
    fi
    sleep 0.02
  done
}

dimmed() { import -window "$wid" "$WORK/dim.png" 2>/dev/null && is_dimmed "$WORK/dim.png"; }
# Preferences by its key, closed by Escape once it shows; each wait is bounded.
preferences_once() {
  local i shown=""
  xdotool key ctrl+comma
  prefs_opened=$((prefs_opened + 1))
  for i in $(seq 25); do dimmed && { shown=1; break; }; sleep 0.1; done
  [ -n "$shown" ] || prefs_missed=$((prefs_missed + 1))
  xdotool key Escape
  for i in $(seq 25); do dimmed || break; sleep 0.1; done
}

queries=(api core gateway "web cli" billing admn sdk remote docs)
query_once() {
  local q=${queries[$((typed % ${#queries[@]}))]}
  xdotool type --delay 25 "$q"
  xdotool key --delay 25 --repeat ${#q} BackSpace
  typed=$((typed + 1))
}

# Launches alternate between a local and a remote project, typed in full, then Enter.
mapfile -t local_names < <(node "$LARKSPIN_SOURCE/ui/bench/rows.mjs" "$n_local" | python3 -c '
import json, sys
print("\n".join(json.loads(l)["name"] for l in sys.stdin))' | awk 'NR == 1 || NR % 37 == 5')
launch_calls() { local n; n=$(grep -cx -- -e "$WORK/terminal.calls" 2>/dev/null || true); echo "${n:-0}"; }
launch_once() {
  local name before i
  if [ $((launched % 2)) = 0 ]; then
    name=${local_names[$((launched / 2 % ${#local_names[@]}))]}
  else
    name=remote-svc-$(printf '%0*d' ${#n_remote} $((launched / 2 % n_remote + 1)))
  fi
  before=$(launch_calls)
  xdotool type --delay 15 "$name"
  sleep 0.3
  xdotool key Return
  launched=$((launched + 1))
  for i in $(seq 50); do [ "$(launch_calls)" -gt "$before" ] && break; sleep 0.1; done
  if tail -n 4 "$WORK/terminal.calls" 2>/dev/null | grep -q -- "/$name'"; then launched_right=$((launched_right + 1)); fi
  xdotool key ctrl+a BackSpace
}

# Prints the rows of one sample and keeps it for the summary.
sample() {
  python3 - "$1" "$APP_PID" "$SSHD_PORT" "$SSHD_PID" "$WORK/samples.jsonl" "$2" "$done_refreshes" <<'PY'
import json, os, subprocess, sys
label, app, port, sshd, keep, extra = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6]
refreshes = int(sys.argv[7])

def stat(pid):
    try:
        text = open(f"/proc/{pid}/stat").read()
    except OSError:
        return None
    head, _, rest = text.rpartition(")")
    fields = rest.split()
    return {"comm": head.partition("(")[2], "state": fields[0], "ppid": fields[1]}

procs = {p: s for p in os.listdir("/proc") if p.isdigit() and (s := stat(p))}
def children(pid):
    return [p for p, s in procs.items() if s["ppid"] == pid]

def name(pid):
    try:
        return os.path.basename(open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[0].decode()) or procs[pid]["comm"]
    except (OSError, KeyError):
        return "?"

def figures(pid):
    fds = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                fds.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
            except OSError:
                pass
        status = open(f"/proc/{pid}/status").read()
        threads = int(status.split("Threads:")[1].split()[0])
        pss = int(open(f"/proc/{pid}/smaps_rollup").read().split("\nPss:")[1].split()[0])
    except (OSError, IndexError):
        return None
    kids = children(pid)
    kinds = {}
    for link in fds:
        # sockets and pipes by kind; files, devices and anon_inode:[eventfd] and such by name
        kind = link.split("[")[0] if link.startswith(("socket:", "pipe:")) else link
        kinds[kind] = kinds.get(kind, 0) + 1
    return {"fds": len(fds), "sockets": sum(l.startswith("socket:") for l in fds), "threads": threads,
            "children": len(kids), "zombies": [name(k) or procs[k]["comm"] for k in kids if procs[k]["state"] == "Z"],
            "pss_kib": pss, "kinds": kinds}

rows = []
if stat(app):
    rows.append(("larkspin", app))
    rows += sorted((name(k), k) for k in children(app) if procs[k]["comm"].startswith("WebKit"))
record = {"label": label, "refreshes": refreshes, "processes": {}}
print(f"--- {label}: {extra}")
print(f"  {'process':<22}{'pid':>8}{'fds':>7}{'sockets':>9}{'others':>8}{'threads':>9}{'children':>10}{'PSS':>12}")
for who, pid in rows:
    f = figures(pid)
    if f is None:
        print(f"  {who:<22}{pid:>8}  (gone)")
        continue
    record["processes"][who] = f
    zombies = f"  zombies: {len(f['zombies'])} ({', '.join(sorted(set(f['zombies'])))})" if f["zombies"] else ""
    print(f"  {who:<22}{pid:>8}{f['fds']:>7}{f['sockets']:>9}{f['fds'] - f['sockets']:>8}{f['threads']:>9}"
          f"{f['children']:>10}{f['pss_kib'] / 1024:>8.1f} MiB{zombies}")
if not rows:
    print("  the program is gone")

# TCP to the sshd port, by state: the program's ends (peer port is the sshd's) and the sshd's
ends = {"program": {}, "sshd": {}}
for line in subprocess.run(["ss", "-Htan"], capture_output=True, text=True).stdout.splitlines():
    f = line.split()
    if len(f) < 5 or f[0] == "LISTEN":
        continue
    local, peer = f[3].rpartition(":")[2], f[4].rpartition(":")[2]
    side = "program" if peer == str(port) else "sshd" if local == str(port) else None
    if side:
        ends[side][f[0]] = ends[side].get(f[0], 0) + 1
record["tcp"] = ends
record["sessions"] = len(children(sshd))
def states(d):
    return ", ".join(f"{k} {v}" for k, v in sorted(d.items())) or "none"
print(f"  tcp :{port}  program ends: {states(ends['program'])}  |  sshd ends: {states(ends['sshd'])}  |  sshd sessions alive: {record['sessions']}")
with open(keep, "a") as out:
    out.write(json.dumps(record) + "\n")
PY
}

typed=0 launched=0 launched_right=0 prefs_opened=0 prefs_missed=0 missed=0 done_refreshes=0
times=()
t0=$(now_ms)
median_ms() {
  [ $# -gt 0 ] || { echo "-"; return; }
  printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)] " ms"}'
}
# the sample's heading; the refresh times start again after each row
summary_line() {
  SUMMARY="$done_refreshes refreshes ($missed unfinished) in $(awk "BEGIN {printf \"%.1f\", ($(now_ms) - $t0) / 1000}") s,\
 median refresh $(median_ms "${times[@]}") since the last row; in all $typed queries, $prefs_opened Preferences\
 ($prefs_missed not seen open), $launched launches ($launched_right opened the typed project)"
  times=()
}

echo "soak: $program, $n_local local projects, $n_remote remote ones on 127.0.0.1:$SSHD_PORT, $refreshes refreshes (load average $(cut -d' ' -f1 /proc/loadavg)); refresh button at $bx,$by"
sample "start" "after the start-up refresh"
refresh_once
[ -n "$REFRESH_MS" ] || fail "a click on the refresh button at $bx,$by started no refresh"
done_refreshes=1
times+=("$REFRESH_MS")
# What the first refreshes open once (the web engine's memory monitor files, a thread or two) is
# no growth: the rates count from the row after the tenth.
warm=10
stopped=""
for i in $(seq 2 "$refreshes"); do
  if ! alive; then stopped="the program ended after $done_refreshes refreshes"; break; fi
  if [ $(($(now_ms) - t0)) -gt $((max_seconds * 1000)) ]; then stopped="stopped at $max_seconds s"; break; fi
  if [ $((i % 3)) = 0 ]; then query_once; fi
  if [ $((i % 10)) = 6 ]; then preferences_once; fi
  if [ $((i % 10)) = 2 ]; then launch_once; fi  # its terminal is gone by the next row
  refresh_once
  done_refreshes=$i
  if [ -n "$REFRESH_MS" ]; then times+=("$REFRESH_MS"); else missed=$((missed + 1)); fi
  if { [ $((i % every)) = 0 ] || [ "$i" = "$warm" ]; } && [ "$i" != "$refreshes" ]; then
    summary_line
    sample "after $i refreshes" "$SUMMARY"
  fi
done
if [ -n "$stopped" ]; then echo "$stopped"; fi
sleep 2  # any terminal still open has ended by now: a child left is one the program kept
summary_line
sample "end" "$SUMMARY"

# Quitting after the soak: a program that holds on to work may not end.
quit="the program was gone before it"
if alive; then
  focus "$wid" || true
  start=$(now_ms)
  xdotool key ctrl+q || true
  for _ in $(seq 100); do alive || break; sleep 0.1; done
  quit="the program did not end within 10 s"
  alive || quit="the program ended in $(($(now_ms) - start)) ms"
fi

python3 - "$WORK/samples.jsonl" "$quit" "$warm" <<'PY'
import json, os, sys
samples = [json.loads(l) for l in open(sys.argv[1])]
quit, warm = sys.argv[2], int(sys.argv[3])
first, last = samples[0], samples[-1]
base = next((s for s in samples[1:-1] if s["refreshes"] == warm), first)
span = last["refreshes"] - base["refreshes"]
# a figure that levels off after warming up (the web engine's heap) shows no rate in the second half
half = min(samples, key=lambda s: abs(s["refreshes"] - last["refreshes"] / 2))
half_span = last["refreshes"] - half["refreshes"]
print(f"\nhow the figures moved over {last['refreshes']} refreshes; the first rate and the descriptors that moved "
      f"are from {base['label']} to the end, the second from {half['label']}")
print(f"  {'process':<22}{'figure':<10}{'start':>10}{base['label'].split()[-2] if base is not first else '':>10}{'end':>10}"
      f"{'per 100 refreshes':>20}{'second half':>14}")
for who, f0 in first["processes"].items():
    fb, f1 = base["processes"].get(who), last["processes"].get(who)
    if f1 is None or fb is None:
        print(f"  {who:<22}gone by the end")
        continue
    fh = half["processes"].get(who, fb)
    for key in ("fds", "sockets", "threads", "children", "pss_kib"):
        unit = (lambda v: f"{v / 1024:.1f}M") if key == "pss_kib" else str
        rate = lambda a, n: (lambda r: f"{r / 1024:+.1f}M" if key == "pss_kib" else f"{r:+.1f}")((f1[key] - a[key]) * 100 / max(1, n))
        print(f"  {who:<22}{'PSS' if key == 'pss_kib' else key:<10}{unit(f0[key]):>10}"
              f"{unit(fb[key]) if base is not first else '':>10}{unit(f1[key]):>10}"
              f"{rate(fb, span):>20}{rate(fh, half_span) if half_span else '-':>14}")
    moved = {k: (fb["kinds"].get(k, 0), f1["kinds"].get(k, 0)) for k in set(fb["kinds"]) | set(f1["kinds"])}
    moved = {k: v for k, v in moved.items() if v[0] != v[1]}
    if moved:
        shown = [f"{k} {a} -> {b}" for k, (a, b) in sorted(moved.items(), key=lambda m: -abs(m[1][1] - m[1][0]))]
        print(f"  {'':<22}descriptors that moved: " + ", ".join(shown[:8]) + (f" and {len(shown) - 8} more" if len(shown) > 8 else ""))
for side in ("program", "sshd"):
    t0, t1 = first["tcp"][side], last["tcp"][side]  # from the start: TIME-WAIT fades after 60 s
    print(f"  tcp, {side} ends: " + (", ".join(f"{s} {t0.get(s, 0)} -> {t1.get(s, 0)}" for s in sorted(set(t0) | set(t1))) or "none"))
print(f"  sshd sessions alive: {first['sessions']} -> {last['sessions']}")
print(f"  Ctrl+Q after the soak: {quit}; load average {os.getloadavg()[0]:.1f}")
PY
exit 0
