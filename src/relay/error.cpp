/*
 * Builds the text of transport errors and makes the errors that report a limit, taking their
 * numbers from limits.hpp so the messages match the values in force.
 */
#include "relay/error.hpp"

#include <cstdlib>

#include "relay/limits.hpp"

namespace tamber::relay {

std::string_view kind_text(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kBadUrl:
      return "Bad URL";
    case ErrorKind::kUnknownScheme:
      return "Unknown Scheme";
    case ErrorKind::kDnsFailed:
      return "Dns Failed";
    case ErrorKind::kConnectionFailed:
      return "Connection Failed";
    case ErrorKind::kTooManyRedirects:
      return "Too Many Redirects";
    case ErrorKind::kBadStatus:
      return "Bad Status";
    case ErrorKind::kBadHeader:
      return "Bad Header";
    case ErrorKind::kNetworkError:
      return "Network Error";
  }
  // The switch names every enumerator, so only a value outside the enum gets here.
  std::abort();  // not a kind
}

std::string error_text(std::string_view url, const TransportError& error) {
  std::string s;
  if (!url.empty()) {
    s += url;
    s += ": ";
  }
  s += kind_text(error.kind);
  if (!error.detail.empty()) {
    s += ": ";
    s += error.detail;
  }
  if (!error.cause.empty()) {
    s += ": ";
    s += error.cause;
  }
  return s;
}

TransportError header_line_too_long() {
  // An overlong line is a network error, while too many fields is kBadHeader.
  return {ErrorKind::kNetworkError,
          "header field longer than " + std::to_string(kMaxHeaderLine) + " bytes"};
}

TransportError too_many_header_fields() {
  return {ErrorKind::kBadHeader,
          "more than " + std::to_string(kMaxHeaderFields) + " header fields in response"};
}

TransportError too_many_redirects() {
  // The count names the redirect that was refused, the one past the limit.
  return {ErrorKind::kTooManyRedirects,
          "reached max redirects (" + std::to_string(kMaxFollowed + 1) + ")"};
}

}  // namespace tamber::relay
