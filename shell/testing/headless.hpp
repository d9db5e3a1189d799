#pragma once
// A headless backend: no window. It runs the real app, dispatcher, store and commands, keeps a
// main-thread queue that the test drains, and records what would reach the page or the menu.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"

namespace shell::testing {

class HeadlessBackend : public Backend {
 public:
  void post_to_main(std::function<void()> job) override;
  void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) override;
  bool eval_script(const std::string& window_label, const std::string& script) override;
  Result<void> set_app_menu(const MenuBar& bar) override;
  void exit(int code) override;
  Result<void> restart() override;

  // Folder picker answers, used in order: a path, nothing (cancel), or `drop` (the callback is
  // never called). Without a queued answer the picker cancels.
  struct PickerAnswer {
    std::optional<std::string> folder;
    bool drop = false;
  };
  void queue_picker_answer(PickerAnswer answer);
  std::vector<std::string> picker_titles() const;

  // Runs queued main-thread jobs on the calling thread until `done` holds or `timeout` passes.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  void run_pending();

  std::vector<std::pair<std::string, std::string>> evaluated() const;  // (window, script)
  std::optional<MenuBar> menu() const;
  std::optional<int> exit_code() const;
  int restarts() const;  // how often a restart was asked for
  bool has_window = true;  // eval_script fails when false
  bool fail_menu = false;  // set_app_menu fails when true

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<PickerAnswer> answers_;
  std::vector<std::string> titles_;
  std::vector<std::pair<std::string, std::string>> evaluated_;
  std::optional<MenuBar> menu_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
};

struct HeadlessApp {
  std::unique_ptr<App> app;
  HeadlessBackend* backend = nullptr;  // owned by app
};

// The compiled-in context, the services `run` registers and the updater and process services,
// with `command_handler` taking every call that is not a shell service (the program passes its
// command dispatcher, as it does to the desktop backend). `setup_app` is not run (no menu).
HeadlessApp make_headless_app(InvokeHandler command_handler);

struct CallResult {
  bool ok = false;
  std::string payload;  // JSON text on success, the failure text otherwise
  bool answered = false;
};

// Sends one call as the page of window `main` would and drains the main queue until it is
// answered (or `timeout` passes, leaving answered false).
CallResult call(HeadlessApp& h, const std::string& cmd, const nlohmann::json& args = nlohmann::json::object(),
                std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Hands one raw message text to the real bridge entry point, as the web view's message handler
// does for the page of window `main`, and drains the main queue until the answer for `id` is
// evaluated in the page (or `timeout` passes, leaving answered false).
CallResult page_message(HeadlessApp& h, const std::string& text, std::uint64_t id,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace shell::testing
