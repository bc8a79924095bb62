// The content scheme: each request is answered on a runtime worker from the asset table;
// only the hand-back to the web view happens on the main thread.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <utility>

#include "assets/asset_table.hpp"
#include "shell/gtk/app_state.hpp"
#include "shell/gtk/gobject.hpp"
#include "shell/gtk/scheme_response.hpp"
#include "shell/runtime.hpp"

namespace tamber::shell {

void on_content_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* state = static_cast<AppState*>(user_data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::shared_ptr<const assets::AssetTable> table = state->context.content;
  Runtime::global().spawn([request = add_ref(request), uri = std::move(uri),
                           table = std::move(table)]() mutable {
    assets::Response r = table ? assets::serve(*table, uri, kContentOrigin) : assets::Response{};
    Runtime::global().run_on_main([request = std::move(request), r = std::move(r)]() mutable {
      finish_request(request.get(), r.status, r.headers, std::move(r.body));
    });
  });
}

}  // namespace tamber::shell
