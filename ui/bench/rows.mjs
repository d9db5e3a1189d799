// The generated projects of both page benchmarks: names that share words, so that queries match
// many rows with different scores, in four groups of folders, with the common tag sets.
// Run directly (node rows.mjs N) it prints them as JSON lines {name, group, tags} for the window bench.
import { fileURLToPath } from "node:url";

const FIRST = ["api", "web", "data", "core", "mobile", "admin", "billing", "search", "auth", "infra", "docs", "ml"];
const SECOND = ["server", "client", "pipeline", "gateway", "worker", "portal", "sdk", "cli", "dashboard", "service"];
const TAG_SETS = [["node", "vite"], ["rust"], ["python"], ["go"], ["nextjs", "node"], ["project"], ["tauri", "rust"], ["node", "supabase"]];
const GROUPS = ["work", "personal", "clients", "oss"];

export function benchRows(count) {
  const list = [];
  for (let i = 0; i < count; i++) {
    const name = `${FIRST[i % FIRST.length]}-${SECOND[(i * 7) % SECOND.length]}-${String(i).padStart(4, "0")}`;
    list.push({ name, group: GROUPS[i % GROUPS.length], tags: TAG_SETS[i % TAG_SETS.length] });
  }
  return list;
}

// Typed one key at a time and erased again; a mix of wide, narrow, spaced and misspelt queries.
export const QUERIES = ["api", "core", "gateway", "rust", "web cli", "billing-portal", "data 0042", "node", "admn", "sdk"];

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const row of benchRows(Number(process.argv[2] ?? 1000))) console.log(JSON.stringify(row));
}
