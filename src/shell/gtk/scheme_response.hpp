// Answers a custom-scheme request of the web view; main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace tamber::shell {

using ResponseHeaders = std::vector<std::pair<std::string, std::string>>;

namespace detail {
template <class Buffer>
void free_buffer(gpointer data) {
  delete static_cast<Buffer*>(data);
}
// Takes over `body`.
void finish_request(WebKitURISchemeRequest* request, int status, const ResponseHeaders& headers,
                    GBytes* body);
}  // namespace detail

// Takes over the body without a copy.
template <class Buffer>
void finish_request(WebKitURISchemeRequest* request, int status, const ResponseHeaders& headers,
                    Buffer body) {
  auto* owned = new Buffer(std::move(body));
  GBytes* bytes =
      g_bytes_new_with_free_func(owned->data(), owned->size(), detail::free_buffer<Buffer>, owned);
  detail::finish_request(request, status, headers, bytes);
}

}  // namespace tamber::shell
