// Fixtures for the browser runs.
export function project(name, path, tags) {
  return { id: path, name, path, lastOpened: "2025-05-01T09:30:00+00:00", tags };
}

export function remoteProject(serverId, serverName, name, path, tags) {
  return {
    name,
    remote_path: path,
    server_id: serverId,
    server_name: serverName,
    tags,
    has_claude_md: true,
    discovered_at: "2025-05-01T09:30:00+00:00",
  };
}

export function serverProfile(id, name, username, host, port) {
  return {
    id,
    name,
    host,
    port,
    username,
    auth_method: { type: "app_key", key_id: `tolvanmere-${id}` },
    provider: "generic",
    remote_scan_paths: ["/home"],
    created_at: "2025-05-01T09:30:00.000Z",
    last_connected_at: null,
  };
}

export function preferences(overrides = {}) {
  return {
    project_directories: [],
    scan_depth: 4,
    show_hidden: false,
    remote_servers: [],
    remote_project_cache: {},
    ...overrides,
  };
}

export function dir(path) {
  return { name: path.split("/").pop(), path, is_dir: true, size_bytes: null };
}
