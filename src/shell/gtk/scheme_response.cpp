/*
 * Builds a finished response for a custom-scheme request from a status, a header list and body
 * bytes, with the body read from memory at its exact length.
 */
#include "shell/gtk/scheme_response.hpp"

#include <libsoup/soup.h>

namespace tamber::shell::detail {

void finish_request(WebKitURISchemeRequest* request, int status, const ResponseHeaders& headers,
                    GBytes* body) {
  // Taking the body into an autoptr drops the caller's reference when this returns.
  g_autoptr(GBytes) bytes = body;
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  // The response takes over the headers.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(h, name.c_str(), value.c_str());
    // Matched regardless of case; each match also sets the content type, so with duplicate headers
    // the last one wins.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace tamber::shell::detail
