#pragma once
// One running copy per data folder. The first start locks the data folder itself and listens on
// a socket named after that folder; a later start over the same folder finds the lock held, asks
// the running copy to show its window and ends. The lock is the folder, not a file in it, so no
// file written there (a store the page names among them) can replace it; the socket lives in the
// abstract namespace, so its name fits an address however deep the folder is, and every start
// over the folder finds it whatever its environment says. The lock is an flock, so only a live
// process holds it: a crash never blocks the next start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/result.hpp"

namespace shell {

// The abstract socket name (leading NUL included) where the copies of the folder `data_dir` meet:
// taken from the folder's device and inode, so every path to it gives the same name. None when
// the folder cannot be read.
std::optional<std::string> instance_socket_name(const std::filesystem::path& data_dir);

class SingleInstance {
 public:
  // Becomes the running copy of `data_dir` (folder locked, socket listening) or learns that
  // another one runs. Missing folders are created 0700; a socket whose peer is another user is
  // never asked.
  // A copy that is just starting or just ending may hold the lock without listening yet or any
  // more: the attempt is retried for at most `patience` before it counts as another copy that
  // could not be reached. Nothing on the socket can make it take longer.
  static Result<SingleInstance> acquire(const std::filesystem::path& data_dir,
                                        std::chrono::milliseconds patience = std::chrono::milliseconds(1500));

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // True for the running copy; false when another one already runs.
  bool primary() const;
  // A later start: whether the running copy answered and shows its window. False when it could
  // not be reached in time (it does not listen, or another user's process holds the socket's name).
  bool reached() const;
  // The running copy: why it could not listen (the socket's name was taken before it started),
  // so later starts cannot reach it; none when it listens.
  std::optional<std::string> listen_error() const;
  // Running copy: answers each request from a later start on a thread of its own, calling
  // `on_activate` there (post to the main thread from it).
  void serve(std::function<void()> on_activate);
  // Running copy: stops answering and closes the socket; the lock goes with the process.
  void release();

 private:
  struct State;
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace shell
