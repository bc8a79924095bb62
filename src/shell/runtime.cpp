#include "shell/runtime.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "shell/fatal.hpp"

namespace tamber::shell {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : options_(options) {
  std::size_t n = options_.workers;
  if (n == 0) n = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    try {
      workers_.emplace_back([this] { worker_loop(); });
    } catch (const std::system_error& e) {
      fatal(std::string("failed to start runtime worker: ") + e.what());
    }
  }
}

Runtime::~Runtime() {
  shutdown();
}

Runtime& Runtime::global() {
  // Never destroyed: detached callbacks may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  work_cv_.notify_one();
}

void Runtime::worker_loop() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      work_cv_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

std::string Runtime::cancelled_text(std::uint64_t id) {
  return "task " + std::to_string(id) + " was cancelled";
}

void Runtime::submit_blocking(BlockingJob job) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    job.cancel();
    return;
  }
  blocking_queue_.push_back(std::move(job));
  // An idle thread counts as idle until it holds the lock again, so several jobs may be queued
  // for the same one: a new thread starts for every job beyond the idle threads.
  if (blocking_queue_.size() <= blocking_idle_) {
    lock.unlock();
    blocking_cv_.notify_one();
    return;
  }
  if (blocking_live_ < options_.max_blocking) {
    ++blocking_live_;
    try {
      blocking_threads_.emplace_back([this] { blocking_loop(); });
    } catch (const std::system_error& e) {
      lock.unlock();
      fatal(std::string("failed to spawn blocking thread: ") + e.what());
    }
  }
  // Otherwise the job waits in the queue until a pool thread is free.
}

void Runtime::blocking_loop() {
  const auto keep_alive = std::chrono::milliseconds(options_.blocking_keep_alive_ms);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) break;
    if (blocking_queue_.empty()) {
      ++blocking_idle_;
      bool woke = blocking_cv_.wait_for(lock, keep_alive,
                                        [this] { return stopping_ || !blocking_queue_.empty(); });
      --blocking_idle_;
      if (!woke) break;  // idle too long: let the thread go
      continue;
    }
    BlockingJob job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    lock.unlock();
    job.run();
    lock.lock();
  }
  --blocking_live_;
  blocking_exit_cv_.notify_all();
  // A thread that leaves detaches itself; shutdown joins the rest.
  auto self = std::this_thread::get_id();
  for (auto it = blocking_threads_.begin(); it != blocking_threads_.end(); ++it) {
    if (it->get_id() == self) {
      it->detach();
      blocking_threads_.erase(it);
      break;
    }
  }
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_live_;
}

void Runtime::set_main_dispatcher(Dispatcher dispatcher) {
  std::lock_guard lock(dispatcher_mutex_);
  dispatcher_ = std::move(dispatcher);
}

void Runtime::run_on_main(Task task) {
  Dispatcher d;
  {
    std::lock_guard lock(dispatcher_mutex_);
    d = dispatcher_;
  }
  if (d) {
    d(std::move(task));
  } else {
    task();
  }
}

void Runtime::shutdown() {
  std::deque<BlockingJob> dropped;
  std::vector<std::thread> workers, blocking;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    tasks_.clear();
    dropped.swap(blocking_queue_);
    workers.swap(workers_);
    blocking.swap(blocking_threads_);
  }
  work_cv_.notify_all();
  blocking_cv_.notify_all();
  for (auto& job : dropped) job.cancel();
  for (auto& t : workers) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  for (auto& t : blocking) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  // Threads that detached themselves still touch the lock on their way out.
  std::unique_lock lock(mutex_);
  blocking_exit_cv_.wait(lock, [this] { return blocking_live_ == 0; });
}

}  // namespace tamber::shell
