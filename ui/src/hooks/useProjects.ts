import { useCallback, useEffect, useRef, useState } from "react";
import {
  discoverProjects,
  discoverRemoteProjects,
  getCachedRemoteProjects,
  getPreferences,
} from "../lib/commands";
import { sortByName } from "../lib/sortByName";
import type { Project, RemoteProject, ServerStatuses } from "../types/records";

const DEFAULT_SCAN_DEPTH = 4;

export interface ProjectsState {
  projects: Project[];
  remoteProjects: RemoteProject[];
  loading: boolean;
  serverStatuses: ServerStatuses;
  refresh: () => Promise<void>;
}

export function useProjects(): ProjectsState {
  const [projects, setProjects] = useState<Project[]>([]);
  const [remoteProjects, setRemoteProjects] = useState<RemoteProject[]>([]);
  const [loading, setLoading] = useState(true);
  const [serverStatuses, setServerStatuses] = useState<ServerStatuses>({});
  // Shared by overlapping refreshes; a Map keeps the order in which servers answered.
  const liveResults = useRef(new Map<string, RemoteProject[]>());

  // A server's live list replaces its cached one, even when it is empty.
  const mergeRemoteProjects = useCallback(async (serverIds: string[]) => {
    try {
      const cache = await getCachedRemoteProjects();
      const joined = serverIds.flatMap((id) => liveResults.current.get(id) ?? cache[id]?.projects ?? []);
      setRemoteProjects(sortByName(joined));
    } catch {
      setRemoteProjects(sortByName([...liveResults.current.values()].flat()));
    }
  }, []);

  const refreshRemote = useCallback(
    async (serverIds: string[]) => {
      const listed = new Set(serverIds);
      setRemoteProjects((current) => current.filter((p) => listed.has(p.server_id)));
      if (serverIds.length === 0) {
        setServerStatuses({});
        return;
      }

      // Cached lists first, so the rows are there before any server answers. Entries of servers
      // no longer listed (a discovery that ended after its server was removed) stay out.
      try {
        const cache = await getCachedRemoteProjects();
        const cached = serverIds.flatMap((id) => cache[id]?.projects ?? []);
        if (cached.length > 0) setRemoteProjects(sortByName(cached));
      } catch {
        // the previous list stays until the first merge
      }

      setServerStatuses(Object.fromEntries(serverIds.map((id) => [id, "checking"])));
      liveResults.current = new Map();

      await Promise.all(
        serverIds.map(async (id) => {
          try {
            const found = await discoverRemoteProjects(id);
            liveResults.current.set(id, found);
            setServerStatuses((s) => ({ ...s, [id]: "online" }));
            void mergeRemoteProjects(serverIds);
          } catch {
            // the grey dot says it; the cached projects stay and can still be launched
            setServerStatuses((s) => ({ ...s, [id]: "offline" }));
          }
        }),
      );
    },
    [mergeRemoteProjects],
  );

  const refresh = useCallback(async () => {
    setLoading(true);
    let directories: string[] = [];
    let depth = DEFAULT_SCAN_DEPTH;
    let serverIds: string[] = [];
    try {
      const prefs = await getPreferences();
      if (prefs.project_directories?.length) directories = prefs.project_directories;
      if (prefs.scan_depth) depth = prefs.scan_depth;
      serverIds = (prefs.remote_servers ?? []).map((s) => s.id);
    } catch {
      // go on with the defaults: nothing local is found and the remote rows empty
    }
    try {
      const found = await discoverProjects(directories, depth);
      setProjects(sortByName(found));
      await refreshRemote(serverIds);
    } catch (error) {
      console.error("Failed to discover projects:", error);
    } finally {
      setLoading(false);
    }
  }, [refreshRemote]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return { projects, remoteProjects, loading, serverStatuses, refresh };
}
