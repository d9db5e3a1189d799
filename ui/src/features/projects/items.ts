import type { Project, ProjectListItem, RemoteProject, ServerStatus } from "../../types/records";

export type Filter = "all" | "local" | "remote";

export function localItem(project: Project): ProjectListItem {
  return { id: project.id, name: project.name, path: project.path, tags: project.tags, isRemote: false };
}

// The added "remote" tag lets a search for "remote" find every remote row.
export function remoteItem(project: RemoteProject): ProjectListItem {
  return {
    id: `remote:${project.server_id}:${project.remote_path}`,
    name: project.name,
    path: project.remote_path,
    tags: [...project.tags, "remote"],
    isRemote: true,
    serverId: project.server_id,
    serverName: project.server_name,
  };
}

export function listItems(projects: readonly Project[], remoteProjects: readonly RemoteProject[]): ProjectListItem[] {
  return [...projects.map(localItem), ...remoteProjects.map(remoteItem)];
}

export function filterItems(items: ProjectListItem[], filter: Filter): ProjectListItem[] {
  if (filter === "all") return items;
  const remote = filter === "remote";
  return items.filter((item) => item.isRemote === remote);
}

// One rule serves the filter bar (every server) and a row (its own server).
export function statusDotClass(statuses: readonly (ServerStatus | undefined)[]): string {
  if (statuses.includes("online")) return "cache-dot-live";
  if (statuses.includes("checking")) return "cache-dot-checking";
  return "cache-dot-cached";
}
