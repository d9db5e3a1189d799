// Server profiles, keys, connection test, browsing and remote discovery.
#include <algorithm>

#include "src/commands.hpp"
#include "src/preferences.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace larkspin {
namespace {

namespace ts = tolvanmere_ssh;

nlohmann::ordered_json servers_reply(const std::vector<ts::SshServerProfile>& servers) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : servers) list.push_back(ts::to_reply_json(s));
  return list;
}

Reply servers_reply(const shell::Result<Preferences>& prefs) {
  if (!prefs) return shell::fail(prefs.error());
  return servers_reply(prefs->remote_servers);
}

}  // namespace

Reply cmd_add_ssh_server(shell::App& app, const Args& args) {
  auto server = args.read("server", ts::read_server_profile);
  if (!server) return shell::fail(server.error());
  // a known id is replaced and moves to the end; its cache entry stays until the next discovery
  return servers_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    std::erase_if(p.remote_servers, [&](const ts::SshServerProfile& s) { return s.id == server->id; });
    p.remote_servers.push_back(*server);
    return {};
  }));
}

Reply cmd_update_ssh_server(shell::App& app, const Args& args) {
  auto server = args.read("server", ts::read_server_profile);
  if (!server) return shell::fail(server.error());
  return servers_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    auto it = std::ranges::find(p.remote_servers, server->id, &ts::SshServerProfile::id);
    if (it == p.remote_servers.end()) return shell::fail("Server not found");
    *it = *server;
    return {};
  }));
}

Reply cmd_remove_ssh_server(shell::App& app, const Args& args) {
  auto id = args.text("serverId");
  if (!id) return shell::fail(id.error());
  // saved even when nothing matched; the key files stay on disk
  return servers_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    std::erase_if(p.remote_servers, [&](const ts::SshServerProfile& s) { return s.id == *id; });
    p.remote_project_cache.erase(*id);
    return {};
  }));
}

Reply cmd_get_ssh_servers(shell::App& app, const Args&) { return servers_reply(get_preferences(app)); }

Reply cmd_get_cached_remote_projects(shell::App& app, const Args&) {
  auto prefs = get_preferences(app);
  if (!prefs) return shell::fail(prefs.error());
  auto cache = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : prefs->remote_project_cache) cache[id] = to_reply_json(entry);
  return cache;
}

Reply cmd_generate_ssh_key(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_ssh_public_key(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_resolve_ssh_key_path(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_list_system_ssh_keys_cmd(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_test_ssh_connection(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory_direct(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_discover_remote_projects_cmd(shell::App&, const Args& args) { return not_available_yet(args); }

}  // namespace larkspin
