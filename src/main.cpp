// Process entry: builder with the opener, the command handler and the setup hook; the
// context made on its own thread; then the event loop, whose exit code is the process's.
#include <pthread.h>

#include "app/context.hpp"
#include "app/kv_fetch.hpp"
#include "app/main_window.hpp"
#include "app/startup.hpp"
#include "assets/asset_table.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"

int main() {
  using namespace tamber;
  pthread_setname_np(pthread_self(), "main");

  shell::Builder builder;
  builder.plugin(shell::make_opener_plugin());
  builder.invoke_handler(app::CommandDispatcher{});
  builder.setup(app::setup_main_window);

  app::ApplicationContext context = app::make_context_on_thread(assets::embedded_asset_table());

  auto built = builder.build(app::shell_context(std::move(context)));
  if (!built) app::start_failed("Tamber App konnte nicht gestartet werden", built.error());
  return built->run();
}
