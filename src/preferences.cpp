// The preferences record, its store and its five commands.
#include "src/preferences.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <type_traits>

#include "shell/core/json_record.hpp"
#include "shell/core/paths.hpp"
#include "src/commands.hpp"

namespace larkspin {
namespace {

namespace sj = shell::json;
using nlohmann::json;
using nlohmann::ordered_json;
using sj::Field;
using sj::Presence;

// Held from the read to the end of the save of every change of the record. Recursive, so that
// set_preferences can take it alone and also run inside update_preferences.
std::recursive_mutex& update_lock() {
  // A function-local static, so one mutex is created on first use and shared by every caller in
  // the process.
  static std::recursive_mutex lock;
  return lock;
}

// One builder for both forms. With J = json it gives the stored form, whose object keys come out
// sorted. With ordered_json it gives replies in insertion order. Nested servers and cache entries
// use the matching form.
template <class J>
J preferences_form(const Preferences& p) {
  J servers = J::array();
  J cache = J::object();
  for (const auto& s : p.remote_servers) {
    if constexpr (std::is_same_v<J, json>) servers.push_back(tolvanmere_ssh::to_stored_json(s));
    else servers.push_back(tolvanmere_ssh::to_reply_json(s));
  }
  for (const auto& [id, entry] : p.remote_project_cache) {
    if constexpr (std::is_same_v<J, json>) cache[id] = to_stored_json(entry);
    else cache[id] = to_reply_json(entry);
  }
  J out = J::object();
  out["project_directories"] = p.project_directories;
  out["scan_depth"] = p.scan_depth;
  out["show_hidden"] = p.show_hidden;
  out["remote_servers"] = std::move(servers);
  out["remote_project_cache"] = std::move(cache);
  return out;
}

// Each row pairs a key with its presence rule and a reader that assigns the parsed value into the
// record. The three Required keys come first, and the two Defaulted ones hold the remote data.
const std::array<Field<Preferences>, 5> PREFERENCES_FIELDS = {{
    {"project_directories", Presence::Required,
     [](const json& v, Preferences& p) { return sj::assign(p.project_directories, sj::read_string_list(v)); }},
    {"scan_depth", Presence::Required, [](const json& v, Preferences& p) { return sj::assign(p.scan_depth, sj::read_u32(v)); }},
    {"show_hidden", Presence::Required,
     [](const json& v, Preferences& p) { return sj::assign(p.show_hidden, sj::read_bool(v)); }},
    {"remote_servers", Presence::Defaulted,
     [](const json& v, Preferences& p) {
       return sj::assign(p.remote_servers, sj::read_list(v, tolvanmere_ssh::read_server_profile));
     }},
    {"remote_project_cache", Presence::Defaulted,
     [](const json& v, Preferences& p) {
       return sj::assign(p.remote_project_cache, sj::read_map(v, read_server_project_cache));
     }},
}};

// Turns a read or update result into a command reply: the failure text unchanged, else the record
// in reply form.
Reply record_reply(const shell::Result<Preferences>& prefs) {
  if (!prefs) return shell::fail(prefs.error());
  return to_reply_json(*prefs);
}

}  // namespace

json to_stored_json(const Preferences& prefs) { return preferences_form<json>(prefs); }
ordered_json to_reply_json(const Preferences& prefs) { return preferences_form<ordered_json>(prefs); }

shell::Result<Preferences> read_preferences(const json& value) {
  return sj::read_record(value, "Preferences", PREFERENCES_FIELDS);
}

shell::Result<Preferences> get_preferences(shell::App& app) {
  auto store = app.store(PREFERENCES_FILE);
  if (!store) return shell::fail(store.error());
  auto stored = (*store)->get(std::string(SETTINGS_KEY));
  // No "settings" entry yet: the defaults are returned and nothing is written.
  if (!stored) return Preferences{};
  return read_preferences(*stored);
}

shell::Result<void> set_preferences(shell::App& app, const Preferences& prefs) {
  // Also taken when called from inside update_preferences; because the lock is recursive, the same
  // thread does not block on it.
  std::lock_guard lock(update_lock());
  auto store = app.store(PREFERENCES_FILE);
  if (!store) return shell::fail(store.error());
  // a failed save leaves memory with the record the file holds, so nothing unsaved is shown
  return (*store)->set_and_save(std::string(SETTINGS_KEY), to_stored_json(prefs));
}

shell::Result<Preferences> update_preferences(shell::App& app, const std::function<shell::Result<void>(Preferences&)>& change,
                                              SaveWhen when) {
  std::lock_guard lock(update_lock());
  auto prefs = get_preferences(app);
  if (!prefs) return prefs;
  // A copy is made only for SaveWhen::Changed, the one mode that compares; Always skips the clone.
  const Preferences before = when == SaveWhen::Changed ? prefs->clone() : Preferences{};
  if (auto changed = change(*prefs); !changed) return shell::fail(changed.error());
  // Under Changed, an unchanged record is returned without touching the store.
  if (when == SaveWhen::Changed && *prefs == before) return prefs;
  // The update lock is still held here, so this save lands before any other change can read the
  // record.
  if (auto saved = set_preferences(app, prefs->clone()); !saved) return shell::fail(saved.error());
  return prefs;
}

shell::Result<std::filesystem::path> get_data_dir() {
#if defined(__APPLE__)
  auto root = shell::home_dir();
  // On macOS this gives ~/Library/Application Support; with no home folder the result stays empty
  // and reaches the failure below.
  if (root) *root /= std::filesystem::path("Library") / "Application Support";
#else
  // the Linux stand-in: $XDG_DATA_HOME, else ~/.local/share
  auto root = shell::user_data_root();
#endif
  if (!root) return shell::fail("Failed to determine data directory");
  // For example, on Linux with XDG_DATA_HOME unset this gives
  // ~/.local/share/ai.tolvanmere.larkspin.
  return *root / std::string(DATA_DIR_NAME);
}

Reply cmd_get_preferences(shell::App& app, const Args&) { return record_reply(get_preferences(app)); }

Reply cmd_set_preferences(shell::App& app, const Args& args) {
  // The whole record arrives under the "preferences" argument and passes through the same reader
  // as the stored value.
  auto prefs = args.read("preferences", read_preferences);
  if (!prefs) return shell::fail(prefs.error());
  // stored as given: no clamping, no removal of repeated folders
  if (auto saved = set_preferences(app, *prefs); !saved) return shell::fail(saved.error());
  // Success replies with JSON null, not with the record.
  return ordered_json(nullptr);
}

Reply cmd_set_scan_depth(shell::App& app, const Args& args) {
  auto depth = args.u32("depth");
  if (!depth) return shell::fail(depth.error());
  return record_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    // For example, 0 becomes 1, 20 becomes 8 and 5 stays 5.
    p.scan_depth = std::clamp<std::uint32_t>(*depth, 1, 8);
    return {};
  }));
}

Reply cmd_add_project_directory(shell::App& app, const Args& args) {
  auto directory = args.text("directory");
  if (!directory) return shell::fail(directory.error());
  // a folder already listed (byte for byte) leaves the record as it is, and nothing is saved
  return record_reply(update_preferences(
      app,
      [&](Preferences& p) -> shell::Result<void> {
        // A new folder is appended at the end, so the list keeps the order in which folders were
        // added.
        if (std::ranges::find(p.project_directories, *directory) == p.project_directories.end())
          p.project_directories.push_back(*directory);
        return {};
      },
      SaveWhen::Changed));
}

// Removes every entry equal to the text, so repeats stored by set_preferences all go at once.
Reply cmd_remove_project_directory(shell::App& app, const Args& args) {
  auto directory = args.text("directory");
  if (!directory) return shell::fail(directory.error());
  // saved even when nothing was listed
  return record_reply(update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
    std::erase(p.project_directories, *directory);
    return {};
  }));
}

}  // namespace larkspin
