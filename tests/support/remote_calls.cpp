/*
 * Builds the JSON records that the app's store reads for the sshd fixture's server and writes them
 * under the fixture's client HOME. PendingCall sends one command through the headless app and
 * returns at once. The answer comes later through a responder that writes into a state object
 * shared with wait(), so several calls can be in flight and each is awaited on its own.
 */
#include "tests/support/remote_calls.hpp"

#include <condition_variable>
#include <mutex>

#include "tests/support/temp_dirs.hpp"

namespace larkspin::testing {

using nlohmann::json;

json fixture_profile(const SshdServer& server, const std::string& id, const std::string& name,
                     const std::vector<std::string>& scan_paths) {
  return {{"id", id},
          {"name", name},
          {"host", server.host()},
          {"port", server.port()},
          {"username", server.user()},
          {"auth_method", {{"type", "app_key"}, {"key_id", server.key_path().filename().string()}}},
          {"provider", "generic"},
          {"remote_scan_paths", scan_paths},
          {"created_at", "2025-01-02T03:04:05.678Z"},
          {"last_connected_at", nullptr}};
}

std::filesystem::path store_file(const SshdServer& server) {
  return server.client_home() / ".local" / "share" / "com.tolvanmere.larkspin" / "preferences.json";
}

// nlohmann's parse and at() throw when the file is not JSON or has no "settings" key.
json saved_settings(const SshdServer& server) { return json::parse(read_file(store_file(server))).at("settings"); }

void save_profiles(const SshdServer& server, const std::vector<json>& profiles) {
  const std::filesystem::path file = store_file(server);
  // Every other setting gets a fixed default, so the saved record holds exactly these profiles and
  // nothing from earlier runs.
  json settings = {{"project_directories", json::array()}, {"scan_depth", 4}, {"show_hidden", false},
                   {"remote_servers", profiles}, {"remote_project_cache", json::object()}};
  write_file(file, json({{"settings", settings}}).dump());
}

// Held through a shared_ptr that the responder also captures, so an answer arriving after the
// PendingCall is gone still writes to live memory.
struct PendingCall::State {
  std::mutex mutex;
  std::condition_variable cv;
  shell::testing::CallResult result;
};

PendingCall::PendingCall(shell::testing::HeadlessApp& h, const std::string& cmd, const json& args)
    : state_(std::make_shared<State>()) {
  shell::Invoke invoke;
  invoke.cmd = cmd;
  invoke.args = args;
  invoke.responder = shell::Responder([state = state_](bool ok, const std::string& payload) {
    std::lock_guard lock(state->mutex);
    // The third field marks the call as answered; wait()'s predicate checks it, which also covers
    // an answer that comes before wait() starts.
    state->result = {ok, payload, true};
    state->cv.notify_all();
  });
  h.app->handle_invoke("main", std::move(invoke));
}

shell::testing::CallResult PendingCall::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  // On timeout the result is returned as it stood, with no answer recorded.
  state_->cv.wait_for(lock, timeout, [&] { return state_->result.answered; });
  return state_->result;
}

}  // namespace larkspin::testing
