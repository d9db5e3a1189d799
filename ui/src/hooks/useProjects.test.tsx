import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { preferences, project, remoteProject, server } from "../testing/fixtures";
import { type Args, deferred, mockInvoke } from "../testing/mockInvoke";
import type { Preferences, RemoteProject, ServerProjectCache } from "../types/records";
import { useProjects } from "./useProjects";

function cacheOf(...lists: [string, RemoteProject[]][]): Record<string, ServerProjectCache> {
  return Object.fromEntries(
    lists.map(([id, projects]) => [
      id,
      { server_id: id, server_name: `server ${id}`, projects, cached_at: "t", scan_paths_hash: "" },
    ]),
  );
}

const names = (list: { name: string }[]) => list.map((p) => p.name);
const settle = () => act(async () => {});

describe("useProjects: local refresh", () => {
  it("scans the stored directories at the stored depth and sorts by name", async () => {
    const bridge = mockInvoke((cmd) => {
      if (cmd === "get_preferences") return preferences({ project_directories: ["/Users/ann/code"], scan_depth: 2 });
      if (cmd === "discover_projects") return [project("b", "/b"), project("a", "/a2"), project("C", "/c"), project("a", "/a1")];
      throw `unexpected ${cmd}`;
    });
    const { result } = renderHook(() => useProjects());
    expect(result.current.loading).toBe(true);
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(bridge.argsOf("discover_projects")).toEqual([{ directories: ["/Users/ann/code"], scanDepth: 2 }]);
    expect(result.current.projects.map((p) => p.path)).toEqual(["/a2", "/a1", "/b", "/c"]);
    expect(bridge.names()).not.toContain("get_cached_remote_projects");
    expect(result.current.serverStatuses).toEqual({});
  });

  it.each<[string, () => unknown]>([
    ["a failed read", () => Promise.reject("Failed to read preferences")],
    ["a depth of 0 and no directories", () => preferences({ scan_depth: 0 })],
  ])("falls back to no directories and depth 4 after %s", async (_label, prefs) => {
    const bridge = mockInvoke((cmd) => (cmd === "get_preferences" ? prefs() : []));
    const { result } = renderHook(() => useProjects());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(bridge.argsOf("discover_projects")).toEqual([{ directories: [], scanDepth: 4 }]);
  });

  it("keeps both lists when discovery fails, skips the remote step and ends loading", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    let failDiscovery = false;
    const bridge = mockInvoke((cmd) => {
      if (cmd === "get_preferences") return preferences({ remote_servers: [server("s1")] });
      if (cmd === "discover_projects") {
        if (failDiscovery) throw "Failed to discover projects";
        return [project("a", "/a")];
      }
      if (cmd === "get_cached_remote_projects") return cacheOf(["s1", [remoteProject("s1", "r", "/r")]]);
      if (cmd === "discover_remote_projects_cmd") return [remoteProject("s1", "r", "/r")];
      throw `unexpected ${cmd}`;
    });
    const { result } = renderHook(() => useProjects());
    await waitFor(() => expect(result.current.loading).toBe(false));
    await settle();
    failDiscovery = true;
    const remoteCalls = bridge.argsOf("discover_remote_projects_cmd").length;
    await act(() => result.current.refresh());
    expect(result.current.loading).toBe(false);
    expect(names(result.current.projects)).toEqual(["a"]);
    expect(names(result.current.remoteProjects)).toEqual(["r"]);
    expect(bridge.argsOf("discover_remote_projects_cmd")).toHaveLength(remoteCalls);
  });
});

describe("useProjects: remote step and merge", () => {
  // s1 answers with a fresh list, s2 fails, s3 answers with none; each has a cached list.
  function threeServers(cacheReads: (() => unknown)[]) {
    const replies = { s1: deferred<RemoteProject[]>(), s2: deferred<RemoteProject[]>(), s3: deferred<RemoteProject[]>() };
    let cacheRead = 0;
    const bridge = mockInvoke((cmd, args: Args) => {
      switch (cmd) {
        case "get_preferences":
          return preferences({ project_directories: ["/p"], remote_servers: [server("s1"), server("s2"), server("s3")] });
        case "discover_projects":
          return [project("local", "/p/local")];
        case "get_cached_remote_projects":
          return cacheReads[Math.min(cacheRead++, cacheReads.length - 1)]();
        case "discover_remote_projects_cmd":
          return replies[args.serverId as keyof typeof replies].promise;
        default:
          throw `unexpected ${cmd}`;
      }
    });
    return { bridge, replies };
  }

  const cachedAtStart = cacheOf(
    ["s1", [remoteProject("s1", "old-api", "/old-api")]],
    ["s2", [remoteProject("s2", "blog", "/blog")]],
    ["s3", [remoteProject("s3", "admin", "/admin")]],
    ["gone", [remoteProject("gone", "orphan", "/orphan")]],
  );
  const liveS1 = [remoteProject("s1", "web", "/web"), remoteProject("s1", "api", "/api")];
  // what the cache holds once s1 and s3 have written their discoveries
  const cachedAfter = cacheOf(
    ["s1", liveS1],
    ["s2", [remoteProject("s2", "blog", "/blog")]],
    ["s3", []],
  );

  it("shows cached lists first, then online, offline and empty servers merged", async () => {
    const s1Written = { ...cachedAtStart, s1: cachedAfter.s1 };
    const { bridge, replies } = threeServers([() => cachedAtStart, () => s1Written, () => cachedAfter]);
    const { result } = renderHook(() => useProjects());
    await settle();

    expect(result.current.loading).toBe(true);
    expect(names(result.current.remoteProjects)).toEqual(["admin", "blog", "old-api"]);
    expect(result.current.serverStatuses).toEqual({ s1: "checking", s2: "checking", s3: "checking" });
    expect(bridge.argsOf("discover_remote_projects_cmd")).toEqual([{ serverId: "s1" }, { serverId: "s2" }, { serverId: "s3" }]);

    await act(async () => replies.s1.resolve(liveS1));
    expect(result.current.serverStatuses).toEqual({ s1: "online", s2: "checking", s3: "checking" });
    expect(names(result.current.remoteProjects)).toEqual(["admin", "api", "blog", "web"]);

    await act(async () => replies.s2.reject("Connection failed: refused"));
    expect(result.current.serverStatuses.s2).toBe("offline");
    expect(result.current.loading).toBe(true);

    await act(async () => replies.s3.resolve([]));
    expect(result.current.loading).toBe(false);
    expect(result.current.serverStatuses).toEqual({ s1: "online", s2: "offline", s3: "online" });
    expect(names(result.current.remoteProjects)).toEqual(["api", "blog", "web"]);
  });

  it("shows only the live lists received when the merge cannot read the cache", async () => {
    const { replies } = threeServers([() => cachedAtStart, () => Promise.reject("Failed to read preferences")]);
    const { result } = renderHook(() => useProjects());
    await settle();
    await act(async () => replies.s3.resolve([remoteProject("s3", "zeta", "/zeta")]));
    await act(async () => replies.s1.resolve(liveS1));
    await act(async () => replies.s2.reject("Timeout after 15000ms"));
    expect(names(result.current.remoteProjects)).toEqual(["api", "web", "zeta"]);
  });

  it("keeps the previous list when the first cache read fails, less servers no longer listed", async () => {
    let servers = [server("s1"), server("s2")];
    let cacheFails = false;
    mockInvoke((cmd, args) => {
      if (cmd === "get_preferences") return preferences({ remote_servers: servers });
      if (cmd === "discover_projects") return [];
      if (cmd === "get_cached_remote_projects") {
        if (cacheFails) throw "Failed to read preferences";
        return cacheOf(["s1", [remoteProject("s1", "one", "/one")]], ["s2", [remoteProject("s2", "two", "/two")]]);
      }
      if (cmd === "discover_remote_projects_cmd") throw `Connection failed: ${args.serverId}`;
      throw `unexpected ${cmd}`;
    });
    const { result } = renderHook(() => useProjects());
    await waitFor(() => expect(result.current.loading).toBe(false));
    expect(names(result.current.remoteProjects)).toEqual(["one", "two"]);
    expect(result.current.serverStatuses).toEqual({ s1: "offline", s2: "offline" });

    servers = [server("s2")];
    cacheFails = true;
    await act(() => result.current.refresh());
    expect(names(result.current.remoteProjects)).toEqual(["two"]);
    expect(result.current.serverStatuses).toEqual({ s2: "offline" });
  });

  it("keeps two servers' equal names in their stored order once they answered", async () => {
    mockInvoke((cmd, args) => {
      if (cmd === "get_preferences") return preferences({ remote_servers: [server("b"), server("a")] });
      if (cmd === "discover_projects") return [];
      if (cmd === "get_cached_remote_projects") return {};
      if (cmd === "discover_remote_projects_cmd") return [remoteProject(args.serverId as string, "app", `/${args.serverId}`)];
      throw `unexpected ${cmd}`;
    });
    const { result } = renderHook(() => useProjects());
    await waitFor(() => expect(result.current.remoteProjects).toHaveLength(2));
    await settle();
    expect(result.current.remoteProjects.map((p) => p.server_id)).toEqual(["b", "a"]);
  });

  it("empties remote rows and statuses when the last server is removed", async () => {
    let prefs: Preferences = preferences({ remote_servers: [server("s1")] });
    mockInvoke((cmd) => {
      if (cmd === "get_preferences") return prefs;
      if (cmd === "discover_projects") return [];
      if (cmd === "get_cached_remote_projects") return cacheOf(["s1", [remoteProject("s1", "r", "/r")]]);
      if (cmd === "discover_remote_projects_cmd") return [remoteProject("s1", "r", "/r")];
      throw `unexpected ${cmd}`;
    });
    const { result } = renderHook(() => useProjects());
    await waitFor(() => expect(result.current.serverStatuses).toEqual({ s1: "online" }));
    await settle();
    expect(names(result.current.remoteProjects)).toEqual(["r"]);
    prefs = preferences();
    await act(() => result.current.refresh());
    expect(result.current.remoteProjects).toEqual([]);
    expect(result.current.serverStatuses).toEqual({});
  });
});
