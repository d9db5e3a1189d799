/*
 * Checks a page's permission document against a fixed catalogue of shell services and operations,
 * then answers access questions from it. parse validates the whole document before returning
 * anything: window labels, each service's operations against service_catalogue, and an optional
 * list of opener address patterns. The first bad value fails the parse with a text that names it.
 * allows tests a label, service and operation against the parsed sets, and glob_match matches
 * addresses against patterns such as those kept in opener_allow_.
 */
#include "shell/core/permissions.hpp"

namespace shell {

const std::map<std::string, std::set<std::string>>& service_catalogue() {
  // Built once on the first call and shared by every later call; a static local's initialization
  // is thread-safe, so concurrent first calls still see a single map.
  static const std::map<std::string, std::set<std::string>> catalogue = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "shell_version", "version", "set_app_theme", "app_show", "app_hide",
               "default_window_icon", "fetch_data_store_identifiers", "remove_data_store"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
                   "create_webview", "set_webview_size", "set_webview_position", "set_webview_zoom", "webview_close",
                   "print", "reparent", "clear_all_browsing_data"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title", "set_title", "set_size", "set_position", "set_resizable", "close", "destroy", "hide",
                  "show", "maximize", "minimize", "set_fullscreen", "set_focus", "set_always_on_top", "start_dragging",
                  "create"}},
      {"dialog", {"message", "open", "save", "ask", "confirm"}},
      {"opener", {"open_url", "open_path", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"shell", {"open", "execute", "spawn", "kill", "stdin_write"}},
      {"store", {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset",
                 "save", "set", "values"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return catalogue;
}

Result<PermissionSet> PermissionSet::parse(const nlohmann::json& doc) {
  if (!doc.is_object()) return fail("permission set: not an object");
  PermissionSet set;
  auto windows = doc.find("windows");
  // An absent, non-array or empty windows list fails, so a parsed set always names at least one
  // window. Repeated labels collapse into one entry.
  if (windows == doc.end() || !windows->is_array() || windows->empty()) return fail("permission set: no windows");
  for (const auto& w : *windows) {
    if (!w.is_string()) return fail("permission set: window label is not a string");
    set.windows_.insert(w.get<std::string>());
  }
  auto perms = doc.find("permissions");
  if (perms == doc.end() || !perms->is_object()) return fail("permission set: no permissions");
  const auto& catalogue = service_catalogue();
  // A service listed with an empty array passes but adds nothing to granted_, so allows refuses it
  // and size counts nothing for it.
  for (auto it = perms->begin(); it != perms->end(); ++it) {
    auto known = catalogue.find(it.key());
    if (known == catalogue.end()) return fail("permission set: unknown service " + it.key());
    if (!it->is_array()) return fail("permission set: operations of " + it.key() + " are not a list");
    for (const auto& op : *it) {
      // A non-string operation is shown through dump(), so the message carries the JSON value as
      // written, such as menu.42.
      if (!op.is_string() || !known->second.contains(op.get<std::string>()))
        return fail("permission set: unknown operation " + it.key() + "." + op.dump());
      set.granted_[it.key()].insert(op.get<std::string>());
    }
  }
  // The opener section is optional. When present, it must be an object whose allow is an array of
  // strings, and the patterns keep their order and any duplicates.
  if (auto opener = doc.find("opener"); opener != doc.end()) {
    if (!opener->is_object() || !opener->contains("allow") || !(*opener)["allow"].is_array())
      return fail("permission set: opener.allow must be a list");
    for (const auto& a : (*opener)["allow"]) {
      if (!a.is_string()) return fail("permission set: opener address is not a string");
      set.opener_allow_.push_back(a.get<std::string>());
    }
  }
  return set;
}

// Grants are not tied to a window: any label in windows_ gets every granted operation, and an
// unlisted label gets none.
bool PermissionSet::allows(const std::string& window_label, const std::string& service, const std::string& op) const {
  if (!windows_.contains(window_label)) return false;
  auto it = granted_.find(service);
  return it != granted_.end() && it->second.contains(op);
}

// Sums granted operations over all services; event with emit and listen plus path with join gives
// 3.
std::size_t PermissionSet::size() const {
  std::size_t n = 0;
  for (const auto& [service, ops] : granted_) n += ops.size();
  return n;
}

// Backtracks only to the latest star. mark is where that star's match currently ends, and each
// later mismatch makes the star swallow one more character. Every other character must match
// exactly, including case. For a*c against abbc, a matches, the star is recorded at mark 1, and c
// fails against b twice, so the star grows to cover bb; then c matches.
bool glob_match(const std::string& pattern, const std::string& text) {
  std::size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over at the end match the empty rest of the text, so a* matches a, and an empty
  // pattern matches only empty text.
  return p == pattern.size();
}

}  // namespace shell
