/*
 * Tests the steps for opening a session in a terminal. It covers shell quoting that sh and other
 * login shells read back exactly, the setup and launch lines built for a project folder, and
 * mapping osascript exits and stderr to messages. It also covers choosing a Linux terminal from
 * TERMINAL and a fixed table searched on PATH. Small sh scripts in temporary folders stand in for
 * osascript, the terminals and the launched command, recording their arguments NUL-separated.
 * TerminalTest sets PATH and SHELL through ScopedEnv members, and the last tests drive dispatcher
 * commands through a headless app.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "shell/core/process.hpp"
#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "src/launch.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/temp_dirs.hpp"

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempDir;
using larkspin::testing::TempHome;
using larkspin::testing::write_file;

namespace {

// Messages compared whole against run_osascript's errors.
const std::string AUTOMATION_REFUSED =
    "Mirelight Larkspin is not allowed to control Terminal. Turn it on in System Settings > Privacy & Security > "
    "Automation, then try again.";
const std::string TERMINAL_NOT_STARTABLE = "Terminal could not be opened. Check it is installed in /System/Applications/Utilities.";

// owner_all replaces the whole mode, so the script ends up 0700.
void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// Sets an environment variable for a test's lifetime.
class ScopedEnv {
 public:
  // Only the name pointer is kept, so the name must outlive the object. The old value, if any, is
  // saved so the destructor can restore it or unset the variable. Nested objects for the same name
  // unwind in reverse order.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Only pieces that end in a NUL are kept, so a trailing piece without one is dropped. For example
// "a\0b" gives {"a"}, and "" gives an empty list.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A program that records its arguments, NUL-separated, in `record`; the file appears whole.
std::string recording(const fs::path& record) {
  // The path is put inside single quotes. Writing to .part and then renaming makes the record
  // appear only once all arguments are in it, so a reader polling for the file never sees half of
  // them.
  const std::string file = "'" + record.string() + "'";
  return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + file + ".part && /bin/mv " + file + ".part " + file + "\n";
}

// The arguments recorded in `record`, once the program has written them (it may still be
// starting when the runner's wait ends).
std::vector<std::string> recorded(const fs::path& record) {
  // Waits at most 1000 polls of 10 ms, about ten seconds, then reads the record.
  for (int i = 0; i < 1000 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return split_nul(read_file(record));
}

bool wait_for_file(const fs::path& path) {
  // Uses the same ten-second poll, then returns whether the file appeared.
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(path);
}

}  // namespace

TEST(ShellQuote, Examples) {
  // The text is wrapped in single quotes, and each ' becomes '\''. So the input '' becomes ' then
  // '\'' twice then '. Dollar signs, backticks and backslashes stay literal.
  EXPECT_EQ(larkspin::shell_quote(""), "''");
  EXPECT_EQ(larkspin::shell_quote("/Users/ana/Dev/Bob's App"), "'/Users/ana/Dev/Bob'\\''s App'");
  EXPECT_EQ(larkspin::shell_quote("$HOME `id` \"x\" \\n"), "'$HOME `id` \"x\" \\n'");
  EXPECT_EQ(larkspin::shell_quote("''"), "''\\'''\\'''");
}

// Texts made of what shells treat specially, with stray bytes among them.
static std::vector<std::string> awkward_texts() {
  const std::vector<std::string> pieces = {"'", "\"", "$", "`", "\\", "\n", " ", "\t", "$(id)", "${HOME}", "*", "?", "~",
                                           ";", "|", "&", "!", "#", "%", "-", "--", "a", "Z", "0", "\xc3\xa9",
                                           "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xff", "\\'", "'\\''", "\r", "{}", "()",
                                           "\\\\", "\\\"", "\xef\x98\x80", "^", "(id)", "\x1b"};
  // The fixed seed makes every run test the same 300 texts.
  std::mt19937 rng(20260105);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1), length(0, 24);
  std::uniform_int_distribution<int> byte(1, 255);
  std::vector<std::string> texts;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    // Each text has 0 to 24 items. An item whose countdown n is a multiple of 7 is a random byte
    // from 1 to 255, never NUL, which an argument cannot hold. Every other item is a piece.
    for (std::size_t n = length(rng); n > 0; --n) {
      if (n % 7 == 0) text += static_cast<char>(byte(rng));
      else text += pieces[piece(rng)];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(ShellQuote, ShellReadsBackEveryText) {
  for (const std::string& text : awkward_texts()) {
    // printf %s prints its one argument unchanged, so the output must equal the text byte for
    // byte.
    auto run = shell::run_and_wait("/bin/sh", {"-c", "printf %s " + larkspin::shell_quote(text)});
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
    ASSERT_EQ(run->stdout_text, text) << "quoted: " << larkspin::shell_quote(text);
  }
}

// A server's login shell may be any of these; fish reads \' and \\ inside single quotes.
TEST(LoginShellQuote, EveryShellReadsBackEveryText) {
  // A backslash before a quote breaks single quoting in fish. In this example each backslash and
  // each quote is written inside double quotes between single-quoted runs, so every listed shell
  // reads one literal argument.
  EXPECT_EQ(shell::login_shell_quote(R"(x\';touch PWNED;#)"), R"('x'"\\"''"'"';touch PWNED;#')");
  const std::vector<std::string> texts = awkward_texts();
  // All texts go into one command, so each shell runs once. printf '%s\0' ends each argument with
  // a NUL, and split_nul recovers the list.
  std::string command = "printf '%s\\0'";
  for (const std::string& text : texts) command += " " + shell::login_shell_quote(text);
  for (const char* sh : {"/bin/sh", "/usr/bin/dash", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"}) {
    // A missing shell fails the test rather than skipping it.
    ASSERT_TRUE(fs::exists(sh)) << sh << " is missing: scripts/setup.sh installs it";
    auto run = shell::run_and_wait(sh, {"-c", command});
    ASSERT_TRUE(run.has_value()) << run.error();
    ASSERT_EQ(run->exit_code, 0) << sh << ": " << run->stderr_text;
    const std::vector<std::string> read = split_nul(run->stdout_text);
    ASSERT_EQ(read.size(), texts.size()) << sh;
    for (std::size_t i = 0; i < texts.size(); ++i)
      ASSERT_EQ(read[i], texts[i]) << sh << " read back " << shell::login_shell_quote(texts[i]);
  }
}

TEST(LocalCommands, LinesAndModes) {
  auto [setup, launch] = larkspin::local_commands("/Users/ana/Dev/Bob's App", "resume");
  // The setup line puts two user bin folders first on PATH and changes into the quoted folder. The
  // launch line repeats the cd before the command.
  EXPECT_EQ(setup, "export PATH=\"$HOME/.local/bin:$HOME/.opencode/bin:$PATH\" && cd '/Users/ana/Dev/Bob'\\''s App'");
  EXPECT_EQ(launch, "cd '/Users/ana/Dev/Bob'\\''s App' && claude --resume");

  const std::pair<std::string, std::string> modes[] = {
      {"resume", "claude --resume"}, {"resume_chrome", "claude --resume --chrome"},
      {"start", "claude"},           {"Resume", "claude"},
      {"", "claude"},                {"resume ", "claude"},
      {"resume_chrome ", "claude"},
  };
  // Only the exact strings resume and resume_chrome add flags. Other case, a trailing space or an
  // empty mode runs the command without flags.
  for (const auto& [mode, command] : modes) EXPECT_EQ(larkspin::local_commands("/p", mode).second, "cd '/p' && " + command);
}

TEST(RunOsascript, PassesTheScriptAndLines) {
  TempDir t;
  write_program(t.path() / "osascript", recording(t.path() / "args") + "exit 0\n");
  // The script goes after -e, and each line becomes one further argument with its quote kept, as
  // the record shows.
  auto r = larkspin::run_osascript(std::string(larkspin::LOCAL_LAUNCH_SCRIPT), {"line 1", "it's line 2"},
                                   (t.path() / "osascript").string());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(split_nul(read_file(t.path() / "args")),
            (std::vector<std::string>{"-e", std::string(larkspin::LOCAL_LAUNCH_SCRIPT), "line 1", "it's line 2"}));
}

TEST(RunOsascript, MapsFailures) {
  struct Case {
    std::string stderr_text;
    std::string exit;  // the program's last line
    std::optional<std::string> message;  // none: success
  };
  // Exit 0 succeeds whatever stderr says. Text with -1743 or the not-authorized phrase maps to the
  // automation message, and it wins over -600 in the same text. The -600, -6000 and -10810 rows
  // map to the startup message. Other stderr is trimmed at both ends and invalid bytes are
  // replaced, as the expected texts show. Blank stderr gives the bare sentence.
  const Case cases[] = {
      {"noise on stderr\n", "exit 0", std::nullopt},
      {"execution error: Not authorized to send Apple events to Terminal. (-1743)\n", "exit 1", AUTOMATION_REFUSED},
      {"Not authorized to send Apple events", "exit 1", AUTOMATION_REFUSED},
      {"error (-600) then (-1743)", "exit 1", AUTOMATION_REFUSED},
      {"execution error: Application isn't running. (-600)\n", "exit 1", TERMINAL_NOT_STARTABLE},
      {"code -6000", "exit 1", TERMINAL_NOT_STARTABLE},
      {"LaunchServices (-10810)", "exit 1", TERMINAL_NOT_STARTABLE},
      {"  \n\t0:5: syntax error: boom (-2741)\n\n", "exit 1", "Terminal did not open the session: 0:5: syntax error: boom (-2741)"},
      {"\xc2\xa0 detail\xe3\x80\x80\n", "exit 1", "Terminal did not open the session: detail"},
      {"bad \xff byte", "exit 1", "Terminal did not open the session: bad \xef\xbf\xbd byte"},
      {"  \n \n", "exit 1", "Terminal did not open the session."},
      {"", "exit 2", "Terminal did not open the session."},
      {"killed", "kill -9 $$", "Terminal did not open the session: killed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    TempDir t;
    write_file(t.path() / "err", c.stderr_text);
    // The fake writes the saved stderr and then runs the case's last line. In the last case that
    // line kills its own shell with SIGKILL, and the stderr text is still reported.
    write_program(t.path() / "osascript", "cat '" + (t.path() / "err").string() + "' >&2\n" + c.exit + "\n");
    auto r = larkspin::run_osascript("script", {"a", "b"}, (t.path() / "osascript").string());
    if (c.message) {
      EXPECT_EQ(r.has_value() ? std::string("<success>") : r.error(), *c.message) << "case " << n;
    } else {
      EXPECT_TRUE(r.has_value()) << "case " << n << ": " << r.error();
    }
    ++n;
  }
}

TEST(RunOsascript, StartFailures) {
  TempDir t;
  // A program that cannot start is reported with the strerror text: ENOENT for a missing path,
  // then EACCES for a file without execute bits.
  auto r = larkspin::run_osascript("script", {}, (t.path() / "missing").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not run osascript: No such file or directory");

  write_file(t.path() / "plain", "not a program");
  ::chmod((t.path() / "plain").c_str(), 0644);
  r = larkspin::run_osascript("script", {}, (t.path() / "plain").string());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Could not run osascript: Permission denied");
}

// A fake x-terminal-emulator first on the PATH: it records its arguments and, like a real one,
// runs the session it was given.
class TerminalTest : public ::testing::Test {
 protected:
  // The fake command writes its working folder and then its arguments under HOME. Those files are
  // how the tests see where and how a session started.
  void SetUp() override {
    fs::create_directories(bin_.path());
    fs::create_directories(home_.path() / ".local" / "bin");
    // the setup line puts ~/.local/bin first, so this claude is the one that runs
    write_program(home_.path() / ".local" / "bin" / "claude",
                  "pwd > \"$HOME/claude-pwd\"\nprintf '%s' \"$*\" > \"$HOME/claude-args\"\n");
  }

  void fake_terminal(const std::string& behaviour) {
    // Every fake first records its arguments, and then behaviour decides what it does. For
    // example, shift and then exec "$@" drops the leading -e and runs the session as given.
    write_program(bin_.path() / "x-terminal-emulator", recording(record()) + behaviour);
  }
  fs::path record() const { return home_.path() / "terminal-args"; }
  std::string claude_pwd() {
    // The fake writes the folder file before the args file, so waiting for the args file means the
    // folder has already been written.
    if (!wait_for_file(home_.path() / "claude-args")) return "<claude never ran>";
    std::string pwd = read_file(home_.path() / "claude-pwd");
    return pwd.substr(0, pwd.size() - 1);  // pwd's own line feed
  }
  std::string claude_args() { return read_file(home_.path() / "claude-args"); }

  TempHome home_;
  TempDir bin_;
  // bin_ is declared before path_, so its path exists when this runs. PATH must already be set,
  // since getenv's result is used directly.
  ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
  ScopedEnv shell_{"SHELL", "/bin/true"};  // the session's final shell ends at once
};

TEST_F(TerminalTest, RunsTheLinesInASessionThatReachesTheFolder) {
  fake_terminal("shift\nexec \"$@\"\n");
  const fs::path folder = home_.path() / "Bob's $HOME `echo x` \"q\" \\ dir\nline two \xc3\xa9";
  fs::create_directories(folder);
  auto [setup, launch] = larkspin::local_commands(folder.string(), "resume");
  auto r = larkspin::run_terminal_emulator({setup, launch});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(claude_pwd(), folder.string());
  EXPECT_EQ(claude_args(), "--resume");
  // The fake runs sh -c with the setup line, the launch line and an exec of SHELL, joined by "; ".
  // SHELL is /bin/true, so the session ends right after the command.
  EXPECT_EQ(split_nul(read_file(record())),
            (std::vector<std::string>{"-e", "sh", "-c", setup + "; " + launch + "; exec \"${SHELL:-sh}\""}));
}

TEST_F(TerminalTest, Outcomes) {
  struct Case {
    std::string behaviour;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"exit 0\n", std::nullopt},
      {"sleep 5\n", std::nullopt},  // still running at the limit: the window is open
      {"echo '  cannot open display: :0 ' >&2\nexit 1\n", "Terminal did not open the session: cannot open display: :0"},
      {"echo ' ' >&2\nexit 3\n", "Terminal did not open the session."},
      {"exit 1\n", "Terminal did not open the session."},
  };
  // Each case rewrites the same fake. A failure's trimmed stderr becomes the message, and the exit
  // code never appears in it.
  for (const auto& c : cases) {
    fake_terminal(c.behaviour);
    auto r = larkspin::run_terminal_emulator({"true"});
    if (c.message) {
      ASSERT_FALSE(r.has_value()) << c.behaviour;
      EXPECT_EQ(r.error(), *c.message);
    } else {
      EXPECT_TRUE(r.has_value()) << c.behaviour << r.error();
    }
  }
}

// The table in the order the error message names it.
const std::string NONE_FOUND_TAIL =
    "x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, kitty, alacritty, wezterm, foot, xterm). "
    "Set TERMINAL to your terminal's command.";

TEST_F(TerminalTest, NoneFoundNamesWhatWasTried) {
  // PATH holds only the empty bin_ folder, so nothing is found.
  ScopedEnv empty_path("PATH", bin_.path().string());
  auto r = larkspin::run_terminal_emulator({"true"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No terminal emulator found (tried: " + NONE_FOUND_TAIL);

  // A TERMINAL value is tried and named first. When it is one of the table's names, it is not
  // listed again at the end.
  ScopedEnv chosen("TERMINAL", "my-term");
  r = larkspin::run_terminal_emulator({"true"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No terminal emulator found (tried: my-term, " + NONE_FOUND_TAIL);

  // a chosen terminal from the table is looked for once
  ScopedEnv chosen_xterm("TERMINAL", "xterm");
  r = larkspin::run_terminal_emulator({"true"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "No terminal emulator found (tried: xterm, x-terminal-emulator, gnome-terminal, konsole, "
                       "xfce4-terminal, kitty, alacritty, wezterm, foot). Set TERMINAL to your terminal's command.");
}

// Each terminal alone on the PATH gets the session its own way, and the session line it was
// given, run by a real shell, starts claude in the folder.
TEST_F(TerminalTest, EveryTerminalOfTheTableRunsTheSession) {
  // Each terminal's lead arguments before sh -c and the text. kitty and foot take the command
  // directly.
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"x-terminal-emulator", {"-e"}}, {"gnome-terminal", {"--"}},       {"konsole", {"-e"}},
      {"xfce4-terminal", {"-x"}},      {"kitty", {}},                    {"alacritty", {"-e"}},
      {"wezterm", {"start", "--"}},    {"foot", {}},                     {"xterm", {"-e"}},
  };
  const fs::path folder = home_.path() / "Bob's $HOME dir";
  fs::create_directories(folder);
  auto [setup, launch] = larkspin::local_commands(folder.string(), "resume");
  // The same text the runner passes after sh -c, so the recorded last argument can be compared
  // with it.
  const std::string text = larkspin::terminal_session_text({setup, launch});
  for (const auto& [name, lead] : rows) {
    TempDir only;
    write_program(only.path() / name, recording(only.path() / "args") + "exit 0\n");
    {
      // PATH holds only this one program during the call. The scope ends right after, so the
      // session below runs with the fixture's PATH.
      ScopedEnv just_it("PATH", only.path().string());
      auto r = larkspin::run_terminal_emulator({setup, launch});
      ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    }
    auto args = recorded(only.path() / "args");
    std::vector<std::string> want = lead;
    want.insert(want.end(), {"sh", "-c", text});
    ASSERT_EQ(args, want) << name;
    // Removed so claude_pwd waits for this row's run rather than reading the previous row's files.
    fs::remove(home_.path() / "claude-args");
    // The fakes only record their arguments, so the recorded text is run here with /bin/sh.
    auto session = shell::run_and_wait("/bin/sh", {"-c", args.back()});
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(claude_pwd(), folder.string()) << name;
  }
}

TEST_F(TerminalTest, TheFirstOfTheTableOnThePathRuns) {
  TempDir dir;
  for (const char* name : {"xterm", "foot", "kitty"})
    write_program(dir.path() / name, recording(dir.path() / (std::string(name) + ".args")) + "exit 0\n");
  ScopedEnv path("PATH", dir.path().string());
  // The table's order decides, not the order of the files. kitty comes before foot and xterm in
  // the table, so only it runs.
  ASSERT_TRUE(larkspin::run_terminal_emulator({"true"}).has_value());
  // Three arguments, sh, -c and the text, since kitty takes no lead arguments.
  EXPECT_EQ(recorded(dir.path() / "kitty.args").size(), 3u);  // sh -c TEXT
  EXPECT_FALSE(fs::exists(dir.path() / "foot.args"));
  EXPECT_FALSE(fs::exists(dir.path() / "xterm.args"));
}

TEST_F(TerminalTest, TerminalVariableWins) {
  TempDir dir;
  const auto record = [&](const std::string& name) { return dir.path() / (name + ".args"); };
  for (const char* name : {"x-terminal-emulator", "my-term", "kitty"})
    write_program(dir.path() / name, recording(record(name)) + "exit 0\n");
  ScopedEnv path("PATH", dir.path().string());
  const std::string text = larkspin::terminal_session_text({"true"});
  struct Case {
    std::string terminal;
    std::string ran;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"my-term", "my-term", {"-e", "sh", "-c", text}},                         // unknown: the common -e
      {(dir.path() / "kitty").string(), "kitty", {"sh", "-c", text}},           // a path to a known one: its way
      {"kitty", "kitty", {"sh", "-c", text}},
      {"not-installed", "x-terminal-emulator", {"-e", "sh", "-c", text}},       // not found: the table
      {"", "x-terminal-emulator", {"-e", "sh", "-c", text}},                    // empty counts as unset
  };
  for (const auto& c : cases) {
    // Old records are removed so that recorded() waits for this case's program.
    for (const char* name : {"x-terminal-emulator", "my-term", "kitty"}) fs::remove(record(name));
    ScopedEnv chosen("TERMINAL", c.terminal);
    auto r = larkspin::run_terminal_emulator({"true"});
    ASSERT_TRUE(r.has_value()) << c.terminal << ": " << r.error();
    // An unknown TERMINAL gets -e. A table entry, by name or by path, gets that entry's lead. A
    // missing or empty TERMINAL falls back to the first table entry on PATH.
    EXPECT_EQ(recorded(record(c.ran)), c.args) << c.terminal;
  }
}

TEST_F(TerminalTest, LaunchCommand) {
  fake_terminal("shift\nexec \"$@\"\n");
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  const fs::path folder = home_.path() / "it's here";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, home_.path() / "link");

  auto r = shell::testing::call(h, "launch_claude", {{"projectPath", (home_.path() / "link").string()}, {"mode", "resume_chrome"}});
  ASSERT_TRUE(r.ok) << r.payload;
  // The payload is a JSON string, hence the quotes around it.
  EXPECT_EQ(r.payload, "\"Claude launched in resume_chrome mode\"");
  // The link is not resolved: the session changes into the link path, and pwd reports it.
  EXPECT_EQ(claude_pwd(), (home_.path() / "link").string());
  EXPECT_EQ(claude_args(), "--resume --chrome");

  write_file(home_.path() / "file", "");
  // A plain file, a missing path and an empty path all get the same message.
  for (const auto& path : {(home_.path() / "file").string(), (home_.path() / "missing").string(), std::string()}) {
    r = shell::testing::call(h, "launch_claude", {{"projectPath", path}, {"mode", "start"}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "That project folder no longer exists.");
  }

  fake_terminal("echo 'no display' >&2\nexit 1\n");
  r = shell::testing::call(h, "launch_claude", {{"projectPath", folder.string()}, {"mode", "start"}});
  EXPECT_FALSE(r.ok);
  // The terminal's failure message is passed through as the payload.
  EXPECT_EQ(r.payload, "Terminal did not open the session: no display");

  r = shell::testing::call(h, "launch_claude", {{"mode", "start"}});
  EXPECT_FALSE(r.ok);
  // Without projectPath the arguments are rejected before any launch starts.
  EXPECT_EQ(r.payload, "invalid args `projectPath` for command `launch_claude`: command launch_claude missing required key projectPath");
}

namespace {

// Used on /proc/self/task and /proc/self/fd to count threads and descriptors.
std::size_t entries_in(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// A process's state letter and parent from /proc/PID/stat; none once it is gone.
std::optional<std::pair<char, pid_t>> state_of(pid_t pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (...) {
    return std::nullopt;
  }
  const auto close = stat.rfind(')');  // the name in parentheses may hold anything
  // After the closing parenthesis there must be at least a space, the state, a space and one digit
  // of the parent.
  if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
  char state = 0;
  long parent = 0;
  // A file that vanished or could not be read was already turned into nullopt above. A short or
  // odd line gives nullopt here.
  if (std::sscanf(stat.c_str() + close + 2, "%c %ld", &state, &parent) != 2) return std::nullopt;
  return std::pair{state, static_cast<pid_t>(parent)};
}

// Children of this process that have ended and that nobody has reaped.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only numeric entries in /proc are processes. A zombie whose parent is this process is one
    // that nothing has reaped.
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (auto s = state_of(pid); s && s->first == 'Z' && s->second == ::getpid()) zombies.push_back(pid);
  }
  return zombies;
}

}  // namespace

// A terminal (or file manager) is the window itself and stays running while it is open: once a
// launch has answered, nothing of it stays in the program, and nothing is left to reap.
TEST_F(TerminalTest, AProgramLeftRunningHoldsNothingOfTheProgram) {
  const fs::path folder = home_.path() / "proj";
  fs::create_directories(folder);
  for (const std::string command : {"launch_claude", "open_in_finder"}) {
    SCOPED_TRACE(command);
    const fs::path pids = home_.path() / (command + ".pids");
    for (const char* name : {"x-terminal-emulator", "xdg-open"})
      write_program(bin_.path() / name, "echo $$ >> '" + pids.string() + "'\necho starting >&2\nexec sleep 600\n");
    auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
    // Taken after the app exists, so its own threads and descriptors are part of the baseline.
    const std::size_t threads = entries_in("/proc/self/task");
    const std::size_t fds = entries_in("/proc/self/fd");

    std::vector<std::unique_ptr<larkspin::testing::PendingCall>> calls;
    // Ten calls run at once, and each must answer ok while its program is still sleeping.
    for (int i = 0; i < 10; ++i)
      calls.push_back(std::make_unique<larkspin::testing::PendingCall>(
          h, command, nlohmann::json{{"projectPath", folder.string()}, {"mode", "start"}}));
    for (auto& c : calls) {
      auto r = c->wait();
      ASSERT_TRUE(r.answered);
      EXPECT_TRUE(r.ok) << r.payload;
    }
    EXPECT_EQ(entries_in("/proc/self/fd"), fds) << "descriptors still held for the running programs";
    // the runtime's idle workers end on their own a few seconds after their last job
    std::size_t now = entries_in("/proc/self/task");
    // Polls every 100 ms for up to 30 seconds until the thread count is back at the baseline.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         now > threads && std::chrono::steady_clock::now() < end; now = entries_in("/proc/self/task"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(now, threads) << "threads still held for the running programs";

    // the ten programs end; none stays behind as this program's unreaped child
    std::vector<pid_t> started;
    // Polls about five seconds until the pid file lists all ten programs.
    for (int i = 0; i < 500; ++i) {
      started.clear();
      std::istringstream lines(fs::exists(pids) ? read_file(pids) : "");
      for (pid_t pid; lines >> pid;) started.push_back(pid);
      if (started.size() >= 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(started.size(), 10u);
    // SIGTERM ends each sleep. A program counts as ended once /proc has no entry for it or shows
    // it as a zombie.
    for (pid_t pid : started) ::kill(pid, SIGTERM);
    for (pid_t pid : started) {
      auto ended = [pid] {
        auto s = state_of(pid);
        return !s || s->first == 'Z';
      };
      for (int i = 0; i < 1000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(ended()) << pid;
    }
    // No zombie whose parent is this test process may remain.
    EXPECT_EQ(zombie_children(), std::vector<pid_t>{});
  }
}
