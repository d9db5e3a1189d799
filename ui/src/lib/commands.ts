// One wrapper per native command the page uses. They pass the promise through untouched:
// a rejection carries the command's own text, and each screen decides what to do with it.
import { invoke } from "../shell";
import type {
  ConnectionTestResult,
  DirectoryEntry,
  GeneratedSshKey,
  LaunchMode,
  Preferences,
  Project,
  RemoteProject,
  ServerProjectCache,
  SshServerProfile,
} from "../types/records";

export const discoverProjects = (directories: string[], scanDepth: number) =>
  invoke<Project[]>("discover_projects", { directories, scanDepth });

export const launchClaude = (projectPath: string, mode: LaunchMode) =>
  invoke<unknown>("launch_claude", { projectPath, mode });

export const openInFinder = (projectPath: string) => invoke<unknown>("open_in_finder", { projectPath });

export const getPreferences = () => invoke<Preferences>("get_preferences", {});

export const addProjectDirectory = (directory: string) =>
  invoke<Preferences>("add_project_directory", { directory });

export const removeProjectDirectory = (directory: string) =>
  invoke<Preferences>("remove_project_directory", { directory });

export const setScanDepth = (depth: number) => invoke<Preferences>("set_scan_depth", { depth });

export const pickFolder = () => invoke<string | null>("pick_folder", {});

export const addSshServer = (server: SshServerProfile) =>
  invoke<SshServerProfile[]>("add_ssh_server", { server });

export const removeSshServer = (serverId: string) =>
  invoke<SshServerProfile[]>("remove_ssh_server", { serverId });

export const generateSshKey = (serverName: string) =>
  invoke<GeneratedSshKey>("generate_ssh_key", { serverName });

export const resolveSshKeyPath = (keyId: string) => invoke<string>("resolve_ssh_key_path", { keyId });

export const listSystemSshKeys = () => invoke<string[]>("list_system_ssh_keys_cmd", {});

export const testSshConnection = (host: string, port: number, username: string, keyPath: string) =>
  invoke<ConnectionTestResult>("test_ssh_connection", { host, port, username, keyPath });

export const discoverRemoteProjects = (serverId: string) =>
  invoke<RemoteProject[]>("discover_remote_projects_cmd", { serverId });

export const browseRemoteDirectory = (serverId: string, remotePath: string) =>
  invoke<DirectoryEntry[]>("browse_remote_directory", { serverId, remotePath });

export const browseRemoteDirectoryDirect = (
  host: string,
  port: number,
  username: string,
  keyPath: string,
  remotePath: string,
) => invoke<DirectoryEntry[]>("browse_remote_directory_direct", { host, port, username, keyPath, remotePath });

export const launchClaudeRemote = (serverId: string, remotePath: string, mode: LaunchMode) =>
  invoke<unknown>("launch_claude_remote", { serverId, remotePath, mode });

export const getCachedRemoteProjects = () =>
  invoke<Record<string, ServerProjectCache>>("get_cached_remote_projects", {});
