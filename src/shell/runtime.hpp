// The shell's asynchronous runtime: a fixed set of worker threads for command tasks and
// content requests, a blocking pool that grows on demand up to a limit and queues beyond
// it, and one dispatcher that hands completions to the main loop.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tamber::shell {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;         // 0: one per core, at least 2
    std::size_t max_blocking = 512;  // threads of the blocking pool
    std::size_t blocking_keep_alive_ms = 10'000;
  };

  Runtime();
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // shuts down: queued tasks and jobs are dropped, running ones finish

  // The process's one runtime, made on first use.
  static Runtime& global();

  // Runs `task` on a worker thread.
  void spawn(Task task);

  // Runs `job` on the blocking pool; then `done` runs on a worker thread with the job's value,
  // or with the join error "task {n} was cancelled" when the runtime shut down before the job
  // ran. Returns the job's number {n}.
  template <class T>
  std::uint64_t spawn_blocking(std::move_only_function<T()> job,
                               std::move_only_function<void(std::expected<T, std::string>)> done);

  // Completions that must run on the main thread go through the dispatcher set by the
  // platform layer; without one they run inline (tests).
  using Dispatcher = std::function<void(Task)>;
  void set_main_dispatcher(Dispatcher dispatcher);
  void run_on_main(Task task);

  void shutdown();

  std::size_t blocking_threads() const;  // threads the pool holds now

 private:
  struct BlockingJob {
    std::uint64_t id;
    Task run;     // the job and its hand-back to a worker
    Task cancel;  // hand-back of the join error
  };
  void worker_loop();
  void blocking_loop();
  void submit_blocking(BlockingJob job);
  static std::string cancelled_text(std::uint64_t id);

  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<Task> tasks_;
  std::vector<std::thread> workers_;
  std::condition_variable blocking_cv_;
  std::condition_variable blocking_exit_cv_;
  std::deque<BlockingJob> blocking_queue_;
  std::vector<std::thread> blocking_threads_;
  std::size_t blocking_live_ = 0;
  std::size_t blocking_idle_ = 0;
  std::uint64_t next_job_ = 1;
  bool stopping_ = false;
  std::mutex dispatcher_mutex_;
  Dispatcher dispatcher_;
};

template <class T>
std::uint64_t Runtime::spawn_blocking(
    std::move_only_function<T()> job,
    std::move_only_function<void(std::expected<T, std::string>)> done) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_job_++;
  }
  // `done` is needed by exactly one of the two paths; share it between them.
  auto shared_done = std::make_shared<std::move_only_function<void(std::expected<T, std::string>)>>(
      std::move(done));
  BlockingJob b{
      id,
      [this, job = std::move(job), shared_done]() mutable {
        auto value = std::make_shared<T>(job());
        spawn([shared_done, value]() mutable {
          (*shared_done)(std::expected<T, std::string>(std::move(*value)));
        });
      },
      [id, shared_done]() mutable { (*shared_done)(std::unexpected(cancelled_text(id))); }};
  submit_blocking(std::move(b));
  return id;
}

}  // namespace tamber::shell
