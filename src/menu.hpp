#pragma once
#include <string>

#include "shell/core/app.hpp"

namespace larkspin {

// The three submenus of the application menu bar.
shell::MenuBar build_menu_bar(const shell::Context& context);
// The page script a menu item runs, e.g. for "preferences":
// "window.__menuAction__ && window.__menuAction__('preferences')".
std::string menu_action_script(const std::string& id);
// The address "Contact Support" opens.
std::string support_mail_address(const shell::Context& context);
void handle_menu_event(shell::App& app, const std::string& id);

}  // namespace larkspin
