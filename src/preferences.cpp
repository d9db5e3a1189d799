// Preferences record and its commands (not built yet).
#include "src/commands.hpp"

namespace larkspin {

Reply cmd_get_preferences(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_set_preferences(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_set_scan_depth(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_add_project_directory(shell::App&, const Args& args) { return not_available_yet(args); }
Reply cmd_remove_project_directory(shell::App&, const Args& args) { return not_available_yet(args); }

}  // namespace larkspin
