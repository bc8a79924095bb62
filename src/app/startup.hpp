// Start-up steps of the process that can fail before any window exists.
#pragma once

#include <pthread.h>

#include <string_view>

#include "app/context.hpp"

namespace tamber::app {

using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Builds the context on a thread of its own with an 8 MiB stack reservation and waits for
// it. A thread that cannot be started ends the process.
ApplicationContext make_context_on_thread(assets::AssetTable table,
                                          ThreadCreateFn create = pthread_create);

// One line "<what>: <detail>" on standard error, then an immediate abnormal end.
[[noreturn]] void start_failed(std::string_view what, std::string_view detail);

}  // namespace tamber::app
