#pragma once
#include "shell/core/app.hpp"

namespace larkspin {

// The setup hook: updater service, process service, menu bar, menu handler, in that order.
shell::Result<void> setup_app(shell::App& app);

// Registers the platform services of start-up (URL opener, shell open, store, dialogs) and the
// command handler on an application.
void register_startup_services(shell::App& app);

// Builds the context on its own 8 MiB thread, then the app, and runs the event loop.
[[noreturn]] void run();

}  // namespace larkspin
