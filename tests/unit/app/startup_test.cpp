/*
 * Checks that the application context is built on a separate thread, created through an injectable
 * function with pthread_create's signature and an 8 MiB stack. Also checks that startup failures
 * print an exact one-line message before the process dies.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "app/startup.hpp"

namespace tamber::app {
namespace {

// A thread creator that always fails with EAGAIN.
int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

// A global, because a plain function pointer cannot capture test state.
std::size_t seen_stack = 0;
int record_thread(pthread_t* t, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  pthread_attr_getstacksize(attr, &seen_stack);
  return pthread_create(t, attr, fn, arg);
}

TEST(StartupDeathTest, ContextThreadRefusedEndsWithTheMessage) {
  // The threadsafe style re-executes the test binary for the death test instead of forking the
  // current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(make_context_on_thread({}, refuse_thread),
               "^unable to create thread with 8MiB stack: Resource temporarily unavailable "
               "\\(os error 11\\)\n$");
}

TEST(StartupDeathTest, BuildFailureMessageForm) {
  EXPECT_DEATH(start_failed("Tamber App konnte nicht gestartet werden", "no display"),
               "^Tamber App konnte nicht gestartet werden: no display\n$");
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMiBStack) {
  ApplicationContext ctx = make_context_on_thread({}, record_thread);
  EXPECT_EQ(seen_stack, 8u * 1024 * 1024);
  EXPECT_EQ(ctx.config.product_name, "Tamber Stock");
}

}  // namespace
}  // namespace tamber::app
