/*
 * Builds the menu bar and reacts to its custom items. build_menu_bar fills three submenus from the
 * context's product name and links. handle_menu_event takes a clicked item's id and does one of
 * three things: it forwards page ids to the main window as a script built by menu_action_script,
 * or it opens the website or the support_mail_address link with the platform's opener. Ids it does
 * not know are ignored.
 */
#include "src/menu.hpp"

#include "shell/core/process.hpp"

namespace larkspin {

using shell::MenuItem;
using shell::PredefinedItem;

shell::MenuBar build_menu_bar(const shell::Context& context) {
  MenuItem about = MenuItem::item(PredefinedItem::About);
  // The About panel takes its version, author and website from the compiled-in context.
  about.about.version = context.package.version.to_string();
  about.about.authors = {context.links.maker};
  about.about.website = context.links.website;
  about.about.website_label = context.links.website_label;

  shell::Submenu app_menu{context.product_name, {}};
  auto& items = app_menu.items;
  items.push_back(about);
  items.push_back(MenuItem::separator());
  items.push_back(MenuItem::custom("check-for-updates", "Check for Updates\u2026"));
  items.push_back(MenuItem::separator());
  items.push_back(MenuItem::custom("preferences", "Preferences\u2026", "CmdOrCtrl+,"));
  items.push_back(MenuItem::separator());
#if defined(__APPLE__)
  items.push_back(MenuItem::item(PredefinedItem::Services));
  items.push_back(MenuItem::separator());
  items.push_back(MenuItem::item(PredefinedItem::Hide));
  items.push_back(MenuItem::item(PredefinedItem::HideOthers));
  items.push_back(MenuItem::item(PredefinedItem::ShowAll));
  items.push_back(MenuItem::separator());
#endif
  items.push_back(MenuItem::item(PredefinedItem::Quit));

  shell::Submenu edit{"Edit",
                      {MenuItem::item(PredefinedItem::Undo), MenuItem::item(PredefinedItem::Redo), MenuItem::separator(),
                       MenuItem::item(PredefinedItem::Cut), MenuItem::item(PredefinedItem::Copy),
                       MenuItem::item(PredefinedItem::Paste), MenuItem::item(PredefinedItem::SelectAll)}};

  shell::Submenu support{"Support",
                         {MenuItem::custom("website", "Mirelight Website"),
                          MenuItem::custom("contact-support", "Contact Support"), MenuItem::separator(),
                          MenuItem::custom("licence", "Licence Agreement"), MenuItem::custom("privacy", "Privacy Policy")}};
  return shell::MenuBar{{app_menu, edit, support}};
}

std::string menu_action_script(const std::string& id) {
  // The guard makes the script do nothing when the page has not defined __menuAction__.
  return "window.__menuAction__ && window.__menuAction__('" + id + "')";
}

std::string support_mail_address(const shell::Context& context) {
  // The subject is already percent-encoded; the address comes from the context as it stands.
  return "mailto:" + context.links.support_email + "?subject=Mirelight%20Larkspin%20Support";
}

void handle_menu_event(shell::App& app, const std::string& id) {
  // These four ids are handled by the page rather than natively, and the loop returns at the first
  // match.
  static const char* const page_actions[] = {"check-for-updates", "preferences", "licence", "privacy"};
  for (const char* action : page_actions) {
    if (id == action) {
      // nothing waits for the script; a missing window or a failure is dropped
      app.backend().eval_script("main", menu_action_script(id));
      return;
    }
  }
#if defined(__APPLE__)
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  // Spawn results are discarded, so an opener that fails to start shows the user nothing.
  if (id == "website") {
    (void)shell::spawn_detached(opener, {app.context().links.website});
  } else if (id == "contact-support") {
    (void)shell::spawn_detached(opener, {support_mail_address(app.context())});
  }
}

}  // namespace larkspin
