/*
 * Maps each command name the page may call to its handler, its run mode and its plain argument
 * list, then answers the call. command_dispatcher finds the name by a linear search of the table.
 * Main commands run at once on the calling thread; task commands run in a spawned runtime task.
 * run_and_answer checks the plain arguments, runs the handler, and then settles the invoke's
 * responder with a rejection, a raw JSON text or a JSON value.
 */
#include "src/command_dispatcher.hpp"

#include <exception>
#include <optional>

#include "src/commands.hpp"

namespace larkspin {
namespace {

// `open` is only started; xdg-open is given half a second to fail, a wait that must not hold
// the window, so there the command runs as a task.
#if defined(__APPLE__)
constexpr Way OPEN_FOLDER_WAY = Way::Main;
#else
constexpr Way OPEN_FOLDER_WAY = Way::Task;
#endif

// Built once, on the first call, as a function-local static. find_command and command_table hand
// out a pointer and a span into this vector, and both stay valid for the rest of the program
// because the vector never changes.
const std::vector<CommandSpec>& table() {
  static const std::vector<CommandSpec> commands = {
      {"pick_folder", Way::Task, {}, cmd_pick_folder},
      {"launch_claude", Way::Task, {{"projectPath", "text"}, {"mode", "text"}}, cmd_launch_claude},
      {"open_in_finder", OPEN_FOLDER_WAY, {{"projectPath", "text"}}, cmd_open_in_finder},
      {"set_scan_depth", Way::Main, {{"depth", "u32"}}, cmd_set_scan_depth},
      {"add_ssh_server", Way::Main, {{"server", "SshServerProfile"}}, cmd_add_ssh_server},
      {"get_preferences", Way::Main, {}, cmd_get_preferences},
      {"set_preferences", Way::Main, {{"preferences", "Preferences"}}, cmd_set_preferences},
      {"get_ssh_servers", Way::Main, {}, cmd_get_ssh_servers},
      {"generate_ssh_key", Way::Main, {{"serverName", "text"}}, cmd_generate_ssh_key},
      {"discover_projects", Way::Task, {{"directories", "list of text"}, {"scanDepth", "optional u32"}}, cmd_discover_projects},
      {"update_ssh_server", Way::Main, {{"server", "SshServerProfile"}}, cmd_update_ssh_server},
      {"remove_ssh_server", Way::Main, {{"serverId", "text"}}, cmd_remove_ssh_server},
      {"get_ssh_public_key", Way::Main, {{"keyId", "text"}}, cmd_get_ssh_public_key},
      {"test_ssh_connection", Way::Task,
       {{"host", "text"}, {"port", "u16"}, {"username", "text"}, {"keyPath", "text"}}, cmd_test_ssh_connection},
      {"resolve_ssh_key_path", Way::Main, {{"keyId", "text"}}, cmd_resolve_ssh_key_path},
      {"launch_claude_remote", Way::Task, {{"serverId", "text"}, {"remotePath", "text"}, {"mode", "text"}},
       cmd_launch_claude_remote},
      {"add_project_directory", Way::Main, {{"directory", "text"}}, cmd_add_project_directory},
      {"browse_remote_directory", Way::Task, {{"serverId", "text"}, {"remotePath", "text"}}, cmd_browse_remote_directory},
      {"remove_project_directory", Way::Main, {{"directory", "text"}}, cmd_remove_project_directory},
      {"list_system_ssh_keys_cmd", Way::Main, {}, cmd_list_system_ssh_keys_cmd},
      {"get_cached_remote_projects", Way::Main, {}, cmd_get_cached_remote_projects},
      {"discover_remote_projects_cmd", Way::Task, {{"serverId", "text"}}, cmd_discover_remote_projects_cmd},
      {"browse_remote_directory_direct", Way::Task,
       {{"host", "text"}, {"port", "u16"}, {"username", "text"}, {"keyPath", "text"}, {"remotePath", "text"}},
       cmd_browse_remote_directory_direct},
  };
  return commands;
}

// Checks the plain arguments in table order, so the first one that cannot be read answers the
// call before anything runs. Records are read by their handlers with their own readers.
template <class T>
std::optional<std::string> error_of(const shell::Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// Types with no branch here, such as Preferences and SshServerProfile, pass unchecked and are left
// to their handlers. Each accessor is called only for its error; the value is thrown away and the
// handler reads it again. For example, launch_claude with no projectPath fails on projectPath
// before mode is looked at.
shell::Result<void> check_arguments(const CommandSpec& spec, const Args& args) {
  for (const auto& arg : spec.args) {
    std::optional<std::string> error;
    if (arg.type == "text") error = error_of(args.text(arg.key));
    else if (arg.type == "u16") error = error_of(args.u16(arg.key));
    else if (arg.type == "u32") error = error_of(args.u32(arg.key));
    else if (arg.type == "optional u32") error = error_of(args.optional_u32(arg.key));
    else if (arg.type == "list of text") error = error_of(args.text_list(arg.key));
    if (error) return shell::fail(*error);
  }
  return {};
}

void run_and_answer(shell::App& app, const CommandSpec& spec, const shell::Invoke& invoke) {
  // Starts as a failure so that reply holds a value before the try. Every path below replaces it.
  Reply reply = shell::fail(std::string());
  try {
    // Args keeps a reference to invoke.args, so it must not outlive invoke. Here both live until
    // this call returns.
    Args args(invoke.cmd, invoke.args);
    if (auto checked = check_arguments(spec, args); !checked) reply = shell::fail(checked.error());
    else reply = spec.handler(app, args);
  } catch (const std::exception& e) {
    // an operation reports failures as values; this is only a last guard for the page's promise
    reply = shell::fail(std::string(spec.name) + " failed: " + e.what());
  }
  // Exactly one responder method runs per call, on whichever thread ran the handler.
  if (!reply) {
    invoke.responder.reject(reply.error());
  } else if (const auto* text = std::get_if<ReplyText>(&*reply)) {
    invoke.responder.resolve_text(text->json);
  } else {
    invoke.responder.resolve(std::get<nlohmann::ordered_json>(*reply));
  }
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : table())
    if (spec.name == name) return &spec;
  return nullptr;
}

// Returns false only for a name missing from the table, and such a call is not answered here.
bool command_dispatcher(shell::App& app, shell::Invoke invoke) {
  const CommandSpec* spec = find_command(invoke.cmd);
  if (!spec) return false;
  // In the task branch, the lambda holds app by reference and spec as a pointer into the static
  // table, so app must outlive every task. invoke is moved into the task, which then owns its
  // responder.
  if (spec->way == Way::Main) {
    run_and_answer(app, *spec, invoke);
  } else {
    // never awaited, cancelled or limited: each task answers its own call
    app.runtime().spawn([&app, spec, invoke = std::move(invoke)] { run_and_answer(app, *spec, invoke); });
  }
  return true;
}

}  // namespace larkspin
