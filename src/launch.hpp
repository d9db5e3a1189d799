#pragma once
// Opening Claude Code in a terminal window: the shell lines, the AppleScript runner used on
// macOS and the terminal-emulator runner used elsewhere. Remote launches use the same runners.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/result.hpp"
#include "shell/core/shell_quote.hpp"

namespace larkspin {

// Quoting lives in the shell core so the SSH library can use it too.
using shell::shell_quote;

// Opens a Terminal window running argument 1, then types argument 2 into the same tab.
inline constexpr std::string_view LOCAL_LAUNCH_SCRIPT =
    "on run argv\n"
    "\ttell application \"Terminal\"\n"
    "\t\tset newTab to do script (item 1 of argv)\n"
    "\t\tactivate\n"
    "\t\tdelay 0.5\n"
    "\t\tdo script (item 2 of argv) in newTab\n"
    "\tend tell\n"
    "end run";
static_assert(LOCAL_LAUNCH_SCRIPT.size() == 163);

// Opens a Terminal window whose shell runs argument 1, and brings Terminal to the front.
inline constexpr std::string_view REMOTE_LAUNCH_SCRIPT =
    "on run argv\n"
    "\ttell application \"Terminal\"\n"
    "\t\tdo script (item 1 of argv)\n"
    "\t\tactivate\n"
    "\tend tell\n"
    "end run";
static_assert(REMOTE_LAUNCH_SCRIPT.size() == 98);

inline constexpr std::string_view OSASCRIPT_PATH = "/usr/bin/osascript";
// How long the terminal emulator gets to fail before its start counts as a success.
inline constexpr std::chrono::milliseconds TERMINAL_START_WAIT{500};

// "claude", "claude --resume" or "claude --resume --chrome" for a launch mode.
std::string claude_command(std::string_view mode);

// The setup line (PATH and cd) and the launch line (cd and claude) of a local launch.
std::pair<std::string, std::string> local_commands(std::string_view project_path, std::string_view mode);

// Runs an AppleScript with its arguments through osascript and waits for it; osascript's
// failures become the user's messages. `program` is the osascript to run (a full path).
shell::Result<void> run_osascript(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& program = std::string(OSASCRIPT_PATH));

// The message for a failed osascript run, from its error output.
std::string osascript_failure_message(std::string_view stderr_bytes);

// The text handed to `sh -c` by the terminal emulator: the lines in order, then the user's shell.
std::string terminal_session_text(const std::vector<std::string>& lines);

// A terminal emulator looked for on the PATH and the words it wants before `sh -c TEXT` to run
// that one command line in a new window.
struct TerminalProgram {
  std::string_view name;
  std::vector<std::string_view> lead;
};

// The terminals looked for after $TERMINAL, in order: x-terminal-emulator, then common ones.
const std::vector<TerminalProgram>& known_terminals();

// A found terminal: the program to start (its path) and its whole argument list.
struct TerminalCommand {
  std::string name;  // as looked for, for messages
  std::string program;
  std::vector<std::string> args;
};

// The terminal that runs the session text: $TERMINAL when set and found (with its table row's
// way when it names a known terminal, else "-e"), then the table. None found: the text naming
// what was tried.
shell::Result<TerminalCommand> find_terminal(const std::string& session_text);

// Starts the found terminal with the lines and waits at most `wait`: a program still running
// then has opened its window; one that exited non-zero failed.
shell::Result<void> run_terminal_emulator(const std::vector<std::string>& lines,
                                          std::chrono::milliseconds wait = TERMINAL_START_WAIT);

// Opens a terminal session for the lines: on macOS `script` runs through osascript with the
// lines as its arguments; elsewhere the terminal emulator runs the lines one after another.
shell::Result<void> open_terminal_session(const std::string& script, const std::vector<std::string>& lines);

// open_terminal_session on the runtime's blocking pool, waited for; a job that does not complete
// fails with "Launch failed: {e}".
shell::Result<void> open_terminal_session_blocking(shell::App& app, std::string script, std::vector<std::string> lines);

// Checks a word of the ssh destination ("user name" or "host" as the label): not empty, not
// starting with "-", no white space or control characters.
shell::Result<void> check_ssh_word(std::string_view label, std::string_view word);

// The ssh line of a remote launch: ssh -t -i KEY -p PORT -- 'USER@HOST' 'cd DIR && claude ...',
// quoted for the local sh around the inner line.
shell::Result<std::string> remote_command(std::string_view key_path, std::uint16_t port, std::string_view username,
                                          std::string_view host, std::string_view remote_path, std::string_view mode);

// The line the server's login shell runs for a remote launch, `cd DIR && claude ...`, quoted so
// that sh, dash, bash, zsh and fish all read it alike. A folder path holding a NUL, which no
// command can carry, is refused.
shell::Result<std::string> remote_inner_line(std::string_view remote_path, std::string_view mode);

}  // namespace larkspin
