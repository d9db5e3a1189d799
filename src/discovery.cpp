// Local project discovery (not built yet).
#include "src/commands.hpp"

namespace larkspin {

Reply cmd_discover_projects(shell::App&, const Args& args) { return not_available_yet(args); }

}  // namespace larkspin
