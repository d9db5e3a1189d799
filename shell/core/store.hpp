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
  // The one store of `path` in this process, loaded from disk on first open. A missing or
  // unreadable file gives an empty store; a file that does not parse is kept aside (renamed
  // with a ".corrupt-<UTC time>" suffix) before the first save replaces it.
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
  // Writes the whole store as two-space pretty JSON through a temporary file in the same folder,
  // renamed over the old file, so a crash never leaves a half-written file.
  Result<void> save();

  const std::filesystem::path& path() const { return path_; }

  explicit Store(std::filesystem::path path);

 private:
  void load_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  nlohmann::json data_ = nlohmann::json::object();
  std::optional<std::filesystem::path> unreadable_;  // a file that failed to parse, not yet set aside
};

}  // namespace shell
