#pragma once
// The key-value store: one in-memory copy of a JSON file per process, shared by the native side
// and the page. Each get, set and save is serialised by the store's own lock.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/result.hpp"

namespace shell {

class Store {
 public:
  // The one store of `path` in this process, loaded from disk on first open. A missing file
  // gives an empty store. A file that exists but is not a JSON object, or nests deeper than the
  // JSON reader's limit, also gives an empty store and is renamed aside (".corrupt-<UTC time>",
  // plus "-2", "-3"... when that name is taken) before the first save; if it cannot be renamed,
  // every save fails and the file stays. A file that cannot be read at all is never replaced:
  // every save fails with a text naming it, since the file itself may be fine (another owner,
  // an input error) and comes back once it can be read.
  static std::shared_ptr<Store> open(const std::filesystem::path& path);

  std::optional<nlohmann::json> get(const std::string& key) const;
  void set(const std::string& key, nlohmann::json value);
  bool remove(const std::string& key);
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  std::vector<nlohmann::json> values() const;
  std::vector<std::pair<std::string, nlohmann::json>> entries() const;
  std::size_t length() const;
  void clear();
  // Re-reads the file, replacing what is in memory.
  Result<void> reload();
  // Writes the whole store as two-space pretty JSON, whole (shell/core/whole_file.hpp), so a
  // crash never leaves a half-written file. A symlinked file is written in its target's folder,
  // the link stays; an existing file keeps its mode (and, saved by root, its owner). When the
  // save fails, memory goes back to what the file holds: nothing unsaved is seen afterwards.
  Result<void> save();
  // Sets `key` and saves, as one step. When the save fails only `key` goes back to what the file
  // holds; what others have set and not yet saved stays for their own save.
  Result<void> set_and_save(const std::string& key, nlohmann::json value);

  const std::filesystem::path& path() const { return path_; }

  explicit Store(std::filesystem::path path);

 private:
  void load_locked();
  Result<void> write_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json data_ = nlohmann::json::object();
  nlohmann::json saved_ = nlohmann::json::object();  // what the file holds: last loaded or saved
  std::optional<std::string> unparsable_;  // why the file was not taken; set aside before the first save
  std::optional<std::string> unreadable_;  // why the file could not be read; no save replaces it
};

}  // namespace shell
