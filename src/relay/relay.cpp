#include "relay/relay.hpp"

#include <cstdio>
#include <utility>

#include "relay/base64.hpp"
#include "relay/body_buffer.hpp"
#include "relay/connection.hpp"
#include "relay/error.hpp"
#include "relay/http_reader.hpp"
#include "relay/limits.hpp"
#include "relay/wire.hpp"

namespace tamber::relay {

namespace {

constexpr std::size_t kInlineBody = 16 * 1024;  // sent in one piece with the head
constexpr std::size_t kJsonSlack = 16 * 1024;

TransportError unknown_scheme(const Target& t) {
  return {ErrorKind::kUnknownScheme, "unknown scheme '" + t.scheme + "'"};
}

// The call's first request, or the text of the error that ends the call before anything is
// sent.
std::expected<Request, std::string> first_request(RelayTaskClosure task) {
  std::vector<PageHeader> headers;
  if (task.headers) {
    auto checked = page_headers(*task.headers);
    if (!checked) return std::unexpected(error_text("", checked.error()));
    headers = std::move(*checked);
    task.headers.reset();
  }
  auto url = parse_url(task.url);
  if (!url) return std::unexpected(error_text("", url.error()));
  Target target = make_target(std::move(*url));
  if (!target.http()) return std::unexpected(error_text(target.url, unknown_scheme(target)));
  // The method goes into the request line as given; a non-token one could smuggle in lines.
  if (!is_token(task.method)) {
    return std::unexpected(
        error_text(target.url, {ErrorKind::kNetworkError, "invalid HTTP method"}));
  }
  return Request{std::move(target), std::move(task.method), std::move(headers),
                 std::move(task.body)};
}

std::expected<void, TransportError> send_request(Connection& conn, const Request& request) {
  auto sent = [&]() -> std::expected<void, std::string> {
    std::string head = request_head(request, client_user_agent());
    const std::string* body = request.body ? &*request.body : nullptr;
    if (sends_chunked(request.headers)) {
      // The page asked for chunked framing; an absent body still needs its last chunk.
      if (body && !body->empty()) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", body->size());
        head += size_line;
        if (auto r = conn.send_all(head); !r) return r;
        if (auto r = conn.send_all(*body); !r) return r;
        return conn.send_all("\r\n0\r\n\r\n");
      }
      head += "0\r\n\r\n";
      return conn.send_all(head);
    }
    if (body && body->size() <= kInlineBody) {
      head += *body;
      return conn.send_all(head);
    }
    if (auto r = conn.send_all(head); !r) return r;
    if (body) return conn.send_all(*body);
    return {};
  }();
  if (!sent) return std::unexpected(TransportError(ErrorKind::kNetworkError, "", sent.error()));
  return {};
}

// Turns `request` into the one that follows the response `head`: false when `head` is the
// final response, or the error that ends the call.
std::expected<bool, TransportError> to_next_request(Request& request, const ResponseHead& head,
                                                    int followed) {
  if (!is_redirect_candidate(head.status)) return false;
  if (followed == kMaxFollowed) return std::unexpected(too_many_redirects());
  const auto location = first_value(head.lines, "location");
  if (!location) return false;
  const std::string to(*location);
  auto next = resolve_location(request.target, to);
  if (!next) return std::unexpected(TransportError(ErrorKind::kBadUrl, "Bad redirection: " + to));
  if (!follow_redirect(head.status, request)) return false;
  Target target = make_target(std::move(*next));
  if (!target.http()) return std::unexpected(unknown_scheme(target));
  request.target = std::move(target);
  return true;
}

// The reply made of the final response; a failure of its body is the I/O error's text.
RelayResult final_reply(ResponseReader& reader, const Request& request, ResponseHead head) {
  BodyBuffer bytes;
  if (auto r = reader.read_body(head, request.method, bytes); !r) {
    return std::unexpected(r.error());
  }
  RelayReply reply;
  reply.status = head.status;
  reply.headers = shape_headers(head.lines);
  // Room for the JSON text's head, so the command can build it in this string.
  reply.body = base64_encode(bytes.data(), bytes.size(), kJsonSlack);
  return reply;
}

RelayResult fetch(RelayTaskClosure task) {
  auto request = first_request(std::move(task));
  if (!request) return std::unexpected(request.error());
  // Every transport error names the address the call asked for, also after redirects.
  const std::string call_url = request->target.url;
  auto fail = [&](const TransportError& e) -> RelayResult {
    return std::unexpected(error_text(call_url, e));
  };
  for (int followed = 0;; ++followed) {
    auto conn = Connection::open(request->target);
    if (!conn) return fail(conn.error());
    if (auto sent = send_request(*conn, *request); !sent) return fail(sent.error());
    ResponseReader reader(*conn);
    auto head = reader.read_head();
    if (!head) return fail(head.error());
    auto redirected = to_next_request(*request, *head, followed);
    if (!redirected) return fail(redirected.error());
    if (!*redirected) return final_reply(reader, *request, std::move(*head));
  }
}

}  // namespace

RelayResult relay_fetch_blocking(RelayTaskClosure task) {
  auto result = fetch(std::move(task));
  // Addresses and causes may carry bytes of the server's; the page gets valid text.
  if (!result && !is_utf8(result.error())) return std::unexpected(lossy_utf8(result.error()));
  return result;
}

}  // namespace tamber::relay
