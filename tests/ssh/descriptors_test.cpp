// Whatever a connection ends with, its socket is closed when the call ends, and no descriptor
// that is not the connection's own is closed with it. The process's open descriptors are read
// from /proc before and after repeated calls.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "src/command_dispatcher.hpp"
#include "tests/support/remote_calls.hpp"
#include "tests/support/sshd_fixture.hpp"
#include "tolvanmere_ssh/connection.hpp"
#include "tolvanmere_ssh/key_manager.hpp"

namespace {

namespace fs = std::filesystem;
namespace ts = tolvanmere_ssh;
using namespace std::chrono_literals;
using larkspin::testing::SilentServer;
using larkspin::testing::SshdServer;
using larkspin::testing::write_file;
using nlohmann::json;

// The process's open descriptors and what each names (the listing's own is left out).
std::map<int, std::string> open_descriptors() {
  std::map<int, std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (target.starts_with("/proc/")) continue;
    fds[std::stoi(entry.path().filename().string())] = error ? "?" : target;
  }
  return fds;
}

// The entries of `a` that `b` does not hold as they are.
std::string only_in(const std::map<int, std::string>& a, const std::map<int, std::string>& b) {
  std::string text;
  for (const auto& [fd, target] : a)
    if (auto it = b.find(fd); it == b.end() || it->second != target) text += " " + std::to_string(fd) + "=" + target;
  return text.empty() ? " none" : text;
}

class Descriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    // the first connection records the host key and lets libssh and OpenSSL set up what they
    // keep for the whole process
    ASSERT_TRUE(test_connection(server.key_path()).success);
  }

  ts::ConnectionTestResult test_connection(const fs::path& key) {
    return ts::test_connection(server.host(), server.port(), server.user(), key);
  }
  ts::ConnectionTestResult test_connection_to(std::uint16_t port, const fs::path& key) {
    return ts::test_connection("127.0.0.1", port, server.user(), key);
  }
  ts::SshSession connect() {
    auto s = ts::connect_with_key(server.host(), server.port(), server.user(), server.key_path());
    if (!s) throw std::runtime_error(s.error().to_string());
    return std::move(*s);
  }
  // Runs `attempt` `times` times; each must give `expected` (a prefix of its text), and the open
  // descriptors must be those of before.
  void expect_no_leak(const std::string& name, int times, const std::string& expected,
                      const std::function<std::string()>& attempt) {
    const auto before = open_descriptors();
    for (int i = 0; i < times; ++i) {
      const std::string outcome = attempt();
      ASSERT_TRUE(outcome.starts_with(expected)) << name << ": " << outcome;
    }
    const auto after = open_descriptors();
    EXPECT_TRUE(after == before) << name << ", " << times << " calls: left open:" << only_in(after, before)
                                 << "; closed:" << only_in(before, after);
  }

  SshdServer server;
};

std::string outcome_of(const ts::ConnectionTestResult& r) {
  return r.success ? "connected, server " + r.server_os.value_or("?") : r.error.value_or("?");
}

template <class T>
std::string outcome_of(const ts::SshResult<T>& r) {
  return r ? "ok" : r.error().to_string();
}

TEST_F(Descriptors, EveryOutcomeOfAConnectionClosesItsSocket) {
  auto stranger = ts::generate_ed25519_key(server.client_home() / "other-keys", "Stranger");
  ASSERT_TRUE(stranger);
  const fs::path known_hosts = server.client_home() / ".ssh" / "known_hosts";
  const std::string recorded = larkspin::testing::read_file(known_hosts);
  const std::string port = std::to_string(server.port());
  const auto key = server.key_path();

  struct Case {
    std::string name;
    std::string expected;
    std::function<std::string()> attempt;
  } cases[] = {
      {"two commands run", "connected, server Linux", [&] { return outcome_of(test_connection(key)); }},
      {"a key the server refuses", "Authentication failed: Public key authentication rejected",
       [&] { return outcome_of(test_connection(stranger->private_key_path)); }},
      {"a changed host key", "Connection failed: Host key verification failed for [127.0.0.1]:" + port,
       [&] {
         write_file(known_hosts, "[127.0.0.1]:" + port +
                                     " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
         const auto r = test_connection(key);
         write_file(known_hosts, recorded);
         return outcome_of(r);
       }},
      {"a server that never speaks", "Timeout after 300ms",
       [&] {
         SilentServer silent;
         return outcome_of(ts::detail::connect_with_key("127.0.0.1", silent.port(), server.user(), key, 300ms));
       }},
      {"a closed port", "Connection failed: Connection refused",
       [&] {
         std::uint16_t closed;
         { SilentServer gone; closed = gone.port(); }
         return outcome_of(test_connection_to(closed, key));
       }},
      {"a server that hangs up at once", "Connection failed: ",
       [&] {
         SilentServer hangs_up(true);
         return outcome_of(test_connection_to(hangs_up.port(), key));
       }},
      {"a command silent past the idle limit", "Timeout after 300ms",
       [&] {
         auto s = connect();
         return outcome_of(ts::detail::exec_command(s, "sleep 3", 300ms));
       }},
      {"the server drops the connection during a command", "ok",
       [&] {
         auto s = connect();
         // the remote shell's parent is the server's process of this connection
         return outcome_of(ts::exec_command(s, "kill -9 $PPID"));
       }},
  };
  for (const auto& c : cases) expect_no_leak(c.name, 4, c.expected, c.attempt);
}

TEST_F(Descriptors, ASocketThatLibsshClosedItselfIsNotClosedAgain) {
  auto s = connect();
  ASSERT_TRUE(ts::exec_command(s, "kill -9 $PPID"));
  ASSERT_EQ(ssh_get_fd(s.native()), SSH_INVALID_SOCKET) << "libssh still holds the dropped connection's socket";
  // descriptors opened now take the free numbers, the socket's old number among them
  std::vector<int> mine;
  for (int i = 0; i < 8; ++i) mine.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  { auto released = std::move(s); }
  for (int fd : mine) {
    EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " was closed by the session's release";
    ::close(fd);
  }
}

TEST_F(Descriptors, TheServerCommandsCloseTheirConnections) {
  larkspin::testing::save_profiles(server, {larkspin::testing::fixture_profile(server, "srv-1", "Box", {"/nonexistent"})});
  auto h = shell::testing::make_headless_app(larkspin::command_dispatcher);
  const json direct = {{"host", server.host()}, {"port", server.port()}, {"username", server.user()},
                       {"keyPath", server.key_path().string()}};
  json browse_direct = direct;
  browse_direct["remotePath"] = "/";
  struct Case {
    std::string cmd;
    json args;
    std::string expected;
  } cases[] = {
      {"test_ssh_connection", direct, R"({"success":true,)"},
      {"browse_remote_directory_direct", browse_direct, "["},
      {"browse_remote_directory", {{"serverId", "srv-1"}, {"remotePath", "/"}}, "["},
      {"discover_remote_projects_cmd", {{"serverId", "srv-1"}}, "[]"},
  };
  // the store is opened (and kept) by the first call
  ASSERT_TRUE(shell::testing::call(h, "get_preferences").ok);
  for (const auto& c : cases)
    expect_no_leak(c.cmd, 5, c.expected, [&] { return shell::testing::call(h, c.cmd, c.args).payload; });
}

}  // namespace
