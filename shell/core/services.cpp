// The shell's own services that the page may reach through the permission set.
#include <memory>
#include <regex>

#include "shell/core/app.hpp"
#include "shell/core/call_args.hpp"
#include "shell/core/json_read.hpp"
#include "shell/core/paths.hpp"
#include "shell/core/process.hpp"

namespace shell {
namespace {

using Json = nlohmann::json;


// The program that opens a URL or path with the desktop's default handler: open on macOS, xdg-open
// elsewhere. Both opener.open_url and shell.open start it with the text as its only argument.
const char* opener_program() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

// libstdc++'s default executor recurses once per character of the text, so a long address
// would overflow the stack; its breadth-first executor walks the text in a loop and accepts the
// same patterns, back-references aside.
std::regex compile_address_pattern(const std::string& pattern) {
#if defined(__GLIBCXX__)
  // __polynomial is a libstdc++ extension, so it is named only when __GLIBCXX__ shows that library
  // is in use.
  return std::regex(pattern, std::regex::ECMAScript | std::regex_constants::__polynomial);
#else
  return std::regex(pattern, std::regex::ECMAScript);
#endif
}

// Store files named by the page stay inside the application-data directory.
bool is_plain_store_name(const std::string& name) {
  // Refuses an empty name, an absolute one, and one holding a NUL, which a C path call would cut
  // short. For example, "/etc/x" fails here.
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  // Each component is checked, so "notes/../../x" is refused for its ".." part and "./x" for its
  // "." part, while "notes/a.json" passes.
  for (const auto& part : std::filesystem::path(name))
    if (part == ".." || part == ".") return false;
  return true;
}

// Every op, load included, needs a valid "path" and opens its store first, so a bad name is
// refused before any dispatch. Each branch then resolves or rejects once.
void handle_store(App& app, const std::string& op, Invoke invoke) {
  const auto& r = invoke.responder;
  const CallArgs args(invoke);
  auto path = args.text("path");
  if (!path) return r.reject(path.error());
  if (!is_plain_store_name(*path)) return r.reject("invalid store path: " + *path);
  auto opened = app.store(*path);
  if (!opened) return r.reject(opened.error());
  auto& store = **opened;
  // The key is read only by the ops that use it, so keys, save, clear and the like need no "key"
  // argument.
  auto key = [&]() { return args.text("key"); };
  // Answers with the name it was given, once the store has opened.
  if (op == "load" || op == "get_store") return r.resolve(Json(*path));
  if (op == "get") {
    auto k = key();
    if (!k) return r.reject(k.error());
    auto v = store.get(*k);
    // A missing key and a key stored as null both give a null value; "exists" tells them apart, as
    // in {"exists": false, "value": null}.
    return r.resolve(Json{{"exists", v.has_value()}, {"value", v.value_or(nullptr)}});
  }
  if (op == "set") {
    auto k = key();
    if (!k) return r.reject(k.error());
    // A missing "value" is stored as null rather than refused. The change stays in memory until
    // save.
    store.set(*k, invoke.args.value("value", Json(nullptr)));
    return r.resolve(Json(nullptr));
  }
  if (op == "has") {
    auto k = key();
    if (!k) return r.reject(k.error());
    return r.resolve(Json(store.has(*k)));
  }
  if (op == "delete") {
    auto k = key();
    if (!k) return r.reject(k.error());
    // Resolves true only when the key was there and has been erased.
    return r.resolve(Json(store.remove(*k)));
  }
  if (op == "save") {
    auto saved = store.save();
    // A failed save also rolls the store back to what was last saved (see Store::save), so later
    // reads no longer see the unsaved edits.
    if (!saved) return r.reject(saved.error());
    return r.resolve(Json(nullptr));
  }
  if (op == "keys") return r.resolve(Json(store.keys()));
  if (op == "values") return r.resolve(Json(store.values()));
  if (op == "entries") {
    Json out = Json::array();
    // Each entry becomes a two-element array [key, value].
    for (auto& [k, v] : store.entries()) out.push_back(Json::array({k, v}));
    return r.resolve(out);
  }
  if (op == "length") return r.resolve(Json(store.length()));
  // Only the memory is emptied; the file keeps its contents until a save.
  if (op == "clear" || op == "reset") {
    store.clear();
    return r.resolve(Json(nullptr));
  }
  if (op == "reload") {
    // Rereads the file and discards unsaved edits. Store::reload itself always succeeds; an
    // unreadable or unparsable file only shows at the next save.
    auto done = store.reload();
    if (!done) return r.reject(done.error());
    return r.resolve(Json(nullptr));
  }
  r.reject("store." + op + " is not supported");
}

}  // namespace

using Json = nlohmann::json;


void register_store_service(App& app) { app.register_service("store", handle_store); }

void register_process_service(App& app) {
  (void)self_image();  // the executable's path before an update can replace the file
  app.register_service("process", [](App& a, const std::string& op, Invoke invoke) {
    if (op == "restart") {
      auto done = a.backend().restart();
      if (!done) return invoke.responder.reject(done.error());
      return invoke.responder.resolve(Json(nullptr));
    }
    if (op == "exit") {
      // A "code" that is present but not a 32-bit integer is refused. An absent one exits with 0.
      auto code = CallArgs(invoke).optional_i32("code");
      if (!code) return invoke.responder.reject(code.error());
      // The page is answered before exit is asked for, since no handler is left to answer
      // afterwards.
      invoke.responder.resolve(Json(nullptr));
      a.backend().exit(code->value_or(0));
      return;
    }
    invoke.responder.reject("process." + op + " is not supported");
  });
}

void register_event_service(App& app) {
  app.register_service("event", [](App& a, const std::string& op, Invoke invoke) {
    // Both are accepted without any bookkeeping: emit dispatches straight into the page.
    if (op == "listen" || op == "unlisten") return invoke.responder.resolve(Json(nullptr));
    if (op == "emit" || op == "emit_to") {
      const CallArgs args(invoke);
      auto name = args.text("event");
      if (!name) return invoke.responder.reject(name.error());
      auto target = args.optional_text("target");
      if (!target) return invoke.responder.reject(target.error());
      // page events become window events of the page itself
      std::string script = "window.dispatchEvent(new CustomEvent(" + to_reply_text(Json(*name)) + ", {detail: " +
                           to_reply_text(invoke.args.value("payload", Json(nullptr))) + "}))";
      // Without a target, the event goes to the window labelled main.
      std::string label = target->value_or("main");
      // The script runs later on the main thread, after the page has already been answered. The
      // job holds the App by reference, so the App must outlive it.
      a.backend().post_to_main([&a, label, script] { a.backend().eval_script(label, script); });
      return invoke.responder.resolve(Json(nullptr));
    }
    invoke.responder.reject("event." + op + " is not supported");
  });
}

void register_opener_service(App& app) {
  app.register_service("opener", [](App& a, const std::string& op, Invoke invoke) {
    if (op == "open_url") {
      auto url = CallArgs(invoke).system_text("url");
      if (!url) return invoke.responder.reject(url.error());
      bool allowed = false;
      // A URL opens only when at least one pattern of the opener allow list matches it. An empty
      // list refuses every URL.
      for (const auto& pattern : a.context().permissions.opener_allow()) allowed = allowed || glob_match(pattern, *url);
      if (!allowed) return invoke.responder.reject("Not allowed to open url " + *url);
      auto started = spawn_detached(opener_program(), {*url});
      if (!started) return invoke.responder.reject(started.error());
      return invoke.responder.resolve(Json(nullptr));
    }
    if (op == "reveal_item_in_dir") {
      auto path = CallArgs(invoke).system_text("path");
      if (!path) return invoke.responder.reject(path.error());
      std::error_code ec;
      // With the error_code form, an error such as a denied permission also counts as not
      // existing.
      if (!std::filesystem::exists(*path, ec)) return invoke.responder.reject("path does not exist: " + *path);
#if defined(__APPLE__)
      // macOS reveals the item itself.
      auto started = spawn_detached("open", {"-R", *path});
#else
      // Elsewhere the folder holding the item opens instead; for example, /home/u/a.txt opens
      // /home/u.
      auto started = spawn_detached("xdg-open", {std::filesystem::path(*path).parent_path().string()});
#endif
      if (!started) return invoke.responder.reject(started.error());
      return invoke.responder.resolve(Json(nullptr));
    }
    invoke.responder.reject("opener." + op + " is not supported");
  });
}

// The pattern is compiled once, at registration. A pattern that does not compile is kept as a
// message and returned by every open call, instead of failing registration.
void register_shell_open_service(App& app) {
  std::shared_ptr<const std::regex> pattern;
  std::string pattern_error;
  try {
    pattern = std::make_shared<const std::regex>(compile_address_pattern(app.context().shell_open_pattern));
  } catch (const std::regex_error& e) {
    pattern_error = std::string("the shell open pattern does not compile: ") + e.what();
  }
  app.register_service("shell", [pattern, pattern_error](App& a, const std::string& op, Invoke invoke) {
    if (op != "open") return invoke.responder.reject("shell." + op + " is not supported");
    // The disabled check comes first, so a disabled shell open never reports the pattern error.
    if (!a.context().shell_open) return invoke.responder.reject("shell open is disabled");
    if (!pattern) return invoke.responder.reject(pattern_error);
    auto path = CallArgs(invoke).system_text("path");
    if (!path) return invoke.responder.reject(path.error());
    if (!std::regex_search(*path, *pattern))
      return invoke.responder.reject("Not allowed to open path " + *path);
    auto started = spawn_detached(opener_program(), {*path});
    if (!started) return invoke.responder.reject(started.error());
    invoke.responder.resolve(Json(nullptr));
  });
}

void register_dialog_service(App& app) {
  app.register_service("dialog", [](App& a, const std::string& op, Invoke invoke) {
    if (op != "open") return invoke.responder.reject("dialog." + op + " is not supported");
    auto title = CallArgs(invoke).optional_text("title");
    if (!title) return invoke.responder.reject(title.error());
    // The responder is copied into the posted job, so the answer comes after this handler has
    // returned. It is a folder string, or null when pick_folder gives none. A missing title
    // becomes an empty one.
    Responder responder = invoke.responder;
    a.backend().post_to_main([&a, title = title->value_or(std::string()), responder] {
      a.backend().pick_folder(title, [responder](std::optional<std::string> folder) {
        responder.resolve(folder ? Json(*folder) : Json(nullptr));
      });
    });
  });
}

}  // namespace shell
