// launch_claude and the terminal runners.
#include "src/launch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "shell/core/process.hpp"
#include "src/commands.hpp"
#include "shell/core/utf8.hpp"

namespace larkspin {
namespace {

// A failed session start: the program's own error text when it left one.
std::string session_failure_message(std::string_view stderr_bytes) {
  // Bytes that are not valid UTF-8 are replaced before trimming. An output that trims to nothing
  // gives the short message.
  const std::string text = shell::utf8::lossy(stderr_bytes);
  const std::string_view detail = shell::utf8::trim(text);
  if (detail.empty()) return "Terminal did not open the session.";
  return "Terminal did not open the session: " + std::string(detail);
}

}  // namespace

// Any other mode, including an empty or unknown text, starts a plain session.
std::string claude_command(std::string_view mode) {
  if (mode == "resume") return "claude --resume";
  if (mode == "resume_chrome") return "claude --resume --chrome";
  return "claude";
}

// Returns two shell lines. The setup line puts user-local bin folders ahead of PATH and enters the
// folder. The launch line enters the folder and runs claude. Both quote the folder with
// shell_quote so that spaces or quotes in it stay one word.
std::pair<std::string, std::string> local_commands(std::string_view project_path, std::string_view mode) {
  const std::string folder = shell_quote(project_path);
  // $HOME and $PATH are left for the terminal's shell to expand
  std::string setup = "export PATH=\"$HOME/.local/bin:$HOME/.opencode/bin:$PATH\" && cd " + folder;
  // The && means claude runs only if the cd succeeds.
  std::string launch = "cd " + folder + " && " + claude_command(mode);
  return {std::move(setup), std::move(launch)};
}

// Known codes and texts are matched as substrings anywhere in stderr. The first match wins, and
// anything else falls back to the general session message.
std::string osascript_failure_message(std::string_view stderr_bytes) {
  const std::string text = shell::utf8::lossy(stderr_bytes);
  if (text.find("-1743") != std::string::npos || text.find("Not authorized to send Apple events") != std::string::npos) {
    return "Mirelight Larkspin is not allowed to control Terminal. Turn it on in System Settings > Privacy & Security > "
           "Automation, then try again.";
  }
  if (text.find("-600") != std::string::npos || text.find("-10810") != std::string::npos) {
    return "Terminal could not be opened. Check it is installed in /System/Applications/Utilities.";
  }
  return session_failure_message(text);
}

// The script follows -e and the extra arguments come after it. Only exit status 0 counts as
// success; any other exit, or no exit status at all, gets the mapped message.
shell::Result<void> run_osascript(const std::string& script, const std::vector<std::string>& args,
                                  const std::string& program) {
  std::vector<std::string> argv{"-e", script};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = shell::run_and_wait(program, argv);
  if (!run) return shell::fail("Could not run osascript: " + run.error());
  if (run->exit_code == 0) return {};
  return shell::fail(osascript_failure_message(run->stderr_text));
}

// Each line ends in "; ", so a failing line does not stop the later ones. For example, the lines a
// and b give a; b; exec "${SHELL:-sh}", and sh is used when SHELL is unset or empty.
std::string terminal_session_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "; ";
  // the window stays open with the user's shell once the lines are done
  text += "exec \"${SHELL:-sh}\"";
  return text;
}

// Each row holds a program name and the words placed before sh -c, and find_terminal tries the
// rows in this order. kitty and foot take the command with no lead word.
const std::vector<TerminalProgram>& known_terminals() {
  static const std::vector<TerminalProgram> table = {
      {"x-terminal-emulator", {"-e"}},
      {"gnome-terminal", {"--"}},
      {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},  // its -e takes one string, -x the rest of the line
      {"kitty", {}},
      {"alacritty", {"-e"}},
      {"wezterm", {"start", "--"}},
      {"foot", {}},
      {"xterm", {"-e"}},
  };
  return table;
}

// Tries TERMINAL first and then each row in table order, taking the first program find_on_path
// finds. The result is the lead words, then sh -c, then the whole session text as one argument.
shell::Result<TerminalCommand> find_terminal(const std::string& session_text) {
  auto command = [&](std::string name, std::string program, const std::vector<std::string_view>& lead) {
    TerminalCommand c{std::move(name), std::move(program), {}};
    for (auto word : lead) c.args.emplace_back(word);
    c.args.insert(c.args.end(), {"sh", "-c", session_text});
    return c;
  };
  std::vector<std::string> tried;
  // An unset or empty TERMINAL is skipped. A name that is not found still stays in tried, so the
  // error lists it and the loop skips a table row of the same name.
  const char* chosen = std::getenv("TERMINAL");
  if (chosen && *chosen) {
    const std::string name = chosen;
    tried.push_back(name);
    if (auto program = shell::find_on_path(name)) {
      // Matching uses the part after the last slash, so /usr/bin/kitty gets kitty's row. With no
      // slash, npos + 1 wraps to 0 and the whole name is kept. A terminal not in the table gets
      // -e.
      const std::string base = name.substr(name.find_last_of('/') + 1);
      for (const auto& row : known_terminals())
        if (row.name == base) return command(name, *program, row.lead);
      return command(name, *program, {"-e"});
    }
  }
  for (const auto& row : known_terminals()) {
    const std::string name(row.name);
    if (std::ranges::find(tried, name) != tried.end()) continue;
    tried.push_back(name);
    if (auto program = shell::find_on_path(name)) return command(name, *program, row.lead);
  }
  // For example, with TERMINAL unset and nothing found, the message lists all nine table names in
  // order.
  std::string list;
  for (const auto& name : tried) list += (list.empty() ? "" : ", ") + name;
  return shell::fail("No terminal emulator found (tried: " + list + "). Set TERMINAL to your terminal's command.");
}

// A terminal still running when the wait ends counts as opened, and so does one that exits 0 in
// time. Any other exit reports its stderr through session_failure_message.
shell::Result<void> run_terminal_emulator(const std::vector<std::string>& lines, std::chrono::milliseconds wait) {
  auto terminal = find_terminal(terminal_session_text(lines));
  if (!terminal) return shell::fail(terminal.error());
  auto run = shell::run_and_wait(terminal->program, terminal->args, wait);
  if (!run) return shell::fail("Could not run " + terminal->name + ": " + run.error());
  // still running at the limit: the window is open
  if (run->timed_out || run->exit_code == 0) return {};
  return shell::fail(session_failure_message(run->stderr_text));
}

// On macOS the script runs through osascript with the lines as its arguments. Elsewhere the script
// is not used and the lines go to a terminal emulator.
shell::Result<void> open_terminal_session(const std::string& script, const std::vector<std::string>& lines) {
#if defined(__APPLE__)
  return run_osascript(script, lines);
#else
  (void)script;
  return run_terminal_emulator(lines);
#endif
}

// Runs on a task thread. It reads projectPath and then mode, checks that the folder still exists,
// and then waits for the session to open through open_terminal_session_blocking.
Reply cmd_launch_claude(shell::App& app, const Args& args) {
  auto path = args.text("projectPath");
  if (!path) return shell::fail(path.error());
  auto mode = args.text("mode");
  if (!mode) return shell::fail(mode.error());

  struct stat st {};
  // stat follows links, so a link to a folder passes. A missing path and a plain file give the
  // same message.
  if (::stat(path->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return shell::fail("That project folder no longer exists.");

  auto [setup, launch] = local_commands(*path, *mode);
  auto opened = open_terminal_session_blocking(app, std::string(LOCAL_LAUNCH_SCRIPT), {setup, launch});
  if (!opened) return shell::fail(opened.error());
  // The mode is echoed as given, even one that claude_command treated as plain.
  return nlohmann::ordered_json("Claude launched in " + *mode + " mode");
}

}  // namespace larkspin

namespace larkspin {

// Rejects words ssh could misread: an empty word, a word starting with '-' that would look like an
// option, and a word with spaces or control characters.
shell::Result<void> check_ssh_word(std::string_view label, std::string_view word) {
  const std::string l(label);
  if (word.empty()) return shell::fail("The server's " + l + " is empty.");
  if (word.front() == '-') return shell::fail("The server's " + l + " cannot start with '-'.");
  if (shell::utf8::has_space_or_control(word)) return shell::fail("The server's " + l + " cannot contain spaces or control characters.");
  return {};
}

// The user and host are checked first, then the inner line is built. Every part except the numeric
// port is quoted for the local sh. The -- ends ssh's options, so the destination is never read as
// one.
shell::Result<std::string> remote_command(std::string_view key_path, std::uint16_t port, std::string_view username,
                                          std::string_view host, std::string_view remote_path, std::string_view mode) {
  if (auto ok = check_ssh_word("user name", username); !ok) return shell::fail(ok.error());
  if (auto ok = check_ssh_word("host", host); !ok) return shell::fail(ok.error());
  auto inner = remote_inner_line(remote_path, mode);
  if (!inner) return shell::fail(inner.error());
  const std::string destination = std::string(username) + "@" + std::string(host);
  // the local sh reads this line; the server's login shell reads only the inner line
  return "ssh -t -i " + shell_quote(key_path) + " -p " + std::to_string(port) + " -- " + shell_quote(destination) + " " +
         shell_quote(*inner);
}

shell::Result<std::string> remote_inner_line(std::string_view remote_path, std::string_view mode) {
  // Checked before anything is built, so a path the login shell cannot carry fails without a
  // command.
  if (!shell::login_shell_can_carry(remote_path))
    return shell::fail("The remote folder path holds a NUL character, which cannot be sent to the server.");
  // on the server only "resume" differs; the browser flag is a local option
  const std::string claude = mode == "resume" ? "claude --resume" : "claude";
  return "cd " + shell::login_shell_quote_operand(remote_path) + " && " + claude;
}

}  // namespace larkspin

namespace larkspin {

// Runs open_terminal_session through spawn_blocking and waits for its result, so the calling
// thread is held for the whole launch, including any terminal wait. An exception from the job
// becomes a "Launch failed" message, so the call still gets a reply.
shell::Result<void> open_terminal_session_blocking(shell::App& app, std::string script, std::vector<std::string> lines) {
  auto job = app.runtime().spawn_blocking([script = std::move(script), lines = std::move(lines)] {
    return open_terminal_session(script, lines);
  });
  try {
    return job.get();
  } catch (const std::exception& e) {
    return shell::fail(std::string("Launch failed: ") + e.what());
  } catch (...) {
    return shell::fail("Launch failed: the launch ended abnormally");
  }
}

}  // namespace larkspin
