/*
 * Builds the application context on a dedicated thread with a fixed large stack and blocks until
 * it finishes. The job struct on the caller's stack carries the copied table in and the result
 * out. The thread creator is injectable, and a failed creation ends the process through
 * start_failed.
 */
#include "app/startup.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "shell/fatal.hpp"

namespace tamber::app {

namespace {

struct ContextJob {
  assets::AssetTable table;
  std::optional<ApplicationContext> result;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  pthread_setname_np(pthread_self(), "context-builder");
  job->result.emplace(build_application_context(job->table));
  return nullptr;
}

}  // namespace

void start_failed(std::string_view what, std::string_view detail) {
  std::string line(what);
  line += ": ";
  line += detail;
  shell::fatal(line);
}

ApplicationContext make_context_on_thread(assets::AssetTable table, ThreadCreateFn create) {
  // The job lives on this stack frame, so the thread must be joined before returning. Only after
  // that join is the result set.
  ContextJob job{table, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int rc = create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  // `create` returns an error number rather than setting errno, so that value is passed to
  // strerror and also printed. Because start_failed never returns, the join below runs only for a
  // thread that was created.
  if (rc != 0) {
    start_failed("unable to create thread with 8MiB stack",
                 std::strerror(rc) + std::string(" (os error ") + std::to_string(rc) + ")");
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace tamber::app
