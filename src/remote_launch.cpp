// launch_claude_remote: a terminal window running ssh to the server, cd and claude there.
#include <algorithm>
#include <exception>

#include "shell/core/utf8.hpp"
#include "src/commands.hpp"
#include "src/launch.hpp"
#include "src/preferences.hpp"
#include "tolvanmere_ssh/key_manager.hpp"

namespace larkspin {

Reply cmd_launch_claude_remote(shell::App& app, const Args& args) {
  // All three arguments are required text, and the first one missing ends the command with its
  // error.
  auto id = args.text("serverId");
  if (!id) return shell::fail(id.error());
  auto folder = args.text("remotePath");
  if (!folder) return shell::fail(folder.error());
  auto mode = args.text("mode");
  if (!mode) return shell::fail(mode.error());

  auto prefs = get_preferences(app);
  if (!prefs) return shell::fail(prefs.error());
  // Finds the profile by its id member in the stored list; the first match wins.
  auto it = std::ranges::find(prefs->remote_servers, *id, &tolvanmere_ssh::SshServerProfile::id);
  if (it == prefs->remote_servers.end()) return shell::fail("Server not found");
  // later changes of the record do not reach a launch under way
  const tolvanmere_ssh::SshServerProfile profile = it->clone();

  // If no key path can be resolved, the launch ends with the resolver's text.
  auto key = tolvanmere_ssh::resolve_key_path(profile.auth_method, get_data_dir());
  if (!key) return shell::fail(key.error());
  // The path goes into a text command line, so a path that is not valid UTF-8 is refused.
  if (!shell::utf8::is_valid(key->native())) return shell::fail("Invalid key path");
  auto line = remote_command(key->native(), profile.port, profile.username, profile.host, *folder, *mode);
  if (!line) return shell::fail(line.error());

  // The ssh line is the script's only argument, and this call waits until the terminal opens or
  // fails.
  auto opened = open_terminal_session_blocking(app, std::string(REMOTE_LAUNCH_SCRIPT), {std::move(*line)});
  if (!opened) return shell::fail(opened.error());
  return nlohmann::ordered_json("Claude launched remotely on " + profile.name);
}

}  // namespace larkspin
