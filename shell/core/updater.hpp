#pragma once
// The updater service: checks the configured endpoint for a signed release, downloads it,
// verifies it with minisign against the compiled-in key and installs it over the running
// executable. All network work runs on the runtime's blocking pool.
//
// Page calls:
//   "plugin:updater|check" {headers: {name: value} | [[name, value], ...]}
//     -> null, or {rid, version, currentVersion, date?, body?}
//   "plugin:updater|download_and_install" {rid, onEvent}
//     progress as window.__LARKSPIN_UPDATER_PROGRESS__(onEvent, EVENT) before the answer
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/app.hpp"
#include "shell/core/http.hpp"
#include "shell/core/minisign.hpp"
#include "shell/core/release.hpp"

namespace shell {

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with {{current_version}}, {{target}}, {{arch}}
  minisign::PublicKey key;
  SemVer current_version;
  std::string target;  // "linux", "darwin"
  std::string arch;    // "x86_64", "aarch64"
  std::filesystem::path executable;  // what an install replaces
  bool through_loader = false;       // `executable` is the dynamic loader running this program
  std::string ca_file;               // empty: the system's CAs (the program never sets it)
  http::Limits check_limits{.total = std::chrono::seconds(60), .max_body = 1024 * 1024};
  http::Limits download_limits{.min_rate = 16 * 1024, .min_rate_after = std::chrono::seconds(30),
                               .max_body = 512ull * 1024 * 1024};
};

// The settings of the compiled-in configuration for this process.
Result<UpdaterSettings> updater_settings(const Context& context);

using Headers = std::vector<std::pair<std::string, std::string>>;
// The page's headers, names in lower case; refuses names and values that are not plain header text.
Result<Headers> read_headers(const nlohmann::json& value);

class Updater {
 public:
  explicit Updater(UpdaterSettings settings) : settings_(std::move(settings)) {}

  // Blocking. Nothing when there is no newer release; else the page's update description.
  Result<std::optional<nlohmann::ordered_json>> check(const Headers& headers);

  // Blocking. Downloads, verifies and installs the update `rid` of the latest check.
  using EventSink = std::function<void(const nlohmann::ordered_json& event)>;
  Result<void> download_and_install(std::uint64_t rid, const EventSink& on_event);

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::optional<std::pair<std::uint64_t, Release>> latest_;
  std::mutex install_mutex_;
};

// Registers the service with the compiled-in settings (and, in a test build, the test's), and
// clears away what a killed install left beside the executable.
Result<void> register_updater_service(App& app);
void register_updater_service(App& app, std::shared_ptr<Updater> updater);

// Defined only by test builds: points the updater at a server, CA and key made by the test.
[[gnu::weak]] void updater_test_settings(UpdaterSettings& settings);

}  // namespace shell
