// Transport errors as values: a kind, a detail and a cause, and the one text they make.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tamber::relay {

enum class ErrorKind {
  kBadUrl,
  kUnknownScheme,
  kDnsFailed,
  kConnectionFailed,
  kTooManyRedirects,
  kBadStatus,
  kBadHeader,
  kNetworkError,
};

// A failure to get a response. Failures while reading a body are the I/O error's text alone.
struct TransportError {
  TransportError(ErrorKind k, std::string d = {}, std::string c = {})
      : kind(k), detail(std::move(d)), cause(std::move(c)) {}
  bool operator==(const TransportError&) const = default;

  ErrorKind kind;
  std::string detail;  // ours, may be empty
  std::string cause;   // the underlying library's or system's, may be empty
};

std::string_view kind_text(ErrorKind kind);

// "<url>: <kind>[: <detail>][: <cause>]"; no address where `url` is empty (errors before the
// address is parsed).
std::string error_text(std::string_view url, const TransportError& error);

// The errors that name a limit.
TransportError header_line_too_long();
TransportError too_many_header_fields();
TransportError too_many_redirects();

}  // namespace tamber::relay
