/*
 * Implements the windowless test backend and the helpers that drive the real app through it. The
 * backend methods, which the app may call from any thread, record what they receive in fields
 * guarded by one mutex. Jobs from post_to_main run only when the test thread drains them with
 * run_pending or run_until, which the condition variable wakes. make_headless_app builds the App
 * with its services; call and page_message each send one request and drain the queue until the
 * reply appears or time runs out. Picker answers must be queued before the picker is asked.
 */
#include "shell/testing/headless.hpp"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "shell/core/updater.hpp"

namespace shell::testing {

void HeadlessBackend::post_to_main(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
  }
  // Notifying after the lock is released lets a waiting run_until take the mutex at once.
  cv_.notify_all();
}

void HeadlessBackend::pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) {
  // A default answer has no folder and drop false, so an empty answer queue gives done a nullopt,
  // which is a cancel.
  PickerAnswer answer;
  {
    std::lock_guard lock(mutex_);
    titles_.push_back(title);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  if (answer.drop) return;  // `done` goes out of scope unanswered
  // done runs outside the lock, so a callback that queues answers or posts jobs cannot deadlock on
  // mutex_.
  done(answer.folder);
}

bool HeadlessBackend::eval_script(const std::string& window_label, const std::string& script) {
  std::lock_guard lock(mutex_);
  // Only the label "main" is recorded; any other label fails as if no window existed.
  if (!has_window || window_label != "main") return false;
  evaluated_.emplace_back(window_label, script);
  return true;
}

Result<void> HeadlessBackend::set_app_menu(const MenuBar& bar) {
  std::lock_guard lock(mutex_);
  if (fail_menu) return fail("the menu bar could not be installed");
  menu_ = bar;
  return {};
}

void HeadlessBackend::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

Result<void> HeadlessBackend::restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return {};
}

int HeadlessBackend::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void HeadlessBackend::queue_picker_answer(PickerAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<std::string> HeadlessBackend::picker_titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

// Each job runs unlocked, so a job may post further jobs, and the loop runs those in the same
// drain.
void HeadlessBackend::run_pending() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

// The 20 ms cap on each wait lets done become true without a posted job, as when a responder on
// another thread sets a flag. With a 100 ms timeout that is about five wakeups before false is
// returned.
bool HeadlessBackend::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !queue_.empty(); });
  }
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::evaluated() const {
  std::lock_guard lock(mutex_);
  return evaluated_;
}

std::optional<MenuBar> HeadlessBackend::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

HeadlessApp make_headless_app(InvokeHandler command_handler) {
  auto context = generated_context();
  if (!context) throw std::runtime_error("compiled-in context: " + context.error());
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessApp h;
  // The raw pointer is taken before the App takes ownership and stays valid while h.app lives.
  h.backend = backend.get();
  h.app = std::make_unique<App>(std::make_shared<const Context>(std::move(*context)), std::move(backend));
  register_store_service(*h.app);
  register_opener_service(*h.app);
  register_shell_open_service(*h.app);
  register_dialog_service(*h.app);
  register_event_service(*h.app);
  // the services setup_app adds, so the page's updater and restart calls reach the real ones
  if (auto updater = register_updater_service(*h.app); !updater) throw std::runtime_error(updater.error());
  register_process_service(*h.app);
  h.app->set_invoke_handler(std::move(command_handler));
  return h;
}

CallResult call(HeadlessApp& h, const std::string& cmd, const nlohmann::json& args, std::chrono::milliseconds timeout) {
  // The shared pointers keep the reply slots alive if the responder fires after this function has
  // returned on timeout.
  auto result = std::make_shared<CallResult>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto mutex = std::make_shared<std::mutex>();
  Invoke invoke;
  invoke.cmd = cmd;
  invoke.args = args;
  invoke.responder = Responder([result, answered, mutex](bool ok, const std::string& payload) {
    {
      std::lock_guard lock(*mutex);
      result->ok = ok;
      result->payload = payload;
      result->answered = true;
    }
    answered->store(true);
  });
  h.app->handle_invoke("main", std::move(invoke));
  // The return value is ignored; result->answered tells whether a reply came.
  h.backend->run_until([&] { return answered->load(); }, timeout);
  std::lock_guard lock(*mutex);
  // a reply can be tens of MiB: moved out, not copied
  return std::move(*result);
}

CallResult page_message(HeadlessApp& h, const std::string& text, std::uint64_t id, std::chrono::milliseconds timeout) {
  // For id 7 the prefix ends in "answer(7,", and a script ending "answer(7,true,{\"a\":1})" yields
  // "true,{\"a\":1}".
  const std::string prefix = "window.__LARKSPIN_IPC__ && window.__LARKSPIN_IPC__.answer(" + std::to_string(id) + ",";
  auto answer = [&]() -> std::optional<std::string> {
    for (const auto& [label, script] : h.backend->evaluated())
      if (script.starts_with(prefix) && script.ends_with(")")) return script.substr(prefix.size(), script.size() - prefix.size() - 1);
    return std::nullopt;
  };
  h.app->handle_page_message("main", text);
  h.backend->run_until([&] { return answer().has_value(); }, timeout);
  CallResult result;
  auto found = answer();
  if (!found) return result;
  result.answered = true;
  // A reply with neither prefix is left answered, with ok false and an empty payload.
  if (found->starts_with("true,")) {
    result.ok = true;
    result.payload = found->substr(5);
  } else if (found->starts_with("false,")) {
    // Parsing without exceptions yields a discarded value on bad text; a failure that is not a
    // JSON string keeps the whole reply, prefix included, as payload.
    auto text_value = nlohmann::json::parse(found->substr(6), nullptr, false);
    result.payload = text_value.is_string() ? text_value.get<std::string>() : *found;
  }
  return result;
}

}  // namespace shell::testing
