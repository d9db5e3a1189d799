#pragma once
// One authenticated SSH connection per command call, remote commands on it one at a time, and
// the connection test. Every call blocks its thread; run them off the main thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tolvanmere_ssh/error.hpp"
#include "tolvanmere_ssh/types.hpp"
#include "tolvanmere_ssh/known_hosts.hpp"

// libssh's handle types, without its header
struct ssh_session_struct;

namespace tolvanmere_ssh {

// Lookup, TCP connection, version exchange, key exchange and host-key check together.
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{15000};
// One wait for the next message on a command's channel.
inline constexpr std::chrono::milliseconds COMMAND_IDLE_TIMEOUT{30000};
// Public-key authentication, from the request to the server's answer.
inline constexpr std::chrono::milliseconds AUTH_TIMEOUT{30000};
// Opening a command's channel, from the request to the server's confirmation.
inline constexpr std::chrono::milliseconds CHANNEL_OPEN_TIMEOUT{30000};

// Error output kept of one command: room for any message worth showing. A login shell whose rc
// file complains at every start must not cost a command its result, so the rest is dropped.
inline constexpr std::size_t ERROR_OUTPUT_KEPT = 16 * 1024;

// What one remote command may send back before it is stopped, so a server that keeps talking
// is cut off: what it prints on stdout, and its whole running time. Error output never stops
// it; past `error_bytes` it is dropped.
struct CommandLimits {
  std::size_t output_bytes;  // stdout only
  std::chrono::milliseconds total;
  std::size_t error_bytes = ERROR_OUTPUT_KEPT;
};
// For a command that answers a line or a few (uname, which); the listing and the search, which
// print a line per entry, pass limits of their own.
inline constexpr CommandLimits COMMAND_LIMITS{std::size_t{1} << 20, std::chrono::minutes(10)};

// The output of one remote command, decoded once at the end as UTF-8 (invalid bytes become
// U+FFFD). `stdout` and `stderr` are macros of <cstdio>, hence the longer names.
struct CommandOutput {
  std::string stdout_text;             // all data messages, in order
  std::string stderr_text;             // extended-data messages of type 1, up to the limit's bound
  std::optional<std::uint32_t> exit_code;  // the last exit status; none after a signal
  std::optional<std::string> exit_signal;  // the signal that ended the command, as sshd names it ("KILL")
};

// The same as the server sent it, not decoded: for output whose bytes must be told apart from
// the U+FFFD that decoding puts in place of invalid ones.
struct CommandBytes {
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> exit_signal;
};

// Decides on the server's host key for the host and port that were asked for; every other
// session event keeps libssh's default handling.
class ClientHandler {
 public:
  ClientHandler(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
  // Trust (recording a host seen for the first time) or the refusal text.
  shell::Result<HostKeyTrust> check_server_key(const HostKey& key) const;

 private:
  std::string host_;
  std::uint16_t port_;
};

class SshSession;
namespace detail {
// connect_with_key with another connect limit, so a silent server can be tested without 15 s waits.
SshResult<SshSession> connect_with_key(const std::string& host, std::uint16_t port, const std::string& username,
                                       const std::filesystem::path& key_path, std::chrono::milliseconds connect_limit);
}  // namespace detail

// An authenticated connection. Releasing it ends the session and closes the socket.
class SshSession {
 public:
  SshSession(SshSession&&) noexcept;
  SshSession& operator=(SshSession&&) noexcept;
  ~SshSession();

  ssh_session_struct* native() const { return session_; }
  // The server as the error texts name it: host, a colon and the port.
  const std::string& server() const { return server_; }
  // Why the server, seen for the first time, could not be added to known_hosts; connecting
  // also writes it to stderr.
  const std::optional<std::string>& unsaved_host_key() const { return unsaved_host_key_; }

 private:
  friend SshResult<SshSession> detail::connect_with_key(const std::string&, std::uint16_t, const std::string&,
                                                        const std::filesystem::path&, std::chrono::milliseconds);
  // Takes the session and the connected socket that is handed to it.
  SshSession(ssh_session_struct* session, int socket, std::string server);
  void release();

  // The socket handed to libssh. libssh leaves it open when the session is freed, but closes it
  // itself on some error paths; its identity (device, inode) tells whether its number still names it.
  struct Socket {
    int fd = -1;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  };

  ssh_session_struct* session_ = nullptr;
  Socket socket_;
  std::string server_;
  std::optional<std::string> unsaved_host_key_;
};

// Loads the key (no passphrase), connects within CONNECT_TIMEOUT, checks the host key and
// authenticates by public key within AUTH_TIMEOUT.
SshResult<SshSession> connect_with_key(const std::string& host, std::uint16_t port, const std::string& username,
                                       const std::filesystem::path& key_path);

// Runs one command on its own channel. A non-zero exit status or a signal is no error here;
// stdout past the limit or a command still running at its end is (CommandFailed, naming the
// server).
SshResult<CommandOutput> exec_command(SshSession& session, std::string_view command,
                                      const CommandLimits& limits = COMMAND_LIMITS);
// exec_command without the decoding.
SshResult<CommandBytes> exec_command_bytes(SshSession& session, std::string_view command,
                                           const CommandLimits& limits = COMMAND_LIMITS);

// Never fails: a failed connection is reported inside the result, and so is, beside a success,
// a server that could not be added to known_hosts.
ConnectionTestResult test_connection(const std::string& host, std::uint16_t port, const std::string& username,
                                     const std::filesystem::path& key_path);

namespace detail {
// exec_command with another idle limit, so the per-wait rule can be tested without 30 s waits.
SshResult<CommandOutput> exec_command(SshSession& session, std::string_view command,
                                      std::chrono::milliseconds idle_limit,
                                      const CommandLimits& limits = COMMAND_LIMITS);
}  // namespace detail

}  // namespace tolvanmere_ssh
