// The main-thread dispatcher: runtime completions that touch GTK or WebKit objects run on
// the GLib main loop.
#include <glib.h>

#include "shell/gtk/app_state.hpp"
#include "shell/runtime.hpp"

namespace tamber::shell {

namespace {

gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_task(gpointer data) {
  delete static_cast<Task*>(data);
}

}  // namespace

void install_main_dispatcher() {
  Runtime::global().set_main_dispatcher([](Task task) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)),
                               drop_task);
  });
}

}  // namespace tamber::shell
