#pragma once
// The desktop window shell on wxWidgets and the system web view.
#include <functional>
#include <memory>

#include "shell/core/app.hpp"

namespace shell::wx {

// Builds the application (services through `register_services`), runs the event loop, creates
// the configured windows when the loop is ready and then calls `setup` once. When the loop ends
// the process ends with its exit code, without waiting for work still in flight. When another
// copy already runs, it is asked to show its window and this returns 0 at once. Every start-up
// failure ends the process with status 101 and a message on stderr.
int run_desktop(std::shared_ptr<const Context> context, const std::function<void(App&)>& register_services,
                const SetupHook& setup);

}  // namespace shell::wx
