#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"
#include "src/command_args.hpp"

namespace larkspin {

enum class Way { Main, Task };

struct ArgSpec {
  std::string_view key;
  std::string_view type;  // "text", "u16", "u32", "optional u32", "list of text", "Preferences", "SshServerProfile"
};

struct CommandSpec {
  std::string_view name;
  Way way;
  std::vector<ArgSpec> args;  // in the order read
  Reply (*handler)(shell::App&, const Args&);
};

// Every command the page may call, with its way and argument keys.
std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// Takes exactly the names of the table (byte for byte). Main commands run to their end here on
// the main thread; task commands start a runtime task that answers when it ends.
bool command_dispatcher(shell::App& app, shell::Invoke invoke);

}  // namespace larkspin
