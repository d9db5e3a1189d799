#include "shell/core/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/core/paths.hpp"

namespace shell {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kRequest = "activate\n";
constexpr std::string_view kAnswer = "ok\n";

std::optional<sockaddr_un> address_of(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& text = socket.native();
  if (text.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

int listen_on(const fs::path& socket) {
  auto addr = address_of(socket);
  if (!addr) return -1;
  // the lock is ours, so a socket file left here belongs to a copy that is gone
  ::unlink(socket.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The running copy and a later start are the same user; anything else on the socket is not
// talked to.
bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid();
}

bool owned_by_this_user(const struct stat& st) { return st.st_uid == ::getuid(); }

// The runtime folder holds the lock and socket only if it is a folder of this user that this
// user can write, the socket's path fits an address, and no lock or socket there belongs to
// someone else.
bool usable_runtime_dir(const fs::path& dir, const std::string& identifier) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_this_user(st)) return false;
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return false;
  if (!address_of(dir / (identifier + ".sock"))) return false;
  for (const char* suffix : {".lock", ".sock"})
    if (::lstat((dir / (identifier + suffix)).c_str(), &st) == 0 && !owned_by_this_user(st)) return false;
  return true;
}

// Creates the missing folders of `dir`, each readable by this user only.
void create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty() || fs::is_directory(dir, ec)) return;
  if (dir.has_relative_path() && dir.parent_path() != dir) create_private_dirs(dir.parent_path());
  ::mkdir(dir.c_str(), 0700);
}

// Waits until `fd` is readable or the deadline passes.
bool readable_by(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

// Reads up to a line feed (at most a few bytes) before the deadline.
std::string read_line(int fd, Clock::time_point deadline) {
  std::string line;
  char c = 0;
  while (line.size() < 64 && readable_by(fd, deadline)) {
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

// Asks the copy listening on `socket` to show its window; true once it has answered.
bool ask_running(const fs::path& socket, Clock::time_point deadline) {
  auto addr = address_of(socket);
  if (!addr) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0 && peer_is_this_user(fd) &&
      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size()))
    answered = read_line(fd, deadline) == kAnswer;
  ::close(fd);
  return answered;
}

}  // namespace

struct SingleInstance::State {
  bool primary = false;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  fs::path socket;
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
      ::unlink(socket.c_str());
    }
  }

  void answer(int client, const std::function<void()>& on_activate) {
    // only the same user may ask
    if (!peer_is_this_user(client)) return;
    if (read_line(client, Clock::now() + std::chrono::milliseconds(500)) != kRequest) return;
    on_activate();
    [[maybe_unused]] auto sent = ::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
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

std::optional<InstancePaths> instance_paths(const std::string& identifier) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    const fs::path dir(runtime);
    if (usable_runtime_dir(dir, identifier)) return InstancePaths{dir / (identifier + ".lock"), dir / (identifier + ".sock")};
  }
  auto dir = app_data_dir(identifier);
  if (!dir) return std::nullopt;
  return InstancePaths{*dir / "instance.lock", *dir / "instance.sock"};
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

Result<SingleInstance> SingleInstance::acquire(const InstancePaths& paths, std::chrono::milliseconds patience) {
  create_private_dirs(paths.lock.parent_path());
  const auto deadline = Clock::now() + patience;
  for (;;) {
    const int fd = ::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("cannot open " + paths.lock.string() + ": " + std::strerror(errno));
    // another user's lock says nothing about this user's copies
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !owned_by_this_user(st)) {
      ::close(fd);
      return fail(paths.lock.string() + " belongs to another user");
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      auto state = std::make_unique<State>();
      state->primary = true;
      state->lock_fd = fd;
      state->socket = paths.socket;
      // the pid is only for people looking; the lock itself is what counts
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] auto w = ::pwrite(fd, pid.data(), pid.size(), 0);
      }
      state->listen_fd = listen_on(paths.socket);
      return SingleInstance(std::move(state));
    }
    const int e = errno;
    ::close(fd);
    if (e != EWOULDBLOCK && e != EINTR) return fail("cannot lock " + paths.lock.string() + ": " + std::strerror(e));
    if (ask_running(paths.socket, deadline) || Clock::now() >= deadline) return SingleInstance(std::make_unique<State>());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool SingleInstance::primary() const { return state_ && state_->primary; }

void SingleInstance::serve(std::function<void()> on_activate) {
  if (!state_ || !state_->primary || state_->listen_fd < 0 || state_->thread.joinable()) return;
  if (::pipe2(state_->wake, O_CLOEXEC) != 0) return;
  state_->thread = std::thread([state = state_.get(), on_activate = std::move(on_activate)] { state->run(on_activate); });
}

void SingleInstance::release() {
  if (state_) state_->stop();
}

}  // namespace shell
