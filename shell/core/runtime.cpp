#include "shell/core/runtime.hpp"

#include <chrono>
#include <thread>

namespace shell {

ElasticPool::ElasticPool(std::string name) : name_(std::move(name)) {}

ElasticPool::~ElasticPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  all_done_.wait_for(lock, std::chrono::seconds(2), [this] { return live_ == 0; });
}

void ElasticPool::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (idle_ >= jobs_.size()) {
    cv_.notify_one();
    return;
  }
  ++live_;
  std::thread([this] { worker(); }).detach();
}

void ElasticPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      // idle workers linger a little so bursts reuse threads, then go away
      bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke || (jobs_.empty() && stopping_)) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // a job answers its own caller; an escaped exception must not end the process
    }
    lock.lock();
  }
  --live_;
  all_done_.notify_all();
}

Runtime::Runtime() : tasks_("task"), blocking_("blocking") {}

void Runtime::spawn(std::function<void()> task) { tasks_.submit(std::move(task)); }

}  // namespace shell
