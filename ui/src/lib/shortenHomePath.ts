// Any account folder under /Users (macOS) or /home (Linux) shortens to "~": a text rule, not the
// current user's home.
export function shortenHomePath(path: string): string {
  const match = /^\/(?:Users|home)\/[^/]+/.exec(path);
  return match ? "~" + path.slice(match[0].length) : path;
}
