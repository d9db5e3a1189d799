const ICON_RULES: [tags: string[], icon: string][] = [
  [["nextjs"], "▲"],
  [["vite"], "⚡"],
  [["rust", "tauri"], "🦀"],
  [["python"], "🐍"],
  [["go"], "🔷"],
  [["node"], "🟢"],
];

// The first rule that matches wins, so a Next.js project that is also "node" shows "▲".
export function projectIcon(tags: readonly string[]): string {
  for (const [wanted, icon] of ICON_RULES) {
    if (wanted.some((tag) => tags.includes(tag))) return icon;
  }
  return "📁";
}
