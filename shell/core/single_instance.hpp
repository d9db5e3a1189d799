#pragma once
// One running copy per user. The first start holds a lock file and listens on a socket beside
// it; a later start finds the lock held, asks the running copy to show its window and ends.
// The lock is an flock, so only a live process holds it: a crash leaves the files behind but
// never blocks the next start, which clears the stale socket.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/result.hpp"

namespace shell {

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR/<identifier>.lock and .sock when that folder is set and usable (a folder of
// this user that it can write, short enough for a socket address, holding no lock or socket of
// another user), else "instance.lock" and "instance.sock" in the application-data directory.
// None without either.
std::optional<InstancePaths> instance_paths(const std::string& identifier);

class SingleInstance {
 public:
  // Becomes the running copy (lock taken, socket listening) or learns that another one runs.
  // Folders it creates are 0700; a lock file of another user fails, and a socket whose peer
  // is another user is never asked.
  // A copy that is just starting or just ending may hold the lock without listening yet or any
  // more: the attempt is retried for at most `patience` before it counts as another copy.
  static Result<SingleInstance> acquire(const InstancePaths& paths,
                                        std::chrono::milliseconds patience = std::chrono::milliseconds(1500));

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // True for the running copy; false when another one already ran and has been asked to show
  // its window.
  bool primary() const;
  // Running copy: answers each request from a later start on a thread of its own, calling
  // `on_activate` there (post to the main thread from it).
  void serve(std::function<void()> on_activate);
  // Running copy: stops answering and removes the socket; the lock goes with the process.
  void release();

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace shell
