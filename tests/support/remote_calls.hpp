#pragma once
// Helpers for tests of the remote commands against the sshd fixture: a saved profile for the
// fixture's server, and task commands started without waiting, so several run at once.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/testing/headless.hpp"
#include "tests/support/sshd_fixture.hpp"

namespace larkspin::testing {

// A profile that logs in to `server` with the fixture's generated key.
nlohmann::json fixture_profile(const SshdServer& server, const std::string& id, const std::string& name,
                               const std::vector<std::string>& scan_paths);

// The preferences file under the fixture's client HOME, and its "settings" record.
std::filesystem::path store_file(const SshdServer& server);
nlohmann::json saved_settings(const SshdServer& server);

// Writes the profiles as the whole saved record, before the app opens its store.
void save_profiles(const SshdServer& server, const std::vector<nlohmann::json>& profiles);

// A call sent the way the page sends it, answered later on a task thread.
class PendingCall {
 public:
  PendingCall(shell::testing::HeadlessApp& h, const std::string& cmd, const nlohmann::json& args);
  // The answer, or answered false when none came within `timeout`.
  shell::testing::CallResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace larkspin::testing
