// The one-copy lock and socket: a later start over the same data folder reaches the running copy,
// whatever its environment and whichever path it took to the folder; nothing written in the
// folder can take the lock's place.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "shell/core/paths.hpp"
#include "shell/core/single_instance.hpp"
#include "shell/core/store.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using larkspin::testing::TempDir;
using larkspin::testing::TempHome;
using shell::SingleInstance;

// Locks `dir` the way a running copy does, without answering on the socket.
int hold_lock(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  return fd;
}

// The address of an abstract socket name.
struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

Address address_of(const std::string& name) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, name.data(), name.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return a;
}

// Whether something listens on the socket of the folder `dir`.
bool listening(const fs::path& dir) {
  auto name = shell::instance_socket_name(dir);
  if (!name) return false;
  const Address a = address_of(*name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const bool ok = ::connect(fd, a.get(), a.length) == 0;
  ::close(fd);
  return ok;
}

TEST(SingleInstance, ALaterStartReachesTheRunningCopy) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  {
    auto first = SingleInstance::acquire(data);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->primary());
    std::atomic<int> asked = 0;
    first->serve([&] { ++asked; });

    EXPECT_EQ(first->listen_error(), std::nullopt);
    for (int i = 1; i <= 2; ++i) {
      auto later = SingleInstance::acquire(data);
      ASSERT_TRUE(later) << later.error();
      EXPECT_FALSE(later->primary());
      EXPECT_TRUE(later->reached());
      EXPECT_EQ(asked.load(), i);
    }
    first->release();
    EXPECT_FALSE(listening(data));
  }
  // once the running copy is gone the next start runs
  auto next = SingleInstance::acquire(data);
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->primary());
}

TEST(SingleInstance, FilesOfAnOlderBuildDoNotBlock) {
  TempDir dir;
  // what a crashed copy of an older build left: a lock file nobody holds and a socket file
  // nobody listens on
  larkspin::testing::write_file(dir.path() / "instance.lock", "12345\n");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir.path() / "instance.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  auto first = SingleInstance::acquire(dir.path());
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->primary());
  std::atomic<int> asked = 0;
  first->serve([&] { ++asked; });
  auto later = SingleInstance::acquire(dir.path());
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->primary());
  EXPECT_EQ(asked.load(), 1);
}

TEST(SingleInstance, ALockHolderThatDoesNotAnswerStillCountsAsRunning) {
  TempDir dir;
  // another copy holds the lock but is not listening (yet or any more)
  const int holder = hold_lock(dir.path());
  auto later = SingleInstance::acquire(dir.path(), 200ms);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->primary());
  EXPECT_FALSE(later->reached());

  // it lets go while a start waits: that start runs
  std::thread letgo([&] {
    std::this_thread::sleep_for(100ms);
    ::close(holder);
  });
  auto next = SingleInstance::acquire(dir.path(), 2s);
  letgo.join();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->primary());
}

// Sets or clears an environment variable for the scope's lifetime.
class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// su, sudo -u and some remote X sessions start without XDG_RUNTIME_DIR: a start with it and one
// without run over one preferences file, so they must meet. A deep HOME, too deep for a socket
// path, and a second path to the same folder meet all the same.
TEST(SingleInstance, EveryStartOverOneDataFolderMeetsTheRunningCopy) {
  const std::string id = "com.example.app";
  struct Case {
    std::string name;
    bool first_has_runtime;
    bool later_has_runtime;
    bool later_through_link = false;
    bool deep_home = false;
  };
  const Case cases[] = {
      {"the first start has the runtime folder, the later one not", true, false},
      {"the later start has the runtime folder, the first one not", false, true},
      {"the later start reaches the folder through a link", true, true, true},
      {"a home too deep for a socket path", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome home;
    std::optional<EnvVar> deep;
    if (c.deep_home) {
      const fs::path deep_home = home.path() / std::string(100, 'h') / std::string(100, 'o');
      fs::create_directories(deep_home);
      deep.emplace("HOME", deep_home.string());
    }
    TempDir runtime;
    ::chmod(runtime.path().c_str(), 0700);
    auto data_dir = [&](bool with_runtime) {
      EnvVar env("XDG_RUNTIME_DIR", with_runtime ? std::optional(runtime.path().string()) : std::nullopt);
      auto dir = shell::app_data_dir(id);
      EXPECT_TRUE(dir);
      return dir.value_or(fs::path());
    };
    const fs::path data = data_dir(c.first_has_runtime);
    auto first = SingleInstance::acquire(data);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->primary());
    std::atomic<int> asked = 0;
    first->serve([&] { ++asked; });

    fs::path later_dir = data_dir(c.later_has_runtime);
    if (c.later_through_link) {
      fs::create_directory_symlink(later_dir, home.path() / "link");
      later_dir = home.path() / "link";
    }
    auto later = SingleInstance::acquire(later_dir, 300ms);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->primary()) << "two copies run over one data folder";
    EXPECT_TRUE(later->reached());
    EXPECT_EQ(asked.load(), 1) << "the running copy was not asked to show its window";
    EXPECT_TRUE(fs::is_empty(runtime.path())) << "the runtime folder took part";
  }
}

// Store files are opened by name inside the data folder: none of them can stand in for the lock
// or the socket, because neither is a file there.
TEST(SingleInstance, NoStoreFileTakesTheLocksPlace) {
  TempHome home;
  const fs::path data = home.path() / "data";
  auto first = SingleInstance::acquire(data);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->primary());
  std::atomic<int> asked = 0;
  first->serve([&] { ++asked; });
  EXPECT_TRUE(fs::is_empty(data)) << "the lock left a file in the data folder";
  struct stat st{};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  for (const char* name : {"instance.lock", "instance.sock", "preferences.json"}) {
    auto store = shell::Store::open(data / name);
    store->set("k", 1);
    ASSERT_TRUE(store->save());
  }
  auto later = SingleInstance::acquire(data, 300ms);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->primary());
  EXPECT_EQ(asked.load(), 1);
}

constexpr uid_t kOtherUser = 65534;  // nobody

bool can_act_as_other_user() { return ::geteuid() == 0; }

// Runs `body` in a child that has become another user; the child writes one byte to `ready` once
// it is set up and then waits to be killed.
pid_t as_other_user(const std::function<void(int ready)>& body) {
  int seen[2];
  EXPECT_EQ(::pipe(seen), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(seen[0]);
    body(seen[1]);
    for (;;) ::pause();
  }
  ::close(seen[1]);
  char ready = 0;
  EXPECT_EQ(::read(seen[0], &ready, 1), 1) << "the other user's process did not get ready";
  ::close(seen[0]);
  return pid;
}

// `sudo` that keeps HOME runs as another user over this user's data folder: its copy holds the
// lock of the data, so a start of this user does not run beside it.
TEST(SingleInstance, ACopyOfAnotherUserOverTheFolderCountsAsRunning) {
  if (!can_act_as_other_user()) GTEST_SKIP() << "a process of another user needs root";
  TempDir dir;
  const pid_t pid = as_other_user([&](int ready) {
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(1);
    [[maybe_unused]] auto w = ::write(ready, "L", 1);
  });
  auto later = SingleInstance::acquire(dir.path(), 200ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->primary());
  EXPECT_FALSE(later->reached()) << "another user's copy cannot show this user's window";
}

// The socket's name can be read in /proc/net/unix, so another user can bind it before the program
// starts. The copy then runs without being reachable, and a later start neither trusts what sits
// on the name nor waits on it past its patience (connect() on a full backlog would block for
// ever): it ends, not reached, and the caller says so.
TEST(SingleInstance, AnotherUsersProcessOnTheSocketNameIsNeitherTrustedNorWaitedFor) {
  if (!can_act_as_other_user()) GTEST_SKIP() << "a process of another user needs root";
  enum class Squatter { full_backlog, accepts_and_says_nothing, answers_like_a_copy };
  const struct {
    const char* name;
    Squatter squatter;
  } cases[] = {
      {"its backlog is full and it never accepts", Squatter::full_backlog},
      {"it accepts and never answers", Squatter::accepts_and_says_nothing},
      {"it answers like a copy", Squatter::answers_like_a_copy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto name = shell::instance_socket_name(dir.path());
    ASSERT_TRUE(name);
    const Address a = address_of(*name);
    int heard_pipe[2];
    ASSERT_EQ(::pipe(heard_pipe), 0);
    const pid_t pid = as_other_user([&](int ready) {
      ::close(heard_pipe[0]);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      // the peer's identity is the one it had when it started listening
      if (::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 || ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::bind(fd, a.get(), a.length) != 0 || ::listen(fd, c.squatter == Squatter::full_backlog ? 0 : 4) != 0)
        ::_exit(1);
      if (c.squatter == Squatter::full_backlog) {
        // its own connections fill the queue; it accepts none of them
        for (int i = 0; i < 64; ++i) {
          const int queued = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
          if (::connect(queued, a.get(), a.length) != 0) break;
        }
      }
      [[maybe_unused]] auto w = ::write(ready, "L", 1);
      if (c.squatter == Squatter::full_backlog) return;
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) ::_exit(0);
        char buf[64];
        const ssize_t n = ::read(client, buf, sizeof buf);
        if (n > 0) w = ::write(heard_pipe[1], buf, static_cast<std::size_t>(n));
        // the silent one keeps the connection open and says nothing
        if (c.squatter == Squatter::answers_like_a_copy) {
          ::send(client, "ok\n", 3, MSG_NOSIGNAL);
          ::close(client);
        }
      }
    });
    ::close(heard_pipe[1]);
    if (c.squatter == Squatter::full_backlog) {
      const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
      EXPECT_NE(::connect(probe, a.get(), a.length), 0);
      EXPECT_EQ(errno, EAGAIN) << "the squatter's queue is not full: a blocking connect would not wait";
      ::close(probe);
    }

    // this user's copy starts after the name was taken: it runs, but cannot listen
    auto first = SingleInstance::acquire(dir.path());
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->primary());
    EXPECT_NE(first->listen_error(), std::nullopt) << "the copy did not notice that it cannot be reached";
    std::atomic<int> asked = 0;
    first->serve([&] { ++asked; });

    auto later = SingleInstance::acquire(dir.path(), 300ms);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // its whole output is in the pipe now that it has ended
    std::string heard;
    char buf[64];
    for (ssize_t n; (n = ::read(heard_pipe[0], buf, sizeof buf)) > 0;) heard.append(buf, static_cast<std::size_t>(n));
    ::close(heard_pipe[0]);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->primary()) << "two copies run over one data folder";
    EXPECT_FALSE(later->reached()) << "another user's process counted as the running copy";
    EXPECT_EQ(heard, "") << "the later start sent its request to another user's socket";
    EXPECT_EQ(asked.load(), 0);
  }
}

}  // namespace
