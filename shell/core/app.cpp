/*
 * Connects the page to native code: a message from a window is parsed, given a responder that
 * writes the answer back into that window, and routed either to a registered shell service or to
 * the single command handler. Services, the command handler and the menu handler live under one
 * mutex. They are copied out under the lock and called after it is released, so a handler may
 * register services or replace handlers without deadlocking on the non-recursive mutex.
 * bridge_script builds the page-side half that sends messages and receives answers.
 */
#include "shell/core/app.hpp"

#include <exception>

#include "shell/core/json_read.hpp"
#include "shell/core/paths.hpp"

namespace shell {

App::App(std::shared_ptr<const Context> context, std::unique_ptr<Backend> backend)
    : context_(std::move(context)), backend_(std::move(backend)) {}

Result<std::shared_ptr<Store>> App::store(std::string_view file_name) const {
  // The folder comes from the context's identifier; with no home folder there is none, and the
  // call fails.
  auto dir = app_data_dir(context_->identifier);
  if (!dir) return fail("Failed to resolve the application data directory: no home folder");
  return Store::open(*dir / std::string(file_name));
}

void App::register_service(const std::string& name, ServiceHandler handler) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces the earlier handler.
  services_[name] = std::move(handler);
}

bool App::has_service(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return services_.contains(name);
}

void App::set_invoke_handler(InvokeHandler handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

void App::set_menu_handler(MenuHandler handler) {
  std::lock_guard lock(mutex_);
  menu_handler_ = std::move(handler);
}

Result<void> App::set_menu(const MenuBar& bar) { return backend_->set_app_menu(bar); }

void App::emit_menu_event(const std::string& id) {
  MenuHandler handler;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock and called after it, so the handler may itself set handlers.
    handler = menu_handler_;
  }
  if (handler) handler(*this, id);
}

void App::handle_invoke(const std::string& window_label, Invoke invoke) {
  constexpr std::string_view prefix = "plugin:";
  // "plugin:store|get" gives service "store" and op "get"; without '|' the whole rest is the
  // service and op is empty.
  if (invoke.cmd.starts_with(prefix)) {
    std::string rest = invoke.cmd.substr(prefix.size());
    auto bar = rest.find('|');
    std::string service = rest.substr(0, bar);
    std::string op = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    // Permission is checked before lookup, so a call that is not allowed is refused the same way
    // whether or not the service exists.
    if (!context_->permissions.allows(window_label, service, op)) {
      invoke.responder.reject(service + "." + op + " not allowed on window " + window_label);
      return;
    }
    ServiceHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (auto it = services_.find(service); it != services_.end()) handler = it->second;
    }
    if (!handler) {
      invoke.responder.reject(service + "." + op + " is not available");
      return;
    }
    // The service owns the call from here and answers it through its responder, now or later.
    handler(*this, op, std::move(invoke));
    return;
  }
  InvokeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  // The responder and name are copied before the call is moved into the handler, so a call the
  // handler declines can still be rejected.
  Responder responder = invoke.responder;
  std::string name = invoke.cmd;
  if (!handler || !handler(*this, std::move(invoke))) responder.reject("Command " + name + " not found");
}

void App::handle_page_message(const std::string& window_label, const std::string& message) {
  bool too_deep = false;
  auto msg = json::parse_bounded(message, too_deep);
  // Without a usable id there is nowhere to send an answer, so the message is dropped silently.
  if (!msg.is_object() || !msg.contains("id") || !msg["id"].is_number_unsigned()) return;
  const auto id = msg["id"].get<std::uint64_t>();
  Invoke invoke;
  // The responder is built before any other check, so every later failure can answer the page. It
  // captures the window label by value and uses `this`, so the App must outlive any answer still
  // pending.
  invoke.responder = Responder([this, window_label, id](bool ok, const std::string& payload) {
    // one buffer of the final size, since a payload can be tens of MiB
    const std::string rejected = ok ? std::string() : to_reply_text(nlohmann::json(payload));
    const std::string& body = ok ? payload : rejected;
    // For id 7 and success the script becomes "window.__LARKSPIN_IPC__ &&
    // window.__LARKSPIN_IPC__.answer(7,true,<body>)".
    std::string script = "window.__LARKSPIN_IPC__ && window.__LARKSPIN_IPC__.answer(" + std::to_string(id) +
                         (ok ? ",true," : ",false,");
    script.reserve(script.size() + body.size() + 1);
    script.append(body).append(1, ')');
    // eval_script runs only on the main thread, and a responder may be called from any thread, so
    // the evaluation is queued there.
    backend_->post_to_main([this, window_label, script = std::move(script)] { backend_->eval_script(window_label, script); });
  });
  if (too_deep) {
    invoke.responder.reject("invalid message: nested more than " + std::to_string(json::MAX_DEPTH) + " levels deep");
    return;
  }
  if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
    invoke.responder.reject("invalid message: no command name");
    return;
  }
  invoke.cmd = msg["cmd"].get<std::string>();
  if (msg.contains("args")) invoke.args = std::move(msg["args"]);
  // The bridge sends {} when the caller gives no arguments, so anything other than an object means
  // a malformed message.
  if (!invoke.args.is_object()) {
    invoke.responder.reject("invalid message: the arguments are not an object");
    return;
  }
  // This runs inside the web view's message handler, where an exception ends the program.
  // Handlers report failures as values; this only keeps the window and answers the call.
  Responder responder = invoke.responder;
  std::string name = invoke.cmd;
  try {
    handle_invoke(window_label, std::move(invoke));
  } catch (const std::exception& e) {
    responder.reject(name + " failed: " + e.what());
  }
}

// The bridge script returns at once if the bridge already exists, so a second injection keeps the
// first one's pending calls. Ids count up from 1 and map to promise callbacks. If posting throws,
// the entry is dropped and the promise rejected. An answer for an unknown id is ignored. The
// property is frozen, not writable and not configurable, so page code cannot replace it.
// `post_expression` is pasted into a function body in which `text` holds the message.
std::string bridge_script(const std::string& post_expression) {
  return R"JS((function () {
  if (window.__LARKSPIN_IPC__) return;
  var pending = new Map();
  var next = 1;
  function post(text) { )JS" +
         post_expression + R"JS(; }
  Object.defineProperty(window, '__LARKSPIN_IPC__', {
    value: Object.freeze({
      invoke: function (cmd, args) {
        return new Promise(function (resolve, reject) {
          var id = next++;
          pending.set(id, { resolve: resolve, reject: reject });
          try {
            post(JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
          } catch (e) {
            pending.delete(id);
            reject(String(e));
          }
        });
      },
      answer: function (id, ok, payload) {
        var p = pending.get(id);
        if (!p) return;
        pending.delete(id);
        if (ok) p.resolve(payload); else p.reject(payload);
      }
    }),
    writable: false,
    configurable: false
  });
})();)JS";
}

}  // namespace shell
