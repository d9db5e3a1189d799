// Server profiles, keys, connection test, browsing and remote discovery (not built yet).
#include "src/commands.hpp"

namespace larkspin {

Reply cmd_add_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_update_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_remove_ssh_server(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_ssh_servers(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_cached_remote_projects(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_generate_ssh_key(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_get_ssh_public_key(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_resolve_ssh_key_path(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_list_system_ssh_keys_cmd(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_test_ssh_connection(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_browse_remote_directory_direct(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_discover_remote_projects_cmd(shell::App&, const Args& args) { return not_available_yet(args); }

}  // namespace larkspin
