import { describe, expect, it } from "vitest";
import { shortenHomePath } from "../../lib/shortenHomePath";
import { statusDotClass } from "./items";
import { projectIcon } from "./projectIcon";

describe("projectIcon", () => {
  it.each([
    [["node", "nextjs"], "▲"],
    [["vite", "nextjs"], "▲"],
    [["node", "vite"], "⚡"],
    [["tauri"], "🦀"],
    [["python", "rust"], "🦀"],
    [["go", "python"], "🐍"],
    [["node", "go"], "🔷"],
    [["node", "remote"], "🟢"],
    [["project"], "📁"],
    [["nodejs", "next"], "📁"],
    [[], "📁"],
  ])("%j gives %s", (tags, icon) => {
    expect(projectIcon(tags)).toBe(icon);
  });
});

describe("shortenHomePath", () => {
  it.each([
    ["/Users/ann/code/app", "~/code/app"],
    ["/Users/ann", "~"],
    ["/Users/bob/x", "~/x"],
    ["/Users/", "/Users/"],
    ["/Users//x", "/Users//x"],
    ["/opt/code", "/opt/code"],
    ["/home/ann/code", "~/code"],
    ["/home/ann", "~"],
    ["/home/", "/home/"],
    ["/homestead/ann", "/homestead/ann"],
    ["/srv/home/ann", "/srv/home/ann"],
    ["Users/ann", "Users/ann"],
  ])("%s gives %s", (path, shown) => {
    expect(shortenHomePath(path)).toBe(shown);
  });
});

describe("statusDotClass", () => {
  it.each([
    [[], "cache-dot-cached"],
    [[undefined], "cache-dot-cached"],
    [["offline"], "cache-dot-cached"],
    [["checking"], "cache-dot-checking"],
    [["online"], "cache-dot-live"],
    [["offline", "checking"], "cache-dot-checking"],
    [["checking", "online", "offline"], "cache-dot-live"],
  ] as const)("%j gives %s", (statuses, dot) => {
    expect(statusDotClass(statuses)).toBe(dot);
  });
});
