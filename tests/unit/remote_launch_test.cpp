// launch_claude_remote through the headless shell, with a fake x-terminal-emulator first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::TempDir;
using larkspin::testing::TempHome;
using larkspin::testing::write_file;
using nlohmann::json;
using shell::testing::call;

json profile(const std::string& id, const std::string& name, const json& auth) {
  return {{"id", id},
          {"name", name},
          {"host", "buildbox"},
          {"port", 2222},
          {"username", "dev"},
          {"auth_method", auth},
          {"provider", "generic"},
          {"remote_scan_paths", json::array()},
          {"created_at", "2025-01-02T03:04:05.678Z"},
          {"last_connected_at", nullptr}};
}

class RemoteLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The saved PATH is put back in TearDown, so later tests in the process see the real search
    // path again.
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    // Each test starts with a terminal that records its arguments and exits 0; a test that needs a
    // failing window rewrites the script through terminal().
    terminal("exit 0");
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  // Records each argument followed by a NUL, then behaves as told.
  void terminal(const std::string& behaviour) {
    const fs::path program = bin_.path() / "x-terminal-emulator";
    // The loop writes each argument and then a NUL into the record file, truncating it on each
    // run; the behaviour text runs after that, so its exit status becomes the terminal's.
    write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record().string() + "'\n" +
                            behaviour + "\n");
    ::chmod(program.c_str(), 0755);
  }
  // The record file sits in bin_ and is only created when the fake terminal runs, so its absence
  // means no window was opened.
  fs::path record() const { return bin_.path() / "args"; }
  // Returns nullopt when the terminal never ran; otherwise splits the record on NUL, e.g.
  // "-e\0sh\0" gives {"-e", "sh"}, and any bytes after the last NUL are dropped.
  std::optional<std::vector<std::string>> terminal_args() const {
    if (!fs::exists(record())) return std::nullopt;
    std::vector<std::string> out;
    const std::string text = read_file(record());
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\0') {
        out.push_back(text.substr(start, i - start));
        start = i + 1;
      }
    return out;
  }
  // ASSERT_TRUE in a void helper returns only from the helper, so a failed add does not stop the
  // calling test by itself.
  void add(const json& p) { ASSERT_TRUE(call(h, "add_ssh_server", {{"server", p}}).ok); }
  shell::testing::CallResult launch(const std::string& id, const std::string& folder, const std::string& mode) {
    return call(h, "launch_claude_remote", {{"serverId", id}, {"remotePath", folder}, {"mode", mode}});
  }

  // Members are built in declaration order, so home_ and bin_ exist before h constructs the app.
  TempHome home_;
  TempDir bin_;
  std::string old_path_;
  shell::testing::HeadlessApp h = shell::testing::make_headless_app(larkspin::command_dispatcher);
};

TEST_F(RemoteLaunch, OpensATerminalWithTheSshLine) {
  // two profiles share the id: the first is launched
  const json prefs = {{"project_directories", json::array()}, {"scan_depth", 4}, {"show_hidden", false},
                      {"remote_servers", {profile("s1", "Build box", {{"type", "system_key"}, {"key_path", "/keys/it's"}}),
                                          profile("s1", "Second", {{"type", "system_key"}, {"key_path", "/other"}})}},
                      {"remote_project_cache", json::object()}};
  // set_preferences stores both profiles as given, even though they share one id.
  ASSERT_TRUE(call(h, "set_preferences", {{"preferences", prefs}}).ok);
  auto r = launch("s1", "/srv/app", "resume");
  ASSERT_TRUE(r.ok) << r.payload;
  // The reply names "Build box", the first profile with the id, not "Second".
  EXPECT_EQ(r.payload, R"("Claude launched remotely on Build box")");
  const auto args = terminal_args();
  ASSERT_TRUE(args);
  // Inside single quotes, each quote becomes '\''. The remote command is quoted once as one ssh
  // argument, so the quotes around the folder show up escaped. After ssh ends, exec replaces sh
  // with the user's $SHELL, or sh when it is unset, so the window keeps an interactive shell.
  EXPECT_EQ(*args, (std::vector<std::string>{"-e", "sh", "-c",
                                             "ssh -t -i '/keys/it'\\''s' -p 2222 -- 'dev@buildbox' 'cd '\\''/srv/app'\\'' && "
                                             "claude --resume'; exec \"${SHELL:-sh}\""}));
}

TEST_F(RemoteLaunch, AnAppKeyNamesItsFileInTheKeyFolder) {
  add(profile("s1", "Box", {{"type", "app_key"}, {"key_id", "tolvanmere-box"}}));
  // The resume_chrome mode runs plain "claude", with no --resume, as the expected line shows.
  auto r = launch("s1", "/p", "resume_chrome");
  ASSERT_TRUE(r.ok) << r.payload;
  // The expected key path is the key id joined under HOME's .local/share folder for the app.
  const std::string key = (home_.path() / ".local/share/ai.tolvanmere.larkspin/ssh-keys/tolvanmere-box").string();
  // the key file need not exist: ssh reports that in the window
  EXPECT_EQ(terminal_args()->at(3), "ssh -t -i '" + key + "' -p 2222 -- 'dev@buildbox' 'cd '\\''/p'\\'' && claude'; exec \"${SHELL:-sh}\"");
}

TEST_F(RemoteLaunch, FailuresBeforeAnythingStarts) {
  json bad_host = profile("host", "H", {{"type", "system_key"}, {"key_path", "/k"}});
  // A host beginning with '-' would be taken by ssh as an option, so it is refused.
  bad_host["host"] = "-oProxyCommand=x";
  json bad_both = profile("both", "B", {{"type", "system_key"}, {"key_path", "/k"}});
  bad_both["username"] = "";
  // Both the user name and the host are bad here, and the expected reply names only the empty user
  // name.
  bad_both["host"] = "a b";
  add(bad_host);
  add(bad_both);
  add(profile("pw", "P", {{"type", "password"}}));
  const std::tuple<std::string, std::string> cases[] = {
      {"nope", "Server not found"},
      {"pw", "Password auth requires a key to be generated first for non-interactive use"},
      {"host", "The server's host cannot start with '-'."},
      {"both", "The server's user name is empty."},
  };
  for (const auto& [id, text] : cases) {
    auto r = launch(id, "/p", "start");
    EXPECT_FALSE(r.ok) << id;
    EXPECT_EQ(r.payload, text) << id;
  }
  // No record file exists, so none of the four failures reached the terminal.
  EXPECT_FALSE(terminal_args()) << "a terminal was started";
}

TEST_F(RemoteLaunch, TerminalFailureIsTheRunnersText) {
  add(profile("s1", "Box", {{"type", "system_key"}, {"key_path", "/k"}}));
  terminal("echo 'no display' >&2; exit 1");
  auto r = launch("s1", "/p", "start");
  EXPECT_FALSE(r.ok);
  // The terminal's stderr text follows a fixed prefix in the failure message.
  EXPECT_EQ(r.payload, "Terminal did not open the session: no display");
}

TEST(RemoteLaunchKeyPath, AKeyPathThatIsNotUtf8IsRefused) {
  TempHome home;
  // the app key lives under the data root, which here holds a byte that is not UTF-8
  const fs::path root = home.path() / "data\xff";
  ::setenv("XDG_DATA_HOME", root.c_str(), 1);
  // The app is made after XDG_DATA_HOME is set, so the data root it uses for app keys contains the
  // non-UTF-8 byte.
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  ASSERT_TRUE(call(h, "add_ssh_server", {{"server", profile("s1", "Box", {{"type", "app_key"}, {"key_id", "k"}})}}).ok);
  auto r = call(h, "launch_claude_remote", {{"serverId", "s1"}, {"remotePath", "/p"}, {"mode", "start"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.payload, "Invalid key path");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
