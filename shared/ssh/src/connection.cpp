#include "tolvanmere_ssh/connection.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/core/paths.hpp"
#include "shell/core/utf8.hpp"
#include "wire.hpp"

namespace tolvanmere_ssh {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

struct KeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyFree>;


class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

std::uint64_t ms_count(milliseconds d) { return static_cast<std::uint64_t>(d.count()); }

int poll_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  // round up so a wait never spins on a zero timeout just before the deadline
  return static_cast<int>(std::clamp<long long>(left + 1, 1, INT_MAX));
}

// "64 MiB", "4 KiB", "100 bytes"
std::string size_text(std::size_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// ---- the private key --------------------------------------------------------------------------

int refuse_passphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Far above any private key file (an RSA key of 16384 bits is about 12 KiB).
constexpr std::size_t KEY_FILE_LIMIT = 64 * 1024;

SshResult<KeyHandle> load_private_key(const fs::path& path) {
  const std::string shown = path.string();
  const auto refuse = [&](const std::string& why) {
    return std::unexpected(SshError::key_not_found(shown + ": " + why));
  };
  const std::string too_large = "larger than any key file (over " + size_text(KEY_FILE_LIMIT) + ")";
  const auto no_key_file = [&](const struct stat& st) -> std::optional<std::string> {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (static_cast<std::uintmax_t>(st.st_size) > KEY_FILE_LIMIT) return too_large;
    return std::nullopt;
  };
  // A device or a FIFO is refused before it is opened; links are followed, as users link keys.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (auto why = no_key_file(st)) return refuse(*why);
  // the path may have changed since: a FIFO put there must not block the open
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return refuse(std::strerror(errno));
  if (::fstat(fd.get(), &st) != 0) return refuse(std::strerror(errno));
  if (auto why = no_key_file(st)) return refuse(*why);
  std::string text;
  text.reserve(KEY_FILE_LIMIT + 1);  // one buffer, so no copy of the key is left behind unwiped
  char buf[4096];
  while (text.size() <= KEY_FILE_LIMIT) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, KEY_FILE_LIMIT + 1 - text.size()));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      OPENSSL_cleanse(text.data(), text.size());
      return refuse(std::strerror(err));
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  OPENSSL_cleanse(buf, sizeof buf);
  if (text.size() > KEY_FILE_LIMIT) {  // it grew while it was read
    OPENSSL_cleanse(text.data(), text.size());
    return refuse(too_large);
  }
  bool wanted_passphrase = false;
  ssh_key key = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, refuse_passphrase, &wanted_passphrase, &key);
  OPENSSL_cleanse(text.data(), text.size());
  if (rc != SSH_OK || !key) {
    if (key) ssh_key_free(key);
    const char* why = wanted_passphrase ? "the key is protected by a passphrase"
                                        : "not a private key in a format that can be read";
    return std::unexpected(SshError::key_not_found(shown + ": " + why));
  }
  return KeyHandle(key);
}

// ---- lookup and TCP, both under the connect deadline ----------------------------------------

struct Lookup {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  int err = 0;
  addrinfo* result = nullptr;
};

struct AddrFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrFree>;

enum class Outcome { Ok, Failed, TimedOut };

// getaddrinfo cannot be given a time limit, so it runs on a thread of its own that the caller
// may abandon at the deadline.
Outcome resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline, AddrList& out,
                std::string& error) {
  auto state = std::make_shared<Lookup>();
  std::thread([state, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
    const int err = errno;
    std::lock_guard lock(state->mutex);
    if (state->abandoned) {
      if (rc == 0) freeaddrinfo(result);
      return;
    }
    state->rc = rc;
    state->err = err;
    state->result = result;
    state->done = true;
    state->cv.notify_all();
  }).detach();
  std::unique_lock lock(state->mutex);
  if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
    state->abandoned = true;
    return Outcome::TimedOut;
  }
  if (state->rc != 0) {
    error = state->rc == EAI_SYSTEM ? std::strerror(state->err) : gai_strerror(state->rc);
    return Outcome::Failed;
  }
  out.reset(state->result);
  return Outcome::Ok;
}

Outcome tcp_connect(const addrinfo* addrs, Clock::time_point deadline, Fd& out, std::string& error) {
  error = "no address to connect to";
  for (const addrinfo* a = addrs; a; a = a->ai_next) {
    Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      error = std::strerror(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        error = std::strerror(errno);
        continue;
      }
      pollfd p{fd.get(), POLLOUT, 0};
      int rc;
      do {
        rc = ::poll(&p, 1, poll_ms(deadline));
      } while ((rc < 0 && errno == EINTR) || (rc == 0 && Clock::now() < deadline));
      if (rc == 0) return Outcome::TimedOut;
      int err = 0;
      socklen_t len = sizeof err;
      if (rc < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) {
        error = std::strerror(err);
        continue;
      }
    }
    // each command is a few small messages; without this, Nagle and delayed ACKs add ~40 ms to each
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    out = std::move(fd);
    return Outcome::Ok;
  }
  return Outcome::Failed;
}

// Waits until the session's socket can make progress; false once the deadline has passed.
bool wait_socket(ssh_session s, Clock::time_point deadline) {
  if (Clock::now() >= deadline) return false;
  pollfd p{ssh_get_fd(s), POLLIN, 0};
  if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) p.events |= POLLOUT;
  int rc;
  do {
    rc = ::poll(&p, 1, poll_ms(deadline));
  } while (rc < 0 && errno == EINTR);
  return rc != 0 || Clock::now() < deadline;
}

bool session_gone(ssh_session s) { return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0; }

std::string error_of(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "unknown error";
}

shell::Result<HostKey> server_host_key(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return shell::fail("the server sent no host key");
  KeyHandle held(key);
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return shell::fail("cannot encode the host key");
  auto blob = wire::base64_decode(b64);
  ssh_string_free_char(b64);
  if (!blob) return shell::fail("cannot encode the host key");
  auto type = wire::leading_string(*blob);
  if (!type) return shell::fail("cannot encode the host key");
  return HostKey{*type, std::move(*blob)};
}

// ---- a command's channel -----------------------------------------------------------------------

struct ChannelState {
  std::string out, err;
  std::optional<std::uint32_t> exit_code;
  std::optional<std::string> exit_signal;
  std::uint64_t messages = 0;
  std::size_t limit = 0;        // bytes of stdout
  std::size_t error_limit = 0;  // bytes of stderr kept
  bool over_limit = false;
  bool closed = false;
};

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* user) {
  auto* st = static_cast<ChannelState*>(user);
  ++st->messages;
  const auto* bytes = static_cast<const char*>(data);
  // libssh reports every extended-data message as stderr (type 1 is the only one in use).
  // Whatever the login shell says there, the command goes on: past the bound it is dropped.
  if (is_stderr) {
    st->err.append(bytes, std::min<std::size_t>(len, st->error_limit - st->err.size()));
    return static_cast<int>(len);
  }
  // past the limit nothing more is kept; the wait loop then stops the command
  if (st->over_limit || len > st->limit - st->out.size()) {
    st->over_limit = true;
    return static_cast<int>(len);
  }
  std::string& buf = st->out;
  // grown by doubling, but never beyond the limit
  if (buf.size() + len > buf.capacity())
    buf.reserve(std::min(st->limit, std::max(buf.capacity() * 2, buf.size() + len)));
  buf.append(bytes, len);
  return static_cast<int>(len);
}
void on_eof(ssh_session, ssh_channel, void* user) { ++static_cast<ChannelState*>(user)->messages; }
void on_close(ssh_session, ssh_channel, void* user) {
  auto* st = static_cast<ChannelState*>(user);
  ++st->messages;
  st->closed = true;
}
void on_exit_status(ssh_session, ssh_channel, int status, void* user) {
  auto* st = static_cast<ChannelState*>(user);
  st->exit_code = static_cast<std::uint32_t>(status);
  ++st->messages;
}
void on_exit_signal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*, void* user) {
  auto* st = static_cast<ChannelState*>(user);
  // the name ends up in error texts: a server's junk there becomes no name
  const std::string_view name = signal ? signal : "";
  const bool plain = name.size() <= 32 && std::ranges::all_of(name, [](char c) { return c > ' ' && c < 0x7F; });
  st->exit_signal = plain ? std::string(name) : std::string();
  ++st->messages;
}

// The channel with our callbacks on it. libssh may keep a freed channel until the server's
// close arrives, so the callbacks (which point into this call's frame) are taken off first.
class Channel {
 public:
  Channel(ssh_session s, ssh_channel_callbacks callbacks) : channel_(ssh_channel_new(s)), callbacks_(callbacks) {
    if (channel_) ssh_set_channel_callbacks(channel_, callbacks_);
  }
  ~Channel() {
    if (!channel_) return;
    ssh_remove_channel_callbacks(channel_, callbacks_);
    ssh_channel_free(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ssh_channel get() const { return channel_; }

 private:
  ssh_channel channel_;
  ssh_channel_callbacks callbacks_;
};

struct EventFree {
  ssh_session session;
  void operator()(ssh_event e) const {
    if (session) ssh_event_remove_session(e, session);
    ssh_event_free(e);
  }
};

// "600 s", "1500 ms"
std::string duration_text(milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

SshError stopped(const SshSession& session, const std::string& why) {
  return SshError::command_failed(session.server() + " " + why + "; the command was stopped");
}

}  // namespace

shell::Result<HostKeyTrust> ClientHandler::check_server_key(const HostKey& key) const {
  return verify_host_key(user_known_hosts_file(), host_, port_, key);
}

namespace {

// A descriptor's device and inode; none when it is not open.
std::optional<std::pair<std::uint64_t, std::uint64_t>> identity_of(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return std::pair<std::uint64_t, std::uint64_t>(st.st_dev, st.st_ino);
}

}  // namespace

SshSession::SshSession(ssh_session_struct* session, int socket, std::string server)
    : session_(session), socket_{socket, identity_of(socket)}, server_(std::move(server)) {}

SshSession::SshSession(SshSession&& o) noexcept
    : session_(std::exchange(o.session_, nullptr)),
      socket_(std::exchange(o.socket_, {})),
      server_(std::move(o.server_)),
      unsaved_host_key_(std::move(o.unsaved_host_key_)) {}

SshSession& SshSession::operator=(SshSession&& o) noexcept {
  if (this != &o) {
    release();
    session_ = std::exchange(o.session_, nullptr);
    socket_ = std::exchange(o.socket_, {});
    server_ = std::move(o.server_);
    unsaved_host_key_ = std::move(o.unsaved_host_key_);
  }
  return *this;
}

SshSession::~SshSession() { release(); }

// Ends the session (a disconnect message while the socket is open), then closes the socket
// exactly once: here when libssh left it open, not at all when libssh closed it, so a number
// that another thread has opened since is never touched. Socket inodes are not reused.
void SshSession::release() {
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  if (socket_.identity && identity_of(socket_.fd) == socket_.identity) ::close(socket_.fd);
  socket_ = {};
}

SshResult<SshSession> connect_with_key(const std::string& host, std::uint16_t port, const std::string& username,
                                       const fs::path& key_path) {
  return detail::connect_with_key(host, port, username, key_path, CONNECT_TIMEOUT);
}

namespace detail {

SshResult<SshSession> connect_with_key(const std::string& host, std::uint16_t port, const std::string& username,
                                       const fs::path& key_path, milliseconds connect_limit) {
  auto key = load_private_key(key_path);
  if (!key) return std::unexpected(key.error());

  const auto deadline = Clock::now() + connect_limit;
  const auto timed_out = [&] { return std::unexpected(SshError::timeout(ms_count(connect_limit))); };
  std::string error;
  AddrList addrs;
  switch (resolve(host, port, deadline, addrs, error)) {
    case Outcome::TimedOut: return timed_out();
    case Outcome::Failed: return std::unexpected(SshError::connection_failed(error));
    case Outcome::Ok: break;
  }
  Fd fd;
  switch (tcp_connect(addrs.get(), deadline, fd, error)) {
    case Outcome::TimedOut: return timed_out();
    case Outcome::Failed: return std::unexpected(SshError::connection_failed(error));
    case Outcome::Ok: break;
  }

  ssh_session raw_session = ssh_new();
  if (!raw_session) return std::unexpected(SshError::connection_failed("cannot create an SSH session"));
  // from here on every return releases the session and closes the socket
  SshSession session(raw_session, fd.release(), host + ":" + std::to_string(port));
  ssh_session s = session.native();
  // the user's ssh config is not ours to apply; the socket is already connected
  int no = 0;
  unsigned int port_value = port;
  const ClientHandler handler(host, port);
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port_value) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, username.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK)
    return std::unexpected(SshError::connection_failed(error_of(s)));
  if (auto known = user_known_hosts_file()) {
    // libssh reads this file only to prefer the host key types already recorded for the host
    ssh_options_set(s, SSH_OPTIONS_SSH_DIR, known->parent_path().c_str());
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known->c_str());
  }
  socket_t raw = session.socket_.fd;
  if (ssh_options_set(s, SSH_OPTIONS_FD, &raw) != SSH_OK)
    return std::unexpected(SshError::connection_failed(error_of(s)));
  ssh_set_blocking(s, 0);

  while (true) {
    const int rc = ssh_connect(s);
    if (rc == SSH_OK) break;
    if (rc != SSH_AGAIN) return std::unexpected(SshError::connection_failed(error_of(s)));
    if (!wait_socket(s, deadline)) return timed_out();
  }
  auto server_key = server_host_key(s);
  if (!server_key) return std::unexpected(SshError::connection_failed(server_key.error()));
  auto trusted = handler.check_server_key(*server_key);
  if (!trusted) return std::unexpected(SshError::connection_failed(trusted.error()));
  // only the connection test has a reply to carry this; for the other commands stderr is all
  if (trusted->unsaved) {
    std::fprintf(stderr, "%s\n", trusted->unsaved->c_str());
    session.unsaved_host_key_ = std::move(trusted->unsaved);
  }

  const auto auth_deadline = Clock::now() + AUTH_TIMEOUT;
  int rc;
  while ((rc = ssh_userauth_publickey(s, nullptr, key->get())) == SSH_AUTH_AGAIN) {
    if (!wait_socket(s, auth_deadline)) return std::unexpected(SshError::timeout(ms_count(AUTH_TIMEOUT)));
  }
  if (rc == SSH_AUTH_SUCCESS) return session;
  if (rc == SSH_AUTH_ERROR && !session_gone(s))
    return std::unexpected(SshError::authentication_failed(error_of(s)));
  return std::unexpected(SshError::authentication_failed("Public key authentication rejected"));
}

}  // namespace detail

namespace {

SshResult<CommandBytes> run_command(SshSession& session, std::string_view command, milliseconds idle_limit,
                                    const CommandLimits& limits) {
  ssh_session s = session.native();
  ChannelState state;
  state.limit = limits.output_bytes;
  state.error_limit = limits.error_bytes;
  ssh_channel_callbacks_struct callbacks{};
  callbacks.userdata = &state;
  callbacks.channel_data_function = on_data;
  callbacks.channel_eof_function = on_eof;
  callbacks.channel_close_function = on_close;
  callbacks.channel_exit_status_function = on_exit_status;
  callbacks.channel_exit_signal_function = on_exit_signal;
  ssh_callbacks_init(&callbacks);

  // callbacks set before anything can arrive, so no message is missed
  Channel channel(s, &callbacks);
  if (!channel.get()) return std::unexpected(SshError::command_failed(error_of(s)));

  const auto open_deadline = Clock::now() + CHANNEL_OPEN_TIMEOUT;
  int rc;
  while ((rc = ssh_channel_open_session(channel.get())) == SSH_AGAIN) {
    if (!wait_socket(s, open_deadline)) return std::unexpected(SshError::timeout(ms_count(CHANNEL_OPEN_TIMEOUT)));
  }
  if (rc != SSH_OK) return std::unexpected(SshError::command_failed(error_of(s)));

  // Hand the request over and do not wait for its answer here: a refusal is one more message
  // on the channel, and the idle limit below ends a channel that then stays silent.
  const std::string text(command);
  rc = ssh_channel_request_exec(channel.get(), text.c_str());
  if (rc == SSH_ERROR && ssh_get_error_code(s) != SSH_REQUEST_DENIED)
    return std::unexpected(SshError::command_failed(error_of(s)));

  std::unique_ptr<ssh_event_struct, EventFree> event(ssh_event_new(), EventFree{s});
  if (!event || ssh_event_add_session(event.get(), s) != SSH_OK) {
    if (event) event.get_deleter().session = nullptr;
    return std::unexpected(SshError::command_failed("cannot wait for the channel"));
  }
  // Every message restarts the idle limit, so a server that keeps talking is ended by the size
  // of what it sends or by the limit on the whole command. Freeing the channel closes it, and
  // what the server still sends meanwhile is bounded by the channel's window.
  const auto give_up = Clock::now() + limits.total;
  auto deadline = Clock::now() + idle_limit;
  std::uint64_t seen = state.messages;
  while (!state.closed && !state.over_limit && !session_gone(s)) {
    const auto now = Clock::now();
    if (now >= give_up)
      return std::unexpected(stopped(session, "was still running the command after " + duration_text(limits.total)));
    if (now >= deadline) return std::unexpected(SshError::timeout(ms_count(idle_limit)));
    rc = ssh_event_dopoll(event.get(), poll_ms(std::min(deadline, give_up)));
    if (state.messages != seen) {
      seen = state.messages;
      deadline = Clock::now() + idle_limit;
    }
    if (rc == SSH_ERROR) break;  // the connection is gone: the end of the messages
  }
  if (state.over_limit)
    return std::unexpected(stopped(session, "sent more than " + size_text(limits.output_bytes) + " of output"));
  return CommandBytes{std::move(state.out), std::move(state.err), state.exit_code, std::move(state.exit_signal)};
}

}  // namespace

namespace detail {

SshResult<CommandOutput> exec_command(SshSession& session, std::string_view command, milliseconds idle_limit,
                                      const CommandLimits& limits) {
  auto out = run_command(session, command, idle_limit, limits);
  if (!out) return std::unexpected(out.error());
  return CommandOutput{shell::utf8::lossy_reusing(std::move(out->stdout_bytes)),
                       shell::utf8::lossy_reusing(std::move(out->stderr_bytes)), out->exit_code,
                       std::move(out->exit_signal)};
}

}  // namespace detail

SshResult<CommandOutput> exec_command(SshSession& session, std::string_view command, const CommandLimits& limits) {
  return detail::exec_command(session, command, COMMAND_IDLE_TIMEOUT, limits);
}

SshResult<CommandBytes> exec_command_bytes(SshSession& session, std::string_view command, const CommandLimits& limits) {
  return run_command(session, command, COMMAND_IDLE_TIMEOUT, limits);
}

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

ConnectionTestResult test_connection(const std::string& host, std::uint16_t port, const std::string& username,
                                     const fs::path& key_path) {
  const auto start = Clock::now();
  const auto elapsed = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
  };
  ConnectionTestResult report;
  auto session = connect_with_key(host, port, username, key_path);
  report.latency_ms = elapsed();
  if (!session) {
    report.error = session.error().to_string();
    return report;
  }
  report.success = true;
  report.error = session->unsaved_host_key();
  if (auto os = exec_command(*session, "uname -s -r")) report.server_os = std::string(trim(os->stdout_text));
  if (auto which = exec_command(*session, "which claude 2>/dev/null"))
    report.claude_available = which->exit_code == 0u && !trim(which->stdout_text).empty();
  return report;
}

}  // namespace tolvanmere_ssh
