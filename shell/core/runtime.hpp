#pragma once
// The asynchronous runtime: tasks and a pool of blocking workers, both elastic (a job never waits
// for a free thread). Tasks are never awaited by their starter.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace shell {

class ElasticPool {
 public:
  explicit ElasticPool(std::string name);
  ~ElasticPool();
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void submit(std::function<void()> job);

 private:
  void worker();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
  std::condition_variable all_done_;
};

class Runtime {
 public:
  Runtime();

  // Start a task; it runs concurrently with every other task.
  void spawn(std::function<void()> task);

  // Run blocking work on the blocking pool; the future carries its value or its exception.
  template <class F>
  auto spawn_blocking(F&& f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    auto fut = job->get_future();
    blocking_.submit([job] { (*job)(); });
    return fut;
  }

 private:
  ElasticPool tasks_;
  ElasticPool blocking_;
};

}  // namespace shell
