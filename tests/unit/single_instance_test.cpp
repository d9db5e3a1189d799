// The one-copy lock and socket: a later start reaches the running copy; files left by a copy
// that is gone never block a start.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "shell/core/single_instance.hpp"
#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using larkspin::testing::TempDir;
using larkspin::testing::TempHome;
using shell::SingleInstance;

shell::InstancePaths paths_in(const fs::path& dir) { return {dir / "app.lock", dir / "app.sock"}; }

TEST(SingleInstance, ALaterStartReachesTheRunningCopy) {
  TempDir dir;
  {
    auto first = SingleInstance::acquire(paths_in(dir.path()));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->primary());
    std::atomic<int> asked = 0;
    first->serve([&] { ++asked; });

    for (int i = 1; i <= 2; ++i) {
      auto later = SingleInstance::acquire(paths_in(dir.path()));
      ASSERT_TRUE(later) << later.error();
      EXPECT_FALSE(later->primary());
      EXPECT_EQ(asked.load(), i);
    }
    first->release();
    EXPECT_FALSE(fs::exists(dir.path() / "app.sock"));
  }
  // once the running copy is gone the next start runs
  auto next = SingleInstance::acquire(paths_in(dir.path()));
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->primary());
}

TEST(SingleInstance, FilesOfACopyThatIsGoneDoNotBlock) {
  TempDir dir;
  // a crashed copy: a lock file nobody holds and a socket file nobody listens on
  larkspin::testing::write_file(dir.path() / "app.lock", "12345\n");
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir.path() / "app.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(dir.path() / "app.sock"));

  auto first = SingleInstance::acquire(paths_in(dir.path()));
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->primary());
  std::atomic<int> asked = 0;
  first->serve([&] { ++asked; });
  auto later = SingleInstance::acquire(paths_in(dir.path()));
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->primary());
  EXPECT_EQ(asked.load(), 1);
}

TEST(SingleInstance, ALockHolderThatDoesNotAnswerStillCountsAsRunning) {
  TempDir dir;
  // another copy holds the lock but is not listening (yet or any more)
  const int holder = ::open((dir.path() / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto later = SingleInstance::acquire(paths_in(dir.path()), 200ms);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->primary());

  // it lets go while a start waits: that start runs
  std::thread letgo([&] {
    std::this_thread::sleep_for(100ms);
    ::close(holder);
  });
  auto next = SingleInstance::acquire(paths_in(dir.path()), 2s);
  letgo.join();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->primary());
}

TEST(SingleInstance, PathsUnderTheRuntimeFolderElseTheDataFolder) {
  TempHome home;
  TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto p = shell::instance_paths("com.example.app");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lock, runtime.path() / "com.example.app.lock");
  EXPECT_EQ(p->socket, runtime.path() / "com.example.app.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  p = shell::instance_paths("com.example.app");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lock, home.path() / ".local/share/com.example.app/instance.lock");
  EXPECT_EQ(p->socket, home.path() / ".local/share/com.example.app/instance.sock");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

constexpr uid_t kOtherUser = 65534;  // nobody

bool can_act_as_other_user() { return ::geteuid() == 0; }

// Sets an environment variable for the scope's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (saved_) ::setenv(name_, saved_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(SingleInstance, AnUnusableRuntimeFolderFallsBackToTheDataFolder) {
  const std::string id = "com.example.app";
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path& scratch)> runtime;  // the folder XDG_RUNTIME_DIR names
    bool needs_other_user = false;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& d) { return d / "gone"; }},
      {"a file", [](const fs::path& d) {
         larkspin::testing::write_file(d / "file", "");
         return d / "file";
       }},
      {"a socket path longer than an address holds", [](const fs::path& d) {
         const fs::path deep = d / std::string(120, 'r');
         fs::create_directory(deep);
         ::chmod(deep.c_str(), 0700);
         return deep;
       }},
      {"another user's folder", [](const fs::path& d) {
         fs::create_directory(d / "theirs");
         ::chmod((d / "theirs").c_str(), 0700);
         [[maybe_unused]] int rc = ::chown((d / "theirs").c_str(), kOtherUser, kOtherUser);
         return d / "theirs";
       }, true},
      {"another user's lock file in it", [id](const fs::path& d) {
         fs::create_directory(d / "mine");
         ::chmod((d / "mine").c_str(), 0700);
         larkspin::testing::write_file(d / "mine" / (id + ".lock"), "1\n");
         [[maybe_unused]] int rc = ::chown((d / "mine" / (id + ".lock")).c_str(), kOtherUser, kOtherUser);
         return d / "mine";
       }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_other_user && !can_act_as_other_user()) continue;  // files of another user need root
    TempHome home;
    TempDir scratch;
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime(scratch.path()).string());
    auto p = shell::instance_paths(id);
    ASSERT_TRUE(p);
    const fs::path data = home.path() / ".local/share" / id;
    EXPECT_EQ(p->lock, data / "instance.lock");
    EXPECT_EQ(p->socket, data / "instance.sock");

    // the fallback works as a running copy, in folders only this user can enter
    auto first = SingleInstance::acquire(*p);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->primary());
    std::atomic<int> asked = 0;
    first->serve([&] { ++asked; });
    auto later = SingleInstance::acquire(*p);
    ASSERT_TRUE(later) << later.error();
    EXPECT_FALSE(later->primary());
    EXPECT_EQ(asked.load(), 1);
    for (const fs::path& dir : {home.path() / ".local", home.path() / ".local/share", data}) {
      struct stat st{};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
  }
}

TEST(SingleInstance, ALockFileOfAnotherUserIsNotHonoured) {
  if (!can_act_as_other_user()) GTEST_SKIP() << "files of another user need root";
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "not held");
    TempDir dir;
    const fs::path lock = dir.path() / "app.lock";
    larkspin::testing::write_file(lock, "1\n");
    ASSERT_EQ(::chown(lock.c_str(), kOtherUser, kOtherUser), 0);
    ::chmod(lock.c_str(), 0666);
    const int holder = ::open(lock.c_str(), O_RDONLY);
    if (held) {
      ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    }
    auto r = SingleInstance::acquire(paths_in(dir.path()), 200ms);
    ::close(holder);
    ASSERT_FALSE(r) << "primary: " << r->primary();
    EXPECT_EQ(r.error(), lock.string() + " belongs to another user");
    EXPECT_EQ(larkspin::testing::read_file(lock), "1\n");
  }
}

TEST(SingleInstance, ALaterStartDoesNotTalkToAnotherUsersSocket) {
  if (!can_act_as_other_user()) GTEST_SKIP() << "a process of another user needs root";
  TempDir dir;
  // this user's copy holds the lock; the socket is another user's, which answers like a copy
  const int holder = ::open((dir.path() / "app.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const fs::path socket = dir.path() / "app.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int seen[2];
  ASSERT_EQ(::pipe(seen), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // the peer's identity is the one it had when it started listening
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    [[maybe_unused]] auto w = ::write(seen[1], "L", 1);
    for (;;) {
      const int client = ::accept(fd, nullptr, nullptr);
      if (client < 0) ::_exit(0);
      char buf[64];
      const ssize_t n = ::read(client, buf, sizeof buf);
      if (n > 0) w = ::write(seen[1], buf, static_cast<std::size_t>(n));
      ::send(client, "ok\n", 3, MSG_NOSIGNAL);
      ::close(client);
    }
  }
  ::close(fd);
  ::close(seen[1]);
  char ready = 0;
  ASSERT_EQ(::read(seen[0], &ready, 1), 1) << "the other user's process did not start listening";

  auto later = SingleInstance::acquire(paths_in(dir.path()), 300ms);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // its whole output is in the pipe now that it has ended
  std::string heard;
  char buf[64];
  for (ssize_t n; (n = ::read(seen[0], buf, sizeof buf)) > 0;) heard.append(buf, static_cast<std::size_t>(n));
  ::close(seen[0]);
  ::close(holder);
  ASSERT_TRUE(later) << later.error();
  EXPECT_FALSE(later->primary());
  EXPECT_EQ(heard, "") << "the later start sent its request to another user's socket";
}

}  // namespace
