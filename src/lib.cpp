/*
 * Wires the application's services and handlers together. register_startup_services adds the
 * platform services and routes page invocations to command_dispatcher. setup_app then adds the
 * updater and process services and installs the menu bar and its handler, stopping at the first
 * failure.
 */
#include "src/lib.hpp"

#include "shell/core/updater.hpp"
#include "src/command_dispatcher.hpp"
#include "src/menu.hpp"

namespace larkspin {

void register_startup_services(shell::App& app) {
  shell::register_opener_service(app);
  shell::register_shell_open_service(app);
  shell::register_store_service(app);
  shell::register_dialog_service(app);
  shell::register_event_service(app);
  app.set_invoke_handler(command_dispatcher);
}

shell::Result<void> setup_app(shell::App& app) {
  auto updater = shell::register_updater_service(app);
  if (!updater) return shell::fail(updater.error());
  shell::register_process_service(app);
  auto installed = app.set_menu(build_menu_bar(app.context()));
  if (!installed) return shell::fail(installed.error());
  app.set_menu_handler(handle_menu_event);
  return {};
}

}  // namespace larkspin
