# Shared by the window benchmarks (source after tests/e2e/lib.bash).

# make_bench_projects N DIR: the N generated projects of ui/bench/rows.mjs as folders under DIR,
# each with a CLAUDE.md and the marker files of its tags.
make_bench_projects() {
  node "$LARKSPIN_SOURCE/ui/bench/rows.mjs" "$1" | python3 -c '
import json, os, sys
markers = {"node": "package.json", "vite": "vite.config.ts", "nextjs": "next.config.js", "rust": "Cargo.toml",
           "python": "pyproject.toml", "go": "go.mod", "supabase": "supabase", "tauri": "src-tauri"}
for line in sys.stdin:
    row = json.loads(line)
    folder = os.path.join(sys.argv[1], row["group"], row["name"])
    os.makedirs(folder)
    open(os.path.join(folder, "CLAUDE.md"), "w").close()
    for tag in row["tags"]:
        if tag in ("supabase", "tauri"):
            os.makedirs(os.path.join(folder, markers[tag]))
        elif tag in markers:
            open(os.path.join(folder, markers[tag]), "w").close()
' "$2"
}
