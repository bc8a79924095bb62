// A connection made by libcurl (resolution, connect time-out, TLS against the built-in roots);
// the HTTP/1.1 exchange on it is ours, so that every byte of it follows our rules.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "relay/byte_source.hpp"
#include "relay/error.hpp"
#include "relay/wire.hpp"

namespace tamber::relay {

// The client's own user agent, sent where the page gives none.
const std::string& client_user_agent();

class Connection final : public ByteSource {
 public:
  static std::expected<Connection, TransportError> open(const Target& target);

  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&&) = delete;
  ~Connection() override;

  // Errors are the cause's text.
  std::expected<void, std::string> send_all(std::string_view data);
  std::expected<std::size_t, std::string> read(char* buf, std::size_t size) override;

 private:
  Connection();
  std::string cause(CURLcode rc) const;
  void wait(short events);

  CURL* curl_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  std::unique_ptr<char[]> errbuf_;
};

}  // namespace tamber::relay
