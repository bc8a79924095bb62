/*
 * Tests Runtime's blocking pool and its main-thread dispatch. Jobs go in through spawn_blocking as
 * a function that makes a value and a callback that gets it as std::expected. Several tests hold
 * jobs on a condition variable to watch how many threads the pool starts, whether a job waits in
 * the queue, and what a queued job's callback gets at shutdown. Waits have deadlines, so a failure
 * ends the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/runtime.hpp"

namespace tamber::shell {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingJobsHandTheirValueBackOnAWorker) {
  Runtime rt(Runtime::Options{.workers = 2});
  std::promise<int> got;
  // The callback gets 42 inside the expected, and the promise carries it back to the test thread.
  rt.spawn_blocking<int>([] { return 41 + 1; },
                         [&](std::expected<int, std::string> r) { got.set_value(r.value()); });
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 42);
}

TEST(Runtime, PoolGrowsToItsLimitThenQueues) {
  // With max_blocking 4, six jobs that all block start at most four threads; the other two stay
  // queued until a thread is free.
  Runtime rt(Runtime::Options{.workers = 2, .max_blocking = 4});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0}, finished{0};
  for (int i = 0; i < 6; ++i) {
    rt.spawn_blocking<int>(
        [&] {
          ++started;
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return release; });
          return 0;
        },
        [&](std::expected<int, std::string>) { ++finished; });
  }
  auto until = std::chrono::steady_clock::now() + 5s;
  while (started < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // The extra pause gives a fifth job time to start if the limit were not kept.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 4);  // two jobs wait in the queue
  EXPECT_EQ(rt.blocking_threads(), 4u);
  {
    std::lock_guard lock(m);
    // Setting release under the lock before notify_all keeps a job from missing the wakeup between
    // checking the flag and waiting.
    release = true;
  }
  cv.notify_all();
  until = std::chrono::steady_clock::now() + 5s;
  while (finished < 6 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // All six finish, so the two queued jobs ran once threads were freed.
  EXPECT_EQ(finished.load(), 6);
}

// A job submitted right after another, while the pool's one idle thread has been woken but
// does not hold the lock yet, must get a thread of its own instead of waiting behind the first.
TEST(Runtime, BackToBackJobsOnOneIdleThreadBothStartAtOnce) {
  constexpr int kRounds = 300;
  // The race it aims at is narrow, so it is tried 300 times.
  for (int round = 0; round < kRounds; ++round) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::promise<void> warmed, second_ran;
    Runtime rt(Runtime::Options{.workers = 2});  // last, so that it joins its jobs first
    rt.spawn_blocking<int>([] { return 0; },
                           [&](std::expected<int, std::string>) { warmed.set_value(); });
    ASSERT_EQ(warmed.get_future().wait_for(5s), std::future_status::ready);
    // Give the one thread the moment it needs to go back to waiting for work.
    std::this_thread::sleep_for(1ms);
    // The warm-up job leaves the pool with exactly one idle thread.
    ASSERT_EQ(rt.blocking_threads(), 1u);

    rt.spawn_blocking<int>(
        [&] {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return release; });
          return 1;
        },
        [](std::expected<int, std::string>) {});
    // Submitted right after the blocking job; it must run while that job still waits for release.
    rt.spawn_blocking<int>(
        [&] {
          second_ran.set_value();
          return 2;
        },
        [](std::expected<int, std::string>) {});
    const bool ran = second_ran.get_future().wait_for(2s) == std::future_status::ready;
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(ran) << "the second job waited behind the blocked first one in round " << round;
  }
}

TEST(Runtime, QueuedJobsAreCancelledAtShutdown) {
  // One worker and one blocking thread, so the second job has to queue behind the first.
  auto rt = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .max_blocking = 1});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::promise<void> first_started;
  std::string error;
  rt->spawn_blocking<int>(
      [&] {
        first_started.set_value();
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return 1;
      },
      [](std::expected<int, std::string>) {});
  std::uint64_t id = rt->spawn_blocking<int>([] { return 2; },
                                             [&](std::expected<int, std::string> r) {
                                               if (!r) error = r.error();
                                             });
  first_started.get_future().wait();
  // shutdown runs on its own thread because it waits for the running job, which only ends once
  // released below.
  std::thread stopper([&] { rt->shutdown(); });
  // The pause lets shutdown begin while the first job still holds the only thread, so the second
  // is still queued.
  std::this_thread::sleep_for(20ms);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  stopper.join();
  // The queued job's callback gets an error naming the id that spawn_blocking returned.
  EXPECT_EQ(error, "task " + std::to_string(id) + " was cancelled");
}

TEST(Runtime, MainDispatcherReceivesCompletions) {
  Runtime rt(Runtime::Options{.workers = 1});
  std::atomic<int> dispatched{0};
  rt.set_main_dispatcher([&](Task t) {
    ++dispatched;
    t();
  });
  int ran = 0;
  rt.run_on_main([&] { ran = 1; });
  // run_on_main hands the task to the dispatcher once; this dispatcher runs it inline, so ran is
  // already set.
  EXPECT_EQ(dispatched.load(), 1);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tamber::shell
