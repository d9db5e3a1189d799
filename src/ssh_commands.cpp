// Server profiles, keys, connection test, browsing and remote discovery.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "shell/core/paths.hpp"
#include "shell/core/utf8.hpp"
#include "src/commands.hpp"
#include "src/discovery.hpp"
#include "src/preferences.hpp"
#include "shell/core/time_format.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/discovery.hpp"
#include "tolvanmere_ssh/key_manager.hpp"
#include "tolvanmere_ssh/sftp.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace larkspin {
namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;

// Command handlers for saved server profiles, key files, connection tests, remote folder browsing
// and project discovery. Profile edits go through update_preferences and reply with the whole
// saved list through servers_reply, while plain reads use get_preferences. Every handler that
// opens an SSH connection runs it as a job on the runtime's blocking pool and waits for it with
// get(), so the calling thread is held until the remote work ends. Discovery connects while no
// preferences lock is held, then records its result in one locked update that writes a cache entry
// only if the server is still saved.
std::string path_text(const fs::path& path) { return shell::utf8::lossy(path.native()); }

nlohmann::ordered_json servers_reply(const std::vector<ts::SshServerProfile>& servers) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& s : servers) list.push_back(ts::to_reply_json(s));
  return list;
}

// A failed read or update becomes the failure reply; otherwise the reply is the list as it stands
// after the change.
Reply servers_reply(const shell::Result<Preferences>& prefs) {
  if (!prefs) return shell::fail(prefs.error());
  return servers_reply(prefs->remote_servers);
}

// A copy of the first saved profile with the id, or "Server not found".
shell::Result<ts::SshServerProfile> saved_profile(shell::App& app, const std::string& id) {
  auto prefs = get_preferences(app);
  if (!prefs) return shell::fail(prefs.error());
  auto it = std::ranges::find(prefs->remote_servers, id, &ts::SshServerProfile::id);
  if (it == prefs->remote_servers.end()) return shell::fail("Server not found");
  return it->clone();
}

// The page's direct connection arguments: host, port, username, keyPath, in that order.
struct DirectConnection {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string key_path;
};

// Fields are read in the listed order, and the first missing or malformed one fails the call with
// its own error text, so later fields are not read.
shell::Result<DirectConnection> direct_connection(const Args& args) {
  auto host = args.text("host");
  if (!host) return shell::fail(host.error());
  auto port = args.u16("port");
  if (!port) return shell::fail(port.error());
  auto username = args.text("username");
  if (!username) return shell::fail(username.error());
  auto key_path = args.text("keyPath");
  if (!key_path) return shell::fail(key_path.error());
  return DirectConnection{std::move(*host), *port, std::move(*username), std::move(*key_path)};
}

// Connects, lists the folder and releases the connection, on the blocking pool.
Reply browse(shell::App& app, std::string host, std::uint16_t port, std::string username, std::filesystem::path key,
             std::string folder) {
  // The job captures the arguments by reference; they stay valid because get() waits here until
  // the job has finished.
  auto listed = app.runtime()
                    .spawn_blocking([&]() -> ts::SshResult<std::vector<ts::DirectoryEntry>> {
                      auto session = ts::connect_with_key(host, port, username, key);
                      // A connect failure becomes the job's error, so browse_directory is only
                      // reached with an open session.
                      if (!session) return std::unexpected(session.error());
                      return ts::browse_directory(*session, folder);
                    })
                    .get();
  if (!listed) return shell::fail(listed.error().to_string());
  return ReplyText{ts::listing_reply_text(*listed)};
}

}  // namespace

Reply cmd_add_ssh_server(shell::App& app, const Args& args) {
  auto server = args.read("server", ts::read_server_profile);
  if (!server) return shell::fail(server.error());
  // a known id is replaced and moves to the end; its cache entry stays until the next discovery
  return servers_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    // Every profile with this id is removed, so duplicates collapse into one. For example, adding
    // b to [a, b, c] gives [a, c, b].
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
    // An unknown id fails inside the update, and servers_reply then returns that failure instead
    // of the list.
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
    // The cached discovery for the id goes too, so a removed server keeps no cache entry.
    p.remote_project_cache.erase(*id);
    return {};
  }));
}

Reply cmd_get_ssh_servers(shell::App& app, const Args&) { return servers_reply(get_preferences(app)); }

Reply cmd_get_cached_remote_projects(shell::App& app, const Args&) {
  auto prefs = get_preferences(app);
  if (!prefs) return shell::fail(prefs.error());
  // With no cached servers, the reply is an empty object rather than a failure.
  auto cache = nlohmann::ordered_json::object();
  for (const auto& [id, entry] : prefs->remote_project_cache) cache[id] = to_reply_json(entry);
  return cache;
}

Reply cmd_generate_ssh_key(shell::App&, const Args& args) {
  auto server_name = args.text("serverName");
  if (!server_name) return shell::fail(server_name.error());
  auto dir = get_data_dir();
  if (!dir) return shell::fail(dir.error());
  auto files = ts::generate_ed25519_key(ts::key_folder(*dir), *server_name);
  if (!files) return shell::fail(files.error().to_string());
  // Only the key id and the public key text go into the reply; the private key's path is left out.
  return ts::to_reply_json(ts::GeneratedSshKey{files->key_id, files->public_key});
}

Reply cmd_get_ssh_public_key(shell::App&, const Args& args) {
  auto key_id = args.text("keyId");
  if (!key_id) return shell::fail(key_id.error());
  auto dir = get_data_dir();
  if (!dir) return shell::fail(dir.error());
  auto text = ts::get_public_key(ts::key_folder(*dir), *key_id);
  if (!text) return shell::fail(text.error().to_string());
  return nlohmann::ordered_json(*text);
}

Reply cmd_resolve_ssh_key_path(shell::App&, const Args& args) {
  auto key_id = args.text("keyId");
  if (!key_id) return shell::fail(key_id.error());
  auto dir = get_data_dir();
  if (!dir) return shell::fail(dir.error());
  // The path is built before the id is checked so that the failure text can name it.
  const fs::path path = ts::key_folder(*dir) / *key_id;
  struct stat st {};
  // Because of the short-circuit, stat is only called for a plain key id; any other id fails
  // without touching the file system.
  if (!ts::is_plain_key_id(*key_id) || ::stat(path.c_str(), &st) != 0)
    return shell::fail("Key not found: " + path_text(path));
  return nlohmann::ordered_json(path_text(path));
}

Reply cmd_list_system_ssh_keys_cmd(shell::App&, const Args&) {
  auto keys = ts::list_system_ssh_keys();
  if (!keys) return shell::fail(keys.error().to_string());
  auto reply = nlohmann::ordered_json::array();
  for (const auto& key : *keys)
    if (shell::utf8::is_valid(key.native())) reply.push_back(key.native());
  return reply;
}

Reply cmd_test_ssh_connection(shell::App& app, const Args& args) {
  auto to = direct_connection(args);
  if (!to) return shell::fail(to.error());
  // test_connection hands back a report rather than a Result, so once the arguments are read this
  // command always answers with that report, failed connections included.
  const auto report =
      app.runtime()
          .spawn_blocking([&] { return ts::test_connection(to->host, to->port, to->username, to->key_path); })
          .get();
  return ts::to_reply_json(report);
}

Reply cmd_browse_remote_directory(shell::App& app, const Args& args) {
  auto id = args.text("serverId");
  if (!id) return shell::fail(id.error());
  auto folder = args.text("remotePath");
  if (!folder) return shell::fail(folder.error());
  auto profile = saved_profile(app, *id);
  if (!profile) return shell::fail(profile.error());
  auto key = ts::resolve_key_path(profile->auth_method, get_data_dir());
  if (!key) return shell::fail(key.error());
  return browse(app, profile->host, profile->port, profile->username, *key, *folder);
}

Reply cmd_browse_remote_directory_direct(shell::App& app, const Args& args) {
  auto to = direct_connection(args);
  if (!to) return shell::fail(to.error());
  auto folder = args.text("remotePath");
  if (!folder) return shell::fail(folder.error());
  // Unlike the saved-profile variant, the key path is used exactly as the page sent it, with no
  // resolution against the data directory.
  return browse(app, to->host, to->port, to->username, to->key_path, *folder);
}

Reply cmd_discover_remote_projects_cmd(shell::App& app, const Args& args) {
  auto id = args.text("serverId");
  if (!id) return shell::fail(id.error());
  auto profile = saved_profile(app, *id);
  if (!profile) return shell::fail(profile.error());
  auto key = ts::resolve_key_path(profile->auth_method, get_data_dir());
  if (!key) return shell::fail(key.error());

  // the remote work holds no lock; the connection ends with the job, on every path
  auto found = app.runtime()
                   .spawn_blocking([&]() -> ts::SshResult<std::vector<ts::RemoteProject>> {
                     // The job uses the profile copy taken before the connection, so later edits
                     // to the saved profile do not reach this run.
                     auto session = ts::connect_with_key(profile->host, profile->port, profile->username, *key);
                     if (!session) return std::unexpected(session.error());
                     // Remote discovery stops at DISCOVERY_MAX_DEPTH levels below each scan path.
                     return ts::discover_remote_projects(*session, *profile, ts::DISCOVERY_MAX_DEPTH);
                   })
                   .get();
  if (!found) return shell::fail(found.error().to_string());

  // One locked read-modify-write. A server removed while its discovery ran gets no cache entry,
  // which nothing would ever remove.
  bool read = false;
  auto written = update_preferences(
      app,
      [&](Preferences& p) -> shell::Result<void> {
        // The flag is set only when the callback runs, which is after the record has been read. If
        // update_preferences fails while read is still false, the read itself failed; if it fails
        // after the flag is set, the error came from the save.
        read = true;
        auto it = std::ranges::find(p.remote_servers, *id, &ts::SshServerProfile::id);
        // Returns success and leaves the record unchanged.
        if (it == p.remote_servers.end()) return {};
        it->last_connected_at = shell::now_rfc3339();
        p.remote_project_cache[*id] =
            ServerProjectCache{profile->id, profile->name, *found, shell::now_rfc3339(), compute_scan_paths_hash(profile->remote_scan_paths)};
        return {};
      },
      SaveWhen::Changed);
  // a failed read fails the call; a failed save is dropped
  if (!written && !read) return shell::fail(written.error());

  auto reply = nlohmann::ordered_json::array();
  // The reply lists the discovered projects in discovery order, whether or not the save succeeded.
  for (const auto& project : *found) reply.push_back(ts::to_reply_json(project));
  return reply;
}

}  // namespace larkspin
