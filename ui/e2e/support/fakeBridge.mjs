// The fake native side, injected before the page's own scripts. It runs inside the page, so it
// must not close over anything: its only input is the world object handed to addInitScript.
export function installFakeBridge(world) {
  const calls = [];
  const store = { ...(world.store ?? {}) };
  const saved = { ...store };
  let record = structuredClone(world.preferences);
  const delay = (ms) => new Promise((r) => setTimeout(r, ms));
  const copy = (v) => structuredClone(v);
  let release = () => {};
  // command name to the text it is refused with; a test may add to it while the page runs
  const failing = { ...(world.failing ?? {}) };

  const answer = async (cmd, args) => {
    // a refused command leaves the record as it was, as the native side does when a save fails
    if (cmd in failing) throw failing[cmd];
    switch (cmd) {
      case "plugin:store|load":
        return null;
      case "plugin:store|get":
        return args.key in store ? { exists: true, value: store[args.key] } : { exists: false, value: null };
      case "plugin:store|set":
        store[args.key] = args.value;
        return null;
      case "plugin:store|save":
        Object.assign(saved, store);
        return null;
      case "get_preferences":
        return copy(record);
      case "discover_projects":
        await delay(world.discoverDelayMs ?? 0);
        return copy(world.projects);
      case "get_cached_remote_projects":
        return copy(world.cache ?? {});
      case "discover_remote_projects_cmd":
        await delay(world.remoteDelayMs ?? 0);
        if (world.failingServers?.includes(args.serverId)) throw "Connection failed: timed out";
        if (world.cache?.[args.serverId]) return copy(world.cache[args.serverId].projects);
        {
          // a server added in this run: its projects are in the world by the server's name
          const added = (record.remote_servers ?? []).find((s) => s.id === args.serverId);
          return (world.projectsByServerName?.[added?.name] ?? []).map((p) => ({ ...p, server_id: args.serverId }));
        }
      case "launch_claude":
      case "launch_claude_remote":
      case "open_in_finder":
        return null;
      case "pick_folder":
        return world.pickedFolder ?? null;
      case "add_project_directory":
        if (!record.project_directories.includes(args.directory))
          record.project_directories = [...record.project_directories, args.directory];
        return copy(record);
      case "remove_project_directory":
        record.project_directories = record.project_directories.filter((d) => d !== args.directory);
        return copy(record);
      case "set_scan_depth":
        record.scan_depth = args.depth;
        return copy(record);
      case "plugin:updater|check": {
        const reply = (world.updateChecks ?? []).shift() ?? null;
        if (reply === "fail") throw "The update server could not be reached";
        return reply;
      }
      case "plugin:updater|download_and_install":
        // "hold" pauses the download until the test calls window.__fake__.release()
        for (const event of world.downloadEvents ?? []) {
          if (event === "hold") await new Promise((r) => (release = r));
          else window.__LARKSPIN_UPDATER_PROGRESS__?.(args.onEvent, event);
        }
        return null;
      case "plugin:process|restart":
        return null;
      case "remove_ssh_server":
        record.remote_servers = record.remote_servers.filter((s) => s.id !== args.serverId);
        return copy(record.remote_servers);
      // the wizard's commands: a key folder under ann's home and a remote tree from the world
      case "list_system_ssh_keys_cmd":
        return copy(world.systemKeys ?? []);
      case "generate_ssh_key": {
        const slug = args.serverName.replace(/[^A-Za-z0-9]/g, "-").toLowerCase().replace(/^-+|-+$/g, "");
        return { key_id: `tolvanmere-${slug}`, public_key: `ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFakeKeyForThePage TolvanMere: ${args.serverName}` };
      }
      case "resolve_ssh_key_path":
        return `/Users/ann/Library/Application Support/ai.tolvanmere.larkspin/ssh-keys/${args.keyId}`;
      case "test_ssh_connection":
        await delay(world.testDelayMs ?? 0);
        return copy(world.testResult ?? { success: true, latency_ms: 38, server_os: "Linux", claude_available: true, error: null });
      case "browse_remote_directory_direct":
        await delay(world.browseDelayMs ?? 0);
        if (!(args.remotePath in (world.remoteTree ?? {}))) throw "Command failed: Cannot list directory: ";
        return copy(world.remoteTree[args.remotePath]);
      case "add_ssh_server":
        record.remote_servers = [...(record.remote_servers ?? []).filter((s) => s.id !== args.server.id), args.server];
        return copy(record.remote_servers);
      default:
        throw `Command ${cmd} not found`;
    }
  };

  window.__LARKSPIN_IPC__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: structuredClone(args) });
      return answer(cmd, args);
    },
  };
  window.__fake__ = { calls, saved, failing, record: () => record, release: () => release() };
}
