// The records the page reads from the native side, in their reply forms.

export interface Project {
  id: string;
  name: string;
  path: string;
  lastOpened: string;
  tags: string[];
}

export type SshAuthMethod =
  | { type: "app_key"; key_id: string }
  | { type: "system_key"; key_path: string }
  | { type: "password" };

export type SshProvider = "generic" | "hostinger" | "aws" | "digitalocean" | { custom: string };

export interface SshServerProfile {
  id: string;
  name: string;
  host: string;
  port: number;
  username: string;
  auth_method: SshAuthMethod;
  provider: SshProvider;
  remote_scan_paths: string[];
  created_at: string;
  last_connected_at?: string | null;
}

export interface RemoteProject {
  name: string;
  remote_path: string;
  server_id: string;
  server_name: string;
  tags: string[];
  has_claude_md: boolean;
  discovered_at: string;
}

export interface ServerProjectCache {
  server_id: string;
  server_name: string;
  projects: RemoteProject[];
  cached_at: string;
  scan_paths_hash: string;
}

export interface Preferences {
  project_directories: string[];
  scan_depth: number;
  show_hidden: boolean;
  remote_servers?: SshServerProfile[];
  remote_project_cache?: Record<string, ServerProjectCache>;
}

export interface DirectoryEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size_bytes?: number | null;
}

export interface ConnectionTestResult {
  success: boolean;
  latency_ms: number;
  server_os?: string | null;
  claude_available: boolean;
  error?: string | null;
}

export interface GeneratedSshKey {
  key_id: string;
  public_key: string;
}

export type LaunchMode = "start" | "resume" | "resume_chrome";

export type ServerStatus = "checking" | "online" | "offline";
export type ServerStatuses = Record<string, ServerStatus>;

// One row of the project list, local or remote.
export interface ProjectListItem {
  id: string;
  name: string;
  path: string;
  tags: string[];
  isRemote: boolean;
  serverId?: string;
  serverName?: string;
}
