// Every command the app sends to a server, read by each of Debian's real shells as the server's
// login shell: folder names full of quotes, backslashes and shell code are searched, probed,
// listed and launched as the exact folders they name, and none of them runs anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ranges>

#include "shell/core/process.hpp"
#include "shell/core/utf8.hpp"
#include "src/launch.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tests/support/temp_dirs.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/discovery.hpp"
#include "tolvanmere_ssh/sftp.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using larkspin::testing::SshdServer;
using larkspin::testing::TempDir;
using larkspin::testing::write_file;

// Folder names that a shell would run, or read as quotes and escapes, if they were quoted wrongly.
const std::vector<std::string> HOSTILE_NAMES = {
    R"(x\';touch PWNED;#)", R"(win\)", "it's", "'", R"(\')", R"('\'')", R"(a\\b)", R"(\\'\\)",
    R"x("$(touch PWNED)")x", "`touch PWNED`", "(touch PWNED)", "$HOME ${HOME} $", ";touch PWNED;",
    "&& touch PWNED ||", "| touch PWNED", "> PWNED", "-rf", "-", "--help", "*", "{a,b}", "~", "?", "[x]",
    "#x", "!x", "%self", "^x", " lead and trail ", "tab\there", "cr\r", "é 日 😀",
    "\xEF\x98\x80 private",  // U+F600: fish stands for bytes that are not UTF-8 by this range
    "\xEF\xBF\xBD replaced",  // U+FFFD itself, as a name may hold it; unlike raw\xFF it is UTF-8
    "line\nbreak", "\n;touch PWNED", "raw\xFF byte",
};

// find reports one path a line, and its output is read as UTF-8: these cannot come back exactly.
bool discoverable(const std::string& name) {
  return name.find('\n') == std::string::npos && shell::utf8::is_valid(name);
}

std::string hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class LoginShell : public ::testing::TestWithParam<std::string> {
 protected:
  LoginShell() {
    // sshd runs a command as `SHELL -c COMMAND` for a user with that login shell; so does this,
    // from the session's HOME, where whatever a wrong quote ran leaves its files
    const fs::path login_shell = server.server_dir() / "login-shell";
    write_file(login_shell, "#!/bin/sh\ncd \"$HOME\" || exit 1\nexec '" + GetParam() + "' -c \"$SSH_ORIGINAL_COMMAND\"\n");
    ::chmod(login_shell.c_str(), 0755);
    server.set_force_command(login_shell);
  }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(GetParam())) << GetParam() << " is missing: scripts/setup.sh installs it";
    server.start();
    for (const auto& name : HOSTILE_NAMES) project(scan() / name);
    project(server.server_home() / "-dash");  // for the relative path "-dash"
    // claude on the server prints the bytes of its working folder in hex, then its arguments
    const fs::path claude = server.server_bin_dir() / "claude";
    write_file(claude, "#!/bin/sh\n/bin/pwd | od -An -v -tx1 | tr -d ' \\n'\nprintf ' %s' \"$@\"\necho\n");
    ::chmod(claude.c_str(), 0755);
    auto s = ts::connect_with_key(server.host(), server.port(), server.user(), server.key_path());
    ASSERT_TRUE(s) << s.error().to_string();
    session.emplace(std::move(*s));
  }

  void TearDown() override {
    // a name read as code would have left PWNED in the session's folder or beside a project
    std::vector<std::string> planted;
    for (const fs::path& root : {server.server_home(), tree.path()})
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().starts_with("PWNED")) planted.push_back(e.path().string());
    EXPECT_EQ(planted, std::vector<std::string>{}) << "under " << GetParam();
  }

  static void project(const fs::path& folder) {
    write_file(folder / "CLAUDE.md", "# notes");
    write_file(folder / "package.json", "{}");
  }
  fs::path scan() const { return fs::canonical(tree.path()) / "scan"; }

  SshdServer server;
  TempDir tree{"larkspin-login-shell"};
  std::optional<ts::SshSession> session;
};

TEST_P(LoginShell, DiscoveryFindsEachFolderExactlyOrSkipsIt) {
  ts::SshServerProfile profile;
  profile.id = "s1";
  profile.name = "Box";
  profile.remote_scan_paths = {scan().string(), "-dash", std::string("nul\0here", 8), scan().string() + "/line\nbreak"};
  // the names with quotes and backslashes are scan paths of their own as well
  for (const auto& name : HOSTILE_NAMES)
    if (name.find_first_of(R"('\)") != std::string::npos) profile.remote_scan_paths.push_back((scan() / name).string());

  auto found = ts::discover_remote_projects(*session, profile, ts::DISCOVERY_MAX_DEPTH);
  ASSERT_TRUE(found) << found.error().to_string();
  std::vector<std::string> got, expected = {"-dash ./-dash [node]"};
  for (const auto& p : *found) {
    std::string row = p.name + " " + p.remote_path + " [";
    for (const auto& t : p.tags) row += t;
    got.push_back(row + "]");
  }
  for (const auto& name : HOSTILE_NAMES) {
    if (!discoverable(name)) continue;
    expected.push_back(name + " " + (scan() / name).string() + " [node]");
    if (name.find_first_of(R"('\)") != std::string::npos) expected.push_back(expected.back());
  }
  std::ranges::sort(got);
  std::ranges::sort(expected);
  EXPECT_EQ(got, expected);
}

TEST_P(LoginShell, ProbesListingsAndLaunchLinesReachTheExactFolder) {
  std::string launches;  // every launch line, one after another in one command
  std::vector<std::string> expected_launches;
  for (const auto& name : HOSTILE_NAMES) {
    const std::string folder = (scan() / name).string();
    SCOPED_TRACE(folder);
    // discovery probes the others
    if (!discoverable(name)) {
      EXPECT_EQ(ts::detect_remote_tags(*session, folder), std::vector<std::string>{"node"});
    }

    auto listed = ts::browse_directory(*session, folder);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0], (ts::DirectoryEntry{"CLAUDE.md", folder + "/CLAUDE.md", false, std::nullopt}));
    EXPECT_EQ((*listed)[1], (ts::DirectoryEntry{"package.json", folder + "/package.json", false, std::nullopt}));

    auto inner = larkspin::remote_inner_line(folder, "resume");
    ASSERT_TRUE(inner) << inner.error();
    launches += (launches.empty() ? "" : "; ") + *inner;
    expected_launches.push_back(hex(folder + "\n") + " --resume");
  }
  auto ran = ts::exec_command(*session, launches);
  ASSERT_TRUE(ran) << ran.error().to_string();
  std::vector<std::string> got;
  for (auto line : std::views::split(std::string_view(ran->stdout_text), '\n')) got.emplace_back(std::string_view(line));
  if (!got.empty() && got.back().empty()) got.pop_back();
  EXPECT_EQ(got, expected_launches) << ran->stderr_text;

  // a relative folder that looks like an option
  auto listed = ts::browse_directory(*session, "-dash");
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 2u);
  auto dash = ts::exec_command(*session, *larkspin::remote_inner_line("-dash", "start"));
  ASSERT_TRUE(dash) << dash.error().to_string();
  EXPECT_EQ(dash->stdout_text, hex((server.server_home() / "-dash").string() + "\n") + " \n") << dash->stderr_text;

  // a NUL cannot be sent: the listing is refused, the probe is cut short there, and nothing runs
  const std::string nul("/tmp\0;touch PWNED", 17);
  auto refused = ts::browse_directory(*session, nul);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Command execution failed: " + std::string(ts::UNSENDABLE_FOLDER_LISTING));
  EXPECT_EQ(ts::detect_remote_tags(*session, nul), std::vector<std::string>{});
}

// The whole line that the terminal runs: the local sh's quoting around the login shell's.
TEST_P(LoginShell, TheSshLineStartsClaudeInTheFolder) {
  for (const std::string name : {R"(x\';touch PWNED;#)", R"(win\)"}) {
    const std::string folder = (scan() / name).string();
    auto line = larkspin::remote_command(server.key_path().string(), server.port(), server.user(), server.host(), folder, "start");
    ASSERT_TRUE(line) << line.error();
    ASSERT_TRUE(line->starts_with("ssh -t ")) << *line;
    // no terminal here: -T in place of -t
    auto ssh = shell::run_and_wait("/bin/sh", {"-c", "ssh -T " + server.ssh_client_options() + line->substr(7)},
                                   std::chrono::seconds(60));
    ASSERT_TRUE(ssh) << ssh.error();
    EXPECT_EQ(ssh->exit_code, 0) << ssh->stderr_text;
    EXPECT_EQ(ssh->stdout_text, hex(folder + "\n") + " \n") << name << "\n" << ssh->stderr_text;
  }
}

TEST_P(LoginShell, TheConnectionTestReadsTheServer) {
  const auto report = ts::test_connection(server.host(), server.port(), server.user(), server.key_path());
  ASSERT_TRUE(report.success) << report.error.value_or("");
  auto uname = shell::run_and_wait("/bin/uname", {"-s", "-r"});
  ASSERT_TRUE(uname);
  EXPECT_EQ(report.server_os, std::string(shell::utf8::trim(uname->stdout_text)));
  EXPECT_TRUE(report.claude_available);
}

INSTANTIATE_TEST_SUITE_P(DebianShells, LoginShell,
                         ::testing::Values("/usr/bin/dash", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish"),
                         [](const auto& param_info) { return fs::path(param_info.param).filename().string(); });

}  // namespace
