import type { Preferences, Project, RemoteProject, SshServerProfile } from "../types/records";

export function project(name: string, path: string, tags: string[] = ["project"]): Project {
  return { id: path, name, path, lastOpened: "2025-01-01T00:00:00+00:00", tags };
}

export function remoteProject(serverId: string, name: string, path: string, tags: string[] = []): RemoteProject {
  return {
    name,
    remote_path: path,
    server_id: serverId,
    server_name: `server ${serverId}`,
    tags,
    has_claude_md: true,
    discovered_at: "2025-01-01T00:00:00+00:00",
  };
}

export function server(id: string, name = `server ${id}`): SshServerProfile {
  return {
    id,
    name,
    host: `${id}.example.net`,
    port: 22,
    username: "root",
    auth_method: { type: "app_key", key_id: `tolvanmere-${id}` },
    provider: "generic",
    remote_scan_paths: ["/home"],
    created_at: "2025-01-01T00:00:00.000Z",
    last_connected_at: null,
  };
}

export function preferences(overrides: Partial<Preferences> = {}): Preferences {
  return {
    project_directories: [],
    scan_depth: 4,
    show_hidden: false,
    remote_servers: [],
    remote_project_cache: {},
    ...overrides,
  };
}
