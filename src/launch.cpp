// Local launch in Terminal (not built yet).
#include "src/commands.hpp"

namespace larkspin {

Reply cmd_launch_claude(shell::App&, const Args& args) { return not_available_yet(args); }

}  // namespace larkspin
