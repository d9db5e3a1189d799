#pragma once
// The handlers of the 23 commands: each reads its arguments (in table order) and runs its
// operation. Task commands are called on a runtime task thread, main commands on the main thread.
#include "shell/core/app.hpp"
#include "src/command_args.hpp"

namespace larkspin {

// folders and Finder
Reply cmd_pick_folder(shell::App& app, const Args& args);
Reply cmd_open_in_finder(shell::App& app, const Args& args);
// preferences
Reply cmd_get_preferences(shell::App& app, const Args& args);
Reply cmd_set_preferences(shell::App& app, const Args& args);
Reply cmd_set_scan_depth(shell::App& app, const Args& args);
Reply cmd_add_project_directory(shell::App& app, const Args& args);
Reply cmd_remove_project_directory(shell::App& app, const Args& args);
// local discovery and launch
Reply cmd_discover_projects(shell::App& app, const Args& args);
Reply cmd_launch_claude(shell::App& app, const Args& args);
// remote servers
Reply cmd_launch_claude_remote(shell::App& app, const Args& args);
Reply cmd_add_ssh_server(shell::App& app, const Args& args);
Reply cmd_update_ssh_server(shell::App& app, const Args& args);
Reply cmd_remove_ssh_server(shell::App& app, const Args& args);
Reply cmd_get_ssh_servers(shell::App& app, const Args& args);
Reply cmd_get_cached_remote_projects(shell::App& app, const Args& args);
Reply cmd_generate_ssh_key(shell::App& app, const Args& args);
Reply cmd_get_ssh_public_key(shell::App& app, const Args& args);
Reply cmd_resolve_ssh_key_path(shell::App& app, const Args& args);
Reply cmd_list_system_ssh_keys_cmd(shell::App& app, const Args& args);
Reply cmd_test_ssh_connection(shell::App& app, const Args& args);
Reply cmd_browse_remote_directory(shell::App& app, const Args& args);
Reply cmd_browse_remote_directory_direct(shell::App& app, const Args& args);
Reply cmd_discover_remote_projects_cmd(shell::App& app, const Args& args);

}  // namespace larkspin
