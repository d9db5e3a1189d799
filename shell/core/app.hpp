#pragma once
// The running application as the core sees it: context, runtime, store, services, menus and
// the page. The desktop (wx) and headless (testing) backends implement only `Backend`.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/context.hpp"
#include "shell/core/invoke.hpp"
#include "shell/core/menu.hpp"
#include "shell/core/result.hpp"
#include "shell/core/runtime.hpp"
#include "shell/core/store.hpp"

namespace shell {

class Backend {
 public:
  virtual ~Backend() = default;
  // Run a job on the main thread, after what is queued there now.
  virtual void post_to_main(std::function<void()> job) = 0;
  // Main thread only. Shows the folder picker; `done` gets a folder path, or nothing when the
  // user cancels. A backend may drop `done` without calling it.
  virtual void pick_folder(const std::string& title, std::function<void(std::optional<std::string>)> done) = 0;
  // Main thread only. Runs a script in the page of a window; false when there is no such window.
  virtual bool eval_script(const std::string& window_label, const std::string& script) = 0;
  // Main thread only. Installs the application menu.
  virtual Result<void> set_app_menu(const MenuBar& bar) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the program.
  virtual Result<void> restart() = 0;
};

class App;
// A shell service: given the operation and the call, answers it (possibly later).
using ServiceHandler = std::function<void(App& app, const std::string& op, Invoke invoke)>;
// The command handler: true when it took the call.
using InvokeHandler = std::function<bool(App& app, Invoke invoke)>;
using MenuHandler = std::function<void(App& app, const std::string& id)>;
using SetupHook = std::function<Result<void>(App& app)>;

class App {
 public:
  App(std::shared_ptr<const Context> context, std::unique_ptr<Backend> backend);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const Context& context() const { return *context_; }
  Runtime& runtime() { return runtime_; }
  Backend& backend() { return *backend_; }

  // Opens a store file by name in the application-data directory of the identifier.
  Result<std::shared_ptr<Store>> store(std::string_view file_name) const;

  void register_service(const std::string& name, ServiceHandler handler);
  bool has_service(const std::string& name) const;
  void set_invoke_handler(InvokeHandler handler);
  void set_menu_handler(MenuHandler handler);
  Result<void> set_menu(const MenuBar& bar);
  // The backend reports a chosen menu item (main thread).
  void emit_menu_event(const std::string& id);

  // One call of the page of `window_label`: shell services ("plugin:<service>|<op>") are
  // checked against the permission set, everything else goes to the command handler, and a
  // name nobody takes is rejected with "Command {} not found".
  void handle_invoke(const std::string& window_label, Invoke invoke);

  // A raw message from the page's bridge: {"id": n, "cmd": "...", "args": {...}}. The answer
  // is evaluated in the same window through the backend. A message nested more than 512
  // levels deep is refused before its arguments are looked at.
  void handle_page_message(const std::string& window_label, const std::string& message);

 private:
  std::shared_ptr<const Context> context_;
  std::unique_ptr<Backend> backend_;
  Runtime runtime_;
  mutable std::mutex mutex_;
  std::map<std::string, ServiceHandler> services_;
  InvokeHandler invoke_handler_;
  MenuHandler menu_handler_;
};

// The page-side bridge the backend injects at document start: defines `window.__LARKSPIN_IPC__`
// with `invoke(cmd, args)` returning a promise, and `answer(id, ok, payload)` for the replies.
// `post_expression` is the JS expression that posts one message text to the native side.
std::string bridge_script(const std::string& post_expression);

// The built-in services registered by the program: store, process, event, opener, shell, dialog.
void register_store_service(App& app);
void register_process_service(App& app);
void register_event_service(App& app);
void register_opener_service(App& app);
void register_shell_open_service(App& app);
void register_dialog_service(App& app);

}  // namespace shell
