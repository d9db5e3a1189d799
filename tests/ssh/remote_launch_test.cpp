// The ssh line of launch_claude_remote, captured from a fake x-terminal-emulator and run against
// the real sshd, starts claude on the server in the given folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "shell/core/process.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;
using larkspin::testing::SshdServer;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;
using nlohmann::json;

void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST(RemoteLaunchOverSsh, TheLineStartsClaudeInTheFolderOnTheServer) {
  SshdServer server;
  server.start();
  TempDir bin{"larkspin-terminal"}, tree{"larkspin-remote-launch"}, out{"larkspin-claude-out"};
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.path().string() + ":" + old_path).c_str(), 1);
  // the terminal records the session text it would run (argument 4 of -e sh -c TEXT)
  write_program(bin.path() / "x-terminal-emulator", "printf '%s' \"$4\" > '" + (bin.path() / "session").string() + "'");
  write_program(server.server_bin_dir() / "claude", "pwd > '" + (out.path() / "pwd").string() + "'\nprintf '%s' \"$*\" > '" +
                                                        (out.path() / "args").string() + "'");
  const fs::path folder = tree.path() / "it's a \"project\" $HOME";
  fs::create_directories(folder);

  larkspin::testing::save_profiles(server, {larkspin::testing::fixture_profile(server, "s1", "Loopback", {})});
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  auto r = shell::testing::call(h, "launch_claude_remote", {{"serverId", "s1"}, {"remotePath", folder.string()}, {"mode", "resume"}});
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(r.ok) << r.payload;
  EXPECT_EQ(r.payload, R"("Claude launched remotely on Loopback")");

  std::string line = read_file(bin.path() / "session");
  const std::string tail = "; exec \"${SHELL:-sh}\"";
  ASSERT_TRUE(line.ends_with(tail)) << line;
  line.resize(line.size() - tail.size());
  ASSERT_TRUE(line.starts_with("ssh -t -i ")) << line;

  // only the test names its own known-hosts file and leaves the user's config alone
  const std::string run = "ssh " + server.ssh_client_options() + line.substr(4);
  auto ssh = shell::run_and_wait("/bin/sh", {"-c", run}, std::chrono::seconds(60));
  ASSERT_TRUE(ssh) << ssh.error();
  EXPECT_EQ(ssh->exit_code, 0) << ssh->stderr_text;
  EXPECT_EQ(read_file(out.path() / "pwd"), folder.string() + "\n");
  EXPECT_EQ(read_file(out.path() / "args"), "--resume");
}

}  // namespace
