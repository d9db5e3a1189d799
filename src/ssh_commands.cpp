// Server profiles, keys, connection test, browsing and remote discovery.
#include <sys/stat.h>

#include "shell/core/paths.hpp"
#include "src/commands.hpp"
#include "src/preferences.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/key_manager.hpp"
#include "shell/core/utf8.hpp"

namespace larkspin {

Reply cmd_add_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_update_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_remove_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_ssh_servers(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_cached_remote_projects(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory_direct(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_discover_remote_projects_cmd(shell::App&, const Args& args) { return not_available_yet(args); }

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;

std::string path_text(const fs::path& path) { return shell::utf8::lossy(path.native()); }

}  // namespace

Reply cmd_generate_ssh_key(shell::App&, const Args& args) {
  auto server_name = args.text("serverName");
  if (!server_name) return shell::fail(server_name.error());
  auto dir = get_data_dir();
  if (!dir) return shell::fail(dir.error());
  auto files = ts::generate_ed25519_key(ts::key_folder(*dir), *server_name);
  if (!files) return shell::fail(files.error().to_string());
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
  const fs::path path = ts::key_folder(*dir) / *key_id;
  struct stat st {};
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
  auto host = args.text("host");
  if (!host) return shell::fail(host.error());
  auto port = args.u16("port");
  if (!port) return shell::fail(port.error());
  auto username = args.text("username");
  if (!username) return shell::fail(username.error());
  auto key_path = args.text("keyPath");
  if (!key_path) return shell::fail(key_path.error());
  const auto report = app.runtime()
                          .spawn_blocking([&] { return ts::test_connection(*host, *port, *username, *key_path); })
                          .get();
  return ts::to_reply_json(report);
}

}  // namespace larkspin
