// pick_folder and open_in_finder.
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>

#include "shell/core/process.hpp"
#include "src/commands.hpp"
#include "shell/core/utf8.hpp"

namespace larkspin {
namespace {

// How long the folder opener gets to fail, like the terminal runner's wait.
constexpr std::chrono::milliseconds FOLDER_OPEN_WAIT{500};

// Keeps the picker's answer channel: when the dialog service drops the callback unanswered,
// the channel closes and the waiting task learns it.
struct PickerChannel {
  std::promise<std::optional<std::optional<std::string>>> promise;
  bool sent = false;
  void send(std::optional<std::string> folder) {
    if (sent) return;
    sent = true;
    promise.set_value(std::move(folder));
  }
  ~PickerChannel() {
    if (!sent) promise.set_value(std::nullopt);
  }
};

}  // namespace

Reply cmd_pick_folder(shell::App& app, const Args&) {
  auto channel = std::make_shared<PickerChannel>();
  auto answer = channel->promise.get_future();
  app.backend().post_to_main([&app, channel = std::move(channel)]() mutable {
    app.backend().pick_folder("Select a folder to scan for projects",
                              [channel](std::optional<std::string> folder) { channel->send(std::move(folder)); });
    channel.reset();  // only the dialog's callback holds the channel now
  });
  auto result = answer.get();
  if (!result) return shell::fail("Dialog cancelled");
  if (!*result) return nlohmann::ordered_json(nullptr);
  std::string path = shell::utf8::lossy(**result);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return nlohmann::ordered_json(nullptr);
  return nlohmann::ordered_json(path);
}

Reply cmd_open_in_finder(shell::App&, const Args& args) {
  auto path = args.text("projectPath");
  if (!path) return shell::fail(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return shell::fail("That project folder no longer exists.");
#if defined(__APPLE__)
  auto started = shell::spawn_detached("open", {"-a", "Finder", *path});
  if (!started) return shell::fail("Failed to open Finder: " + started.error());
#else
  // xdg-open without a file manager says so and exits at once; one that is still running
  // after the wait has handed the folder on (a task thread waits, never the main thread)
  auto run = shell::run_and_wait("xdg-open", {*path}, FOLDER_OPEN_WAIT);
  if (!run) return shell::fail("Failed to open the folder: " + run.error());
  if (!run->timed_out && run->exit_code != 0) {
    const std::string text = shell::utf8::lossy(run->stderr_text);
    std::string detail(shell::utf8::trim(text));
    if (detail.empty())
      detail = run->exit_code ? "xdg-open exited with status " + std::to_string(*run->exit_code) : "xdg-open was stopped by a signal";
    return shell::fail("Failed to open the folder: " + detail);
  }
#endif
  return nlohmann::ordered_json(nullptr);
}

}  // namespace larkspin
