#include "shell/core/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

namespace shell {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kAnswer = "ok\n";

// The address of an abstract socket name; its length is part of the name.
struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

std::optional<Address> address_of(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  if (name.empty() || name.size() > sizeof a.addr.sun_path) return std::nullopt;
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return a;
}

std::string name_of(const struct stat& folder) {
  char name[64];
  const int n = std::snprintf(name, sizeof name, "%cinstance-of-folder/%llx:%llx", '\0',
                              static_cast<unsigned long long>(folder.st_dev), static_cast<unsigned long long>(folder.st_ino));
  return std::string(name, static_cast<std::size_t>(n));
}

// The listening socket, or -1 with errno set.
int listen_on(const std::string& name) {
  auto a = address_of(name);
  if (!a) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a->addr), a->length) != 0 || ::listen(fd, 16) != 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// The running copy and a later start are the same user; anything else on the socket is not
// talked to (an abstract name can be taken by anyone).
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

// Creates the missing folders of `dir`, each readable by this user only.
void create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  if (dir.has_relative_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool ready_by(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Reads up to a line feed (at most a few bytes) before the deadline.
std::string read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && ready_by(fd, POLLIN, deadline)) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Sends all of `text` before the deadline.
bool send_all(int fd, std::string_view text, Clock::time_point deadline) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) text.remove_prefix(static_cast<std::size_t>(sent));
    else if (sent < 0 && errno == EINTR) continue;
    else if (sent < 0 && errno == EAGAIN && ready_by(fd, POLLOUT, deadline)) continue;
    else return false;
  }
  return true;
}

// Asks the copy listening on `name` to show its window; true once it has answered. Nothing here
// blocks: anyone can bind the name first, and a socket whose backlog is full (connect() would wait
// for an accept that never comes) or a peer that never answers must not hold a start past its
// deadline.
bool ask_running(const std::string& name, Clock::time_point deadline) {
  auto a = address_of(name);
  if (!a) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // a full backlog gives EAGAIN at once: the caller tries again until its deadline
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&a->addr), a->length) == 0;
  if (!connected && errno == EINPROGRESS && ready_by(fd, POLLOUT, deadline)) {
    int error = 0;
    socklen_t len = sizeof error;
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  const bool answered = connected && peer_is_this_user(fd) && send_all(fd, kRequest, deadline) &&
                        read_line(fd, deadline) == kAnswer;
  ::close(fd);
  return answered;
}

}  // namespace

struct SingleInstance::State {
  bool primary = false;
  bool reached = false;        // a later start: the running copy answered
  std::string listen_error;    // the running copy: why later starts cannot reach it
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  std::thread thread;

  void stop() {
    if (thread.joinable()) {
      const char c = 'x';
      [[maybe_unused]] auto w = ::write(wake[1], &c, 1);
      thread.join();
    }
    for (int* fd : {&wake[0], &wake[1]})
      if (*fd >= 0) {
        ::close(*fd);
        *fd = -1;
      }
    if (listen_fd >= 0) {
      ::close(listen_fd);
      listen_fd = -1;
    }
  }

  void answer(int client, const std::function<void()>& on_activate) {
    // only the same user may ask
    if (!peer_is_this_user(client)) return;
    if (read_line(client, Clock::now() + std::chrono::milliseconds(500)) != kRequest) return;
    on_activate();
    [[maybe_unused]] auto sent = ::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void run(const std::function<void()>& on_activate) {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      const int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client, on_activate);
      ::close(client);
    }
  }

  ~State() {
    stop();
    if (lock_fd >= 0) ::close(lock_fd);
  }
};

std::optional<std::string> instance_socket_name(const fs::path& data_dir) {
  struct stat st{};
  if (::stat(data_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return name_of(st);
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

Result<SingleInstance> SingleInstance::acquire(const fs::path& data_dir, std::chrono::milliseconds patience) {
  create_private_dirs(data_dir);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    // the folder itself is the lock: every copy over this data, whoever started it and with
    // whatever environment, meets here
    const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + data_dir.string() + ": " + std::strerror(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
      const int e = errno;
      ::close(fd);
      return fail("cannot read " + data_dir.string() + ": " + std::strerror(e));
    }
    const std::string name = name_of(st);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto state = std::make_unique<State>();
      state->primary = true;
      state->lock_fd = fd;
      state->listen_fd = listen_on(name);
      // it runs all the same: the lock still keeps a second copy off the data
      if (state->listen_fd < 0) state->listen_error = std::strerror(errno);
      return SingleInstance(std::move(state));
    }
    const int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK && e != EINTR) return fail("cannot lock " + data_dir.string() + ": " + std::strerror(e));
    const bool reached = ask_running(name, deadline);
    const auto now = Clock::now();
    if (reached || now >= deadline) {
      auto state = std::make_unique<State>();
      state->reached = reached;
      return SingleInstance(std::move(state));
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), deadline - now));
  }
}

bool SingleInstance::primary() const { return state_ && state_->primary; }

bool SingleInstance::reached() const { return state_ && state_->reached; }

std::optional<std::string> SingleInstance::listen_error() const {
  if (!state_ || !state_->primary || state_->listen_error.empty()) return std::nullopt;
  return state_->listen_error;
}

void SingleInstance::serve(std::function<void()> on_activate) {
  if (!state_ || !state_->primary || state_->listen_fd < 0 || state_->thread.joinable()) return;
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) return;
  state_->thread = std::thread([state = state_.get(), on_activate = std::move(on_activate)] { state->run(on_activate); });
}

void SingleInstance::release() {
  if (state_) state_->stop();
}

}  // namespace shell
