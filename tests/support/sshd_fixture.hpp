#pragma once
// A real OpenSSH sshd on 127.0.0.1 for SSH tests, and a listener that never speaks.
//
//   larkspin::testing::SshdServer server;   // HOME now points at a fresh client home
//   server.start();                         // throws with sshd's log when it cannot start
//   auto s = tolvanmere_ssh::connect_with_key(server.host(), server.port(), server.user(),
//                                             server.key_path());
//   server.run_on_server("mkdir -p /tmp/x");  // as the login user, on the server's machine
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/process.hpp"
#include "tests/support/temp_dirs.hpp"

namespace larkspin::testing {

class SshdServer {
 public:
  SshdServer();   // sets up the client HOME; the server is not started yet
  ~SshdServer();  // stops the server
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  void start();
  void stop();
  // Every session runs this script in place of its command, which the script finds in
  // $SSH_ORIGINAL_COMMAND (sshd's ForceCommand). Set before start().
  void set_force_command(std::filesystem::path script) { force_command_ = std::move(script); }

  std::string host() const { return "127.0.0.1"; }
  std::uint16_t port() const { return port_; }
  // The login user: the user running the tests (root in CI).
  const std::string& user() const { return user_; }
  // HOME of the client side while this object lives; its ~/.ssh starts empty.
  const std::filesystem::path& client_home() const { return home_.path(); }
  // The app's data directory under the client HOME.
  std::filesystem::path data_dir() const;
  // A key pair made by the app's own key generation, authorized on the server.
  const std::filesystem::path& key_path() const { return key_path_; }
  const std::string& public_key() const { return public_key_; }
  // Adds one line to the server's authorized keys.
  void authorize(const std::string& public_key_line);
  // The server's host key line: "ssh-ed25519 AAAA... comment".
  std::string host_public_key() const;
  // Runs a command with /bin/sh as the login user on the server's machine (this one), with the
  // HOME and PATH of the server's sessions.
  shell::ProcessOutput run_on_server(const std::string& command) const;
  // HOME of the server's sessions (they start in the login user's real home folder, but read
  // no start-up files from it).
  std::filesystem::path server_home() const { return server_dir() / "home"; }
  // A folder first on the PATH of the server's sessions, for fake programs.
  std::filesystem::path server_bin_dir() const { return server_dir() / "bin"; }
  // The server's own folder (configuration, host key, log).
  const std::filesystem::path& server_dir() const { return server_dir_.path(); }
  std::string log() const;
  // Options for the `ssh` program that make it trust this server's host key (from a known-hosts
  // file of the test's own) and read no user configuration, ending in a blank.
  std::string ssh_client_options() const;

 private:
  bool try_start();

  TempHome home_;
  TempDir server_dir_{"larkspin-sshd"};
  std::string user_;
  std::filesystem::path key_path_;
  std::string public_key_;
  std::uint16_t port_ = 0;
  int pid_ = -1;
  std::filesystem::path force_command_;
};

// Accepts TCP connections on 127.0.0.1 and never sends a byte: it holds each one open, or with
// `hang_up` closes each one as soon as it is accepted.
class SilentServer {
 public:
  explicit SilentServer(bool hang_up = false);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace larkspin::testing
