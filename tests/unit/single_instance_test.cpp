// The one-copy lock and socket: a later start reaches the running copy; files left by a copy
// that is gone never block a start.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  auto p = shell::instance_paths("com.example.app");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lock, "/run/user/1000/com.example.app.lock");
  EXPECT_EQ(p->socket, "/run/user/1000/com.example.app.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  p = shell::instance_paths("com.example.app");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->lock, home.path() / ".local/share/com.example.app/instance.lock");
  EXPECT_EQ(p->socket, home.path() / ".local/share/com.example.app/instance.sock");
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
