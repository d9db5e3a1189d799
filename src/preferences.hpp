#pragma once
// The preferences record: every user setting, kept whole under "settings" in the store file
// "preferences.json".
//
// Changing the record: call `update_preferences` and change the record inside the callback.
// It holds one process-wide lock from the read to the end of the save, so changes made from the
// main thread and from runtime workers at the same time never lose each other's updates:
//
//   auto updated = update_preferences(app, [&](Preferences& p) -> shell::Result<void> {
//     p.remote_project_cache[cache.server_id] = cache;
//     return {};
//   });
//
// A failure returned by the callback ends the update with nothing saved; a failed save leaves the
// record as the file holds it. The callback must not
// call `update_preferences` itself (the outer save would overwrite the inner change).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app.hpp"
#include "shell/core/result.hpp"
#include "src/server_project_cache.hpp"
#include "tolvanmere_ssh/types.hpp"

namespace larkspin {

inline constexpr std::string_view PREFERENCES_FILE = "preferences.json";
inline constexpr std::string_view SETTINGS_KEY = "settings";
// The folder of the system's own files (the "ssh-keys" folder), apart from the store's folder.
inline constexpr std::string_view DATA_DIR_NAME = "ai.tolvanmere.larkspin";

struct Preferences {
  std::vector<std::string> project_directories;  // in the order added, each text as received
  std::uint32_t scan_depth = 4;                  // commands write 1..8; a stored value is kept as it is
  bool show_hidden = false;                      // stored and returned only
  std::vector<tolvanmere_ssh::SshServerProfile> remote_servers;
  std::map<std::string, ServerProjectCache> remote_project_cache;  // by server id

  Preferences clone() const { return *this; }
  bool operator==(const Preferences&) const = default;
};

// Stored form: all five keys, every object's keys in byte order, the cache map by server id.
nlohmann::json to_stored_json(const Preferences& prefs);
// Reply form: declaration order, nested records in theirs.
nlohmann::ordered_json to_reply_json(const Preferences& prefs);
// From the stored value or the `preferences` argument. Also takes the positional array form.
shell::Result<Preferences> read_preferences(const nlohmann::json& value);

// The current record: the defaults while the store holds no "settings" (nothing is written),
// else the stored record, or the reader's failure text.
shell::Result<Preferences> get_preferences(shell::App& app);
// Replaces the stored record whole and saves the file; the page's own keys stay untouched.
// When the save fails, the store keeps the record the file holds and the save's text is returned.
// Takes the update lock, so it never lands inside another change's read-modify-write.
shell::Result<void> set_preferences(shell::App& app, const Preferences& prefs);

enum class SaveWhen {
  Always,   // save after every successful change
  Changed,  // save only when the change left the record different
};
// Reads the record, applies `change`, saves a copy, and returns the record after the change, all
// under the process-wide update lock. The read's, the change's or the save's failure text ends it.
shell::Result<Preferences> update_preferences(shell::App& app, const std::function<shell::Result<void>(Preferences&)>& change,
                                              SaveWhen when = SaveWhen::Always);

// The system's private data directory (named only, never created), or
// "Failed to determine data directory" without a home folder.
shell::Result<std::filesystem::path> get_data_dir();

}  // namespace larkspin
