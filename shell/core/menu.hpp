#pragma once
// A menu bar as data: the backend turns it into native menus.
#include <string>
#include <vector>

namespace shell {

enum class PredefinedItem { About, Services, Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct AboutMetadata {
  std::string name;
  std::string version;
  std::vector<std::string> authors;
  std::string website;
  std::string website_label;
};

struct MenuItem {
  enum class Kind { Predefined, Custom, Separator };
  Kind kind = Kind::Separator;
  PredefinedItem predefined = PredefinedItem::About;
  std::string id;           // custom items: what the menu-event handler receives
  std::string label;        // custom items
  std::string accelerator;  // custom items, e.g. "CmdOrCtrl+,"; empty for none
  AboutMetadata about;      // the About item

  static MenuItem separator() { return {}; }
  static MenuItem item(PredefinedItem p) {
    MenuItem m;
    m.kind = Kind::Predefined;
    m.predefined = p;
    return m;
  }
  static MenuItem custom(std::string id, std::string label, std::string accelerator = {}) {
    MenuItem m;
    m.kind = Kind::Custom;
    m.id = std::move(id);
    m.label = std::move(label);
    m.accelerator = std::move(accelerator);
    return m;
  }
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

}  // namespace shell
