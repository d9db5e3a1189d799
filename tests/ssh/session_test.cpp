// Sessions against a real sshd: connecting, the host-key check, running commands, their output
// and the time limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/testing/headless.hpp"
#include "src/command_dispatcher.hpp"
#include "tests/support/invoke_runner.hpp"
#include "tests/support/small_tmpfs.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/key_manager.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using namespace std::chrono_literals;
using json = nlohmann::json;
using larkspin::testing::InvokeAs;
using larkspin::testing::run_invoke;
using larkspin::testing::read_file;
using larkspin::testing::SilentServer;
using larkspin::testing::SmallTmpfs;
using larkspin::testing::SshdServer;
using larkspin::testing::write_file;

// Fixture that starts a fresh sshd before each test and gives helpers for connecting with a key,
// running a command on a session and building the line the client is expected to write for this
// server into the client's known_hosts.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }

  // Returns the SshResult unchanged, so tests can inspect a failed connection's error instead of
  // throwing.
  ts::SshResult<ts::SshSession> try_connect(const fs::path& key) {
    return ts::connect_with_key(server.host(), server.port(), server.user(), key);
  }
  // Connects with the server's own key and throws on failure, with the error text followed by the
  // sshd log, so a broken setup stops the test with the server's side of the story.
  ts::SshSession connect() {
    auto s = try_connect(server.key_path());
    if (!s) throw std::runtime_error(s.error().to_string() + "\n" + server.log());
    return std::move(*s);
  }
  // Runs one command with the default limits and throws with the command text prefixed to the
  // error if it fails, so callers only see successful output.
  ts::CommandOutput run(ts::SshSession& s, const std::string& command) {
    auto out = ts::exec_command(s, command);
    if (!out) throw std::runtime_error(command + ": " + out.error().to_string());
    return *out;
  }
  fs::path known_hosts() const { return server.client_home() / ".ssh" / "known_hosts"; }
  // The expected entry is the bracketed host and port, then the public key cut before its second
  // space. For "ssh-ed25519 AAAA... user@box" the cut keeps "ssh-ed25519 AAAA...", so the comment
  // field is left out. If the key holds only one space, find returns npos and substr keeps the
  // whole key.
  std::string host_line() const {
    const std::string key = server.host_public_key();
    const auto sp = key.find(' ', key.find(' ') + 1);
    return "[127.0.0.1]:" + std::to_string(server.port()) + " " + key.substr(0, sp) + "\n";
  }

  SshdServer server;
};

// Checks how stdout, stderr, exit status and signal are split and decoded across several commands
// on one session.
TEST_F(SessionTest, OutputStreamsAndExitStatus) {
  auto s = connect();
  // code and signal are exclusive: a killed command has no exit code, only the signal name without
  // its SIG prefix.
  struct Case {
    std::string command;
    std::string out, err;
    std::optional<std::uint32_t> code;
    std::optional<std::string> signal = std::nullopt;
  } cases[] = {
      {"echo hi; echo err >&2; exit 3", "hi\n", "err\n", 3},
      {"true", "", "", 0},
      {"printf 'no newline'", "no newline", "", 0},
      {"kill -9 $$", "", "", std::nullopt, "KILL"},  // a signal: no exit status, the signal's name
      {"printf '\\303'; sleep 0.3; printf '\\251\\n'", "\xC3\xA9\n", "", 0},  // one character, two messages
      {"printf 'a\\377b'; printf '\\300' >&2", "a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", 0},
      {"exit 255", "", "", 255},
  };
  // several commands, one after the other, on one connection
  for (const auto& c : cases) {
    // The cases reuse the same session in order, so a command that leaves the channel in a bad
    // state would break every case after it.
    auto out = run(s, c.command);
    EXPECT_EQ(out.stdout_text, c.out) << c.command;
    EXPECT_EQ(out.stderr_text, c.err) << c.command;
    EXPECT_EQ(out.exit_code, c.code) << c.command;
    EXPECT_EQ(out.exit_signal, c.signal) << c.command;
  }
}

// HOME, PATH and the user seen over ssh must match the server fixture's own environment. The PATH
// is the fixture's bin dir followed by the three standard directories.
TEST_F(SessionTest, SessionsRunWithTheServersOwnHomeAndPath) {
  auto s = connect();
  auto out = run(s, "echo \"$HOME\"; echo \"$PATH\"; whoami");
  EXPECT_EQ(out.stdout_text, server.server_home().string() + "\n" + server.server_bin_dir().string() +
                                 ":/usr/local/bin:/usr/bin:/bin\n" + server.user() + "\n");
  // The same command run directly on the server must print identical text, which shows that the
  // session adds nothing to the environment.
  EXPECT_EQ(server.run_on_server("echo \"$HOME\"; echo \"$PATH\"; whoami").stdout_text, out.stdout_text);
}

// Stdout of 5,000,000 bytes stays under the 8 MiB limit and must arrive complete. Stderr of
// 300,000 bytes is cut to ERROR_OUTPUT_KEPT bytes without failing the command.
TEST_F(SessionTest, LargeOutputArrivesWholeAndErrorOutputUpToItsBound) {
  auto s = connect();
  // limits above the output, as the listing and the search have
  auto done = ts::exec_command(s, "head -c 5000000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; echo done",
                               ts::CommandLimits{std::size_t{8} << 20, std::chrono::minutes(1)});
  ASSERT_TRUE(done) << done.error().to_string();
  const ts::CommandOutput& out = *done;
  EXPECT_EQ(out.stdout_text, std::string(5000000, 'a') + "done\n");
  EXPECT_EQ(out.stderr_text, std::string(ts::ERROR_OUTPUT_KEPT, 'b'));
  EXPECT_EQ(out.exit_code, 0u);
}

// The first connection must create ~/.ssh with mode 0700 and known_hosts with mode 0600, holding
// exactly one host line. A second connection must find the entry and leave the file byte for byte
// the same, with no duplicate.
TEST_F(SessionTest, FirstConnectionRecordsTheHostAndLaterOnesCheckIt) {
  ASSERT_FALSE(fs::exists(known_hosts().parent_path()));
  { auto s = connect(); }
  EXPECT_EQ(read_file(known_hosts()), host_line());
  struct stat st {};
  ASSERT_EQ(::stat(known_hosts().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(known_hosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  { auto s = connect(); }
  EXPECT_EQ(read_file(known_hosts()), host_line());
}

// known_hosts that cannot take the line of a host seen first: the connection test still
// connects and its reply says that the host was not remembered; a listing, which has no place
// for it in its reply, says it on stderr. Once the file can grow, the next test records the host
// and says nothing, and the one after finds it.
TEST_F(SessionTest, AHostThatCannotBeRecordedIsSaidInTheTestsReplyAndRecordedLater) {
  // The layout depends on the page size, because the tmpfs and the size limit below are counted in
  // pages.
  const std::size_t page = SmallTmpfs::page_size();
  const std::string line = host_line();
  // room up to a point inside the key's Base64 where a cut piece would read as another key
  const std::size_t room = line.find(' ', line.find(' ') + 1) + 1 + 40;
  // before is page minus room bytes long. For a 4096-byte page and room 70, the comment line is
  // 4026 bytes, so only 70 more bytes fit in the first page.
  const std::string before = "#" + std::string(page - room - 2, '-') + "\n";
  // The uid is kept under the name nobody and is used both to chown the files and to run the
  // invoked process.
  const uid_t nobody = 65534;
  const fs::path ssh_dir = known_hosts().parent_path();
  const json direct = {{"host", server.host()}, {"port", server.port()}, {"username", server.user()}};
  // Each fault makes appending the host line fail in a different way, and each reason is the
  // strerror text expected in the warning.
  enum class Fault { FullDisk, FileSizeLimit, OtherUsersFile };
  const struct {
    Fault fault;
    const char* reason;
  } cases[] = {
      {Fault::FileSizeLimit, "File too large"},
      {Fault::OtherUsersFile, "Permission denied"},  // readable to the user, writable only to root
      {Fault::FullDisk, "No space left on device"},  // last: it skips where no tmpfs can be mounted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Every case starts from no ~/.ssh at all, so the host is always seen for the first time.
    fs::remove_all(ssh_dir);
    std::optional<SmallTmpfs> disk;
    InvokeAs as;
    fs::path key = server.key_path();
    if (c.fault == Fault::FullDisk) {
      // Four pages of tmpfs are mounted over ~/.ssh. A GTEST_SKIP here ends the whole test, which
      // is why FullDisk is listed last.
      disk.emplace(ssh_dir, 4 * page);
      if (!disk->mounted()) GTEST_SKIP() << disk->why_not();
    }
    fs::create_directories(ssh_dir);
    write_file(known_hosts(), before);
    // The disk is filled after before is written, so those lines survive and only the append
    // fails.
    if (c.fault == Fault::FullDisk) disk->fill();
    // With this limit the file may grow to exactly one page (before plus room bytes). The append
    // therefore stops partway into the key's Base64.
    if (c.fault == Fault::FileSizeLimit) as.file_size = before.size() + room;
    // The file and directory stay owned by the test's user with modes 0755 and 0644, so nobody can
    // read known_hosts but cannot write to it. The client home is chowned so nobody can reach its
    // key.
    if (c.fault == Fault::OtherUsersFile) {
      as.user = nobody;
      key = server.client_home() / "nobody-key";
      fs::copy_file(server.key_path(), key, fs::copy_options::overwrite_existing);
      ASSERT_EQ(::chown(key.c_str(), nobody, nobody), 0);
      ASSERT_EQ(::chown(server.client_home().c_str(), nobody, nobody), 0);
      ::chmod(ssh_dir.c_str(), 0755);
      ::chmod(known_hosts().c_str(), 0644);
    }
    json args = direct;
    args["keyPath"] = key.string();
    json browse = args;
    browse["remotePath"] = server.server_home().string();
    // what came after the lines that were there
    const auto added = [&] {
      const std::string text = read_file(known_hosts());
      return text.starts_with(before) ? text.substr(before.size()) : "earlier lines changed: " + text;
    };
    const std::string warning =
        "Failed to add the host to the list of known hosts (" + known_hosts().string() + "): " + c.reason;

    // Runs both commands in a single invocation under the fault, which makes the host unrecordable
    // for both the connection test and the listing.
    const auto failed = run_invoke({"test_ssh_connection", args.dump(), "browse_remote_directory_direct", browse.dump()}, as);
    ASSERT_TRUE(WIFEXITED(failed.status) && WEXITSTATUS(failed.status) == 0) << failed.status << ": " << failed.output;
    // Splits the output on newlines. Text after the last newline is dropped, so the output must
    // end in one for the count below to hold.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = failed.output.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(failed.output.substr(at, end - at));
    // Four lines are expected: the warning, the test reply, the warning again for the listing,
    // then the listing array. The test reply carries the warning in its error field while still
    // reporting success.
    ASSERT_EQ(lines.size(), 4u) << failed.output;
    const json reply = json::parse(lines[1]);
    EXPECT_EQ(reply["success"], true) << lines[1];
    EXPECT_EQ(reply["error"], warning) << lines[1];
    EXPECT_TRUE(reply["server_os"].is_string()) << lines[1];
    EXPECT_EQ(lines[0], warning);
    EXPECT_EQ(lines[2], warning);
    EXPECT_TRUE(json::parse(lines[3]).is_array()) << lines[3];
    // A failed append must leave nothing behind, not even a partial line.
    EXPECT_EQ(added(), "");

    // Clears the fault. The disk gets its space back, and for the permission case the file is
    // handed to nobody so that user can write it.
    if (disk) disk->unfill();
    if (c.fault == Fault::OtherUsersFile) {
      ASSERT_EQ(::chown(known_hosts().c_str(), nobody, nobody), 0);
    }
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i == 0 ? "recorded" : "found");
      // Only the user carries over, not file_size, so the file can now grow. The first run must
      // append the line, and the second must find it and append nothing.
      const auto later = run_invoke({"test_ssh_connection", args.dump()}, {.user = as.user});
      ASSERT_TRUE(WIFEXITED(later.status) && WEXITSTATUS(later.status) == 0) << later.status << ": " << later.output;
      const json again = json::parse(later.output);
      EXPECT_EQ(again["success"], true) << later.output;
      EXPECT_TRUE(again["error"].is_null()) << later.output;
      EXPECT_EQ(added(), line);
    }
  }
}

// A known_hosts entry with a different ed25519 key for this host and port must make the connection
// fail. The file must stay untouched, and sshd's log must show no accepted public key, which
// proves the check happens before authentication.
TEST_F(SessionTest, AChangedHostKeyIsRefusedBeforeAuthentication) {
  const std::string other = "[127.0.0.1]:" + std::to_string(server.port()) +
                            " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  write_file(known_hosts(), other);
  auto s = try_connect(server.key_path());
  ASSERT_FALSE(s);
  const std::string text = s.error().to_string();
  EXPECT_TRUE(text.starts_with("Connection failed: Host key verification failed for [127.0.0.1]:" +
                               std::to_string(server.port())))
      << text;
  EXPECT_NE(text.find("differs"), std::string::npos) << text;
  EXPECT_EQ(read_file(known_hosts()), other);
  EXPECT_EQ(server.log().find("Accepted publickey"), std::string::npos) << server.log();
}

// ssh-keygen -H replaces the plain entry with a hashed one. Connecting must match that entry and
// not append a plain duplicate, so the file stays unchanged.
TEST_F(SessionTest, AHashedEntryWrittenByOpenSshIsTrusted) {
  write_file(known_hosts(), host_line());
  auto hashed = shell::run_and_wait("/usr/bin/ssh-keygen", {"-H", "-f", known_hosts().string()});
  ASSERT_TRUE(hashed && hashed->exit_code == 0);
  const std::string text = read_file(known_hosts());
  { auto s = connect(); }
  EXPECT_EQ(read_file(known_hosts()), text);
}

// A missing key, a passphrase-protected key and a non-key file must each fail with their own
// reason. The silent server's port makes any network attempt wait for the full connect limit, so
// finishing under CONNECT_TIMEOUT shows the key was read first.
TEST_F(SessionTest, KeyProblemsAreReportedBeforeAnyNetworkTraffic) {
  // the silent server would hold a connection attempt for the whole connect limit
  SilentServer silent;
  const fs::path missing = server.client_home() / "no-such-key";
  const fs::path locked = server.client_home() / "locked";
  // The key is made with a passphrase so that it cannot be loaded without one.
  auto made = shell::run_and_wait("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "secret", "-f", locked.string()});
  ASSERT_TRUE(made && made->exit_code == 0);
  write_file(server.client_home() / "garbage", "not a key\n");
  struct Case {
    fs::path key;
    std::string text;
  } cases[] = {
      {missing, "Key not found: " + missing.string() + ": No such file or directory"},
      {locked, "Key not found: " + locked.string() + ": the key is protected by a passphrase"},
      {server.client_home() / "garbage",
       "Key not found: " + (server.client_home() / "garbage").string() + ": not a private key in a format that can be read"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto s = ts::connect_with_key("127.0.0.1", silent.port(), server.user(), c.key);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().to_string(), c.text);
    EXPECT_LT(std::chrono::steady_clock::now() - start, ts::CONNECT_TIMEOUT);
  }
}

// A newly generated key that the server does not list must fail with the authentication message,
// not a connection error.
TEST_F(SessionTest, ARefusedKeyFailsAuthentication) {
  auto stranger = ts::generate_ed25519_key(server.client_home() / "other-keys", "Stranger");
  ASSERT_TRUE(stranger);
  auto s = try_connect(stranger->private_key_path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Authentication failed: Public key authentication rejected");
}

TEST_F(SessionTest, OutputPiecesKeepACommandAliveAndSilenceEndsIt) {
  auto s = connect();
  // pieces 0.2 s apart for 8 s in all, under a 5 s limit per wait
  auto alive = ts::detail::exec_command(s, "for i in $(seq 40); do echo $i; sleep 0.2; done", 5000ms);
  ASSERT_TRUE(alive) << alive.error().to_string();
  EXPECT_TRUE(alive->stdout_text.ends_with("\n39\n40\n"));
  auto silent = ts::detail::exec_command(s, "echo early; sleep 30", 5000ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "Timeout after 5000ms");
  // the connection still serves the next command
  EXPECT_EQ(run(s, "echo next").stdout_text, "next\n");
}

// Without explicit limits the silence limit is 30000ms, so a command that prints once and then
// sleeps 45 s times out.
TEST_F(SessionTest, ThirtySecondsOfSilenceIsATimeout) {
  auto s = connect();
  auto out = ts::exec_command(s, "echo started; sleep 45");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "Timeout after 30000ms");
}

TEST(ConnectLimits, NobodyListeningIsAConnectionFailure) {
  larkspin::testing::TempHome home;
  auto key = ts::generate_ed25519_key(home.path() / "keys", "k");
  ASSERT_TRUE(key);
  std::uint16_t port;
  { SilentServer gone; port = gone.port(); }  // closed again: nothing listens there now
  auto s = ts::connect_with_key("127.0.0.1", port, "nobody", key->private_key_path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Connection failed: Connection refused");
  // The .invalid name cannot resolve. Only the prefix is checked, since the resolver's wording
  // varies.
  auto unknown = ts::connect_with_key("no-such-host.invalid", 22, "nobody", key->private_key_path);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().to_string().starts_with("Connection failed: ")) << unknown.error().to_string();
}

// A server that accepts the connection but never sends a banner must hit the 15000ms connect
// limit. No known_hosts may be created, because no host key was ever received.
TEST(ConnectLimits, AServerThatNeverSpeaksTimesOutAfterFifteenSeconds) {
  larkspin::testing::TempHome home;
  auto key = ts::generate_ed25519_key(home.path() / "keys", "k");
  ASSERT_TRUE(key);
  SilentServer silent;
  auto s = ts::connect_with_key("127.0.0.1", silent.port(), "nobody", key->private_key_path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().to_string(), "Timeout after 15000ms");
  EXPECT_FALSE(fs::exists(home.path() / ".ssh" / "known_hosts"));
}

class ConnectionTest : public SessionTest {};

// server_os is the server's uname -s -r output with trailing newlines stripped. claude_available
// turns true once an executable named claude appears in the server's bin dir.
TEST_F(ConnectionTest, ReportsTheServerAndClaude) {
  auto uname = server.run_on_server("uname -s -r");
  auto report = ts::test_connection(server.host(), server.port(), server.user(), server.key_path());
  ASSERT_TRUE(report.success) << report.error.value_or("");
  EXPECT_EQ(report.server_os, uname.stdout_text.substr(0, uname.stdout_text.find_last_not_of("\n") + 1));
  EXPECT_FALSE(report.claude_available);
  EXPECT_EQ(report.error, std::nullopt);

  const fs::path claude = server.server_bin_dir() / "claude";
  write_file(claude, "#!/bin/sh\necho fake claude\n");
  fs::permissions(claude, fs::perms::owner_all);
  EXPECT_TRUE(ts::test_connection(server.host(), server.port(), server.user(), server.key_path()).claude_available);
}

// Through the dispatcher, the reply keeps the field order success, latency_ms, server_os,
// claude_available, error. A failed connection is still an ok call with success false, while a bad
// argument such as port 70000 makes the call itself fail.
TEST_F(ConnectionTest, TheCommandRepliesWithTheResultInItsJsonForm) {
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  const nlohmann::json args = {{"host", server.host()}, {"port", server.port()}, {"username", server.user()},
                               {"keyPath", server.key_path().string()}};
  auto ok = shell::testing::call(h, "test_ssh_connection", args);
  ASSERT_TRUE(ok.ok) << ok.payload;
  auto reply = nlohmann::ordered_json::parse(ok.payload);
  std::vector<std::string> keys;
  for (const auto& [k, v] : reply.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"success", "latency_ms", "server_os", "claude_available", "error"}));
  EXPECT_EQ(reply["success"], true);
  EXPECT_TRUE(reply["latency_ms"].is_number_unsigned());
  EXPECT_TRUE(reply["server_os"].is_string());
  EXPECT_TRUE(reply["error"].is_null());

  auto stranger = ts::generate_ed25519_key(server.client_home() / "other-keys", "Stranger");
  ASSERT_TRUE(stranger);
  auto refused = shell::testing::call(
      h, "test_ssh_connection",
      {{"host", server.host()}, {"port", server.port()}, {"username", server.user()}, {"keyPath", stranger->private_key_path.string()}});
  ASSERT_TRUE(refused.ok) << refused.payload;
  auto failed = nlohmann::json::parse(refused.payload);
  // latency_ms varies from run to run, so it is copied from the parsed reply and the rest of the
  // payload is compared byte for byte.
  EXPECT_EQ(refused.payload, R"({"success":false,"latency_ms":)" + failed["latency_ms"].dump() +
                                 R"(,"server_os":null,"claude_available":false,"error":"Authentication failed: Public key authentication rejected"})");

  auto missing = shell::testing::call(
      h, "test_ssh_connection",
      {{"host", server.host()}, {"port", server.port()}, {"username", server.user()}, {"keyPath", "/no/key"}});
  ASSERT_TRUE(missing.ok);
  auto no_key = nlohmann::json::parse(missing.payload);
  // A missing key fails before any network activity, so the reported latency stays under a second.
  EXPECT_LT(no_key["latency_ms"].get<std::uint64_t>(), 1000u);  // no network was involved
  EXPECT_EQ(missing.payload, R"({"success":false,"latency_ms":)" + no_key["latency_ms"].dump() +
                                 R"(,"server_os":null,"claude_available":false,"error":"Key not found: /no/key: No such file or directory"})");

  auto bad_port = shell::testing::call(h, "test_ssh_connection",
                                       {{"host", "h"}, {"port", 70000}, {"username", "u"}, {"keyPath", "/k"}});
  EXPECT_FALSE(bad_port.ok);
  EXPECT_EQ(bad_port.payload,
            "invalid args `port` for command `test_ssh_connection`: invalid value: integer `70000`, expected u16");
}

}  // namespace
