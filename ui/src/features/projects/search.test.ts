import { describe, expect, it } from "vitest";
import { project, remoteProject } from "../../testing/fixtures";
import { listItems } from "./items";
import { createSearchIndex, searchItems } from "./search";

const items = listItems(
  [
    project("larkspin", "/Users/ann/code/larkspin", ["node", "vite"]),
    project("api-server", "/Users/ann/code/api-server", ["rust"]),
    project("notes", "/Users/ann/notes", ["project"]),
    project("data tools", "/opt/data-tools", ["python", "go"]),
  ],
  [remoteProject("s1", "web", "/srv/web", ["nextjs", "node"])],
);
const index = createSearchIndex(items);
const names = (query: string) => searchItems(index, items, query).map((r) => r.item.name);
const ALL = ["larkspin", "api-server", "notes", "data tools", "web"];

describe("search", () => {
  it.each([
    ["empty query shows every row in list order", "", ALL],
    ["spaces only count as empty", "   ", ALL],
    ["best score first, equal scores in list order", "notes", ["notes", "larkspin", "web"]],
    ["a leading space is searched with the space", " notes", ["notes"]],
    ["one letter matches widely", "t", ["data tools", "notes", "web", "larkspin", "api-server"]],
    ["the same letter after a space only where a word starts with it", " t", ["data tools"]],
    ["case does not matter", "LARK", ["larkspin"]],
    ["the second tag is matched on its own", "python", ["data tools"]],
    ["tags are not joined into one text", "node vite", []],
    ["remote rows are found through their added tag", "remote", ["web"]],
    ["a path matches", "/srv", ["web"]],
    ["nothing close", "xyzzy", []],
  ])("%s (%j)", (_label, query, expected) => {
    expect(names(query)).toEqual(expected);
  });

  it("carries the score of a typed query and none for the full list", () => {
    expect(searchItems(index, items, "notes")[0].score).toBeCloseTo(0, 5);
    expect(searchItems(index, items, " ")[0].score).toBeUndefined();
  });

  it("gives a new list at every search, also for a blank or repeated query", () => {
    expect(searchItems(index, items, "")).not.toBe(searchItems(index, items, ""));
    const first = searchItems(index, items, "notes");
    expect(searchItems(index, items, "notes")).not.toBe(first);
    expect(searchItems(index, items, "notes")).toEqual(first);
  });
});
