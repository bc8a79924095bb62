/*
 * Opens a connection with libcurl in connect-only mode, then moves raw bytes over it with
 * curl_easy_send and curl_easy_recv, polling the socket whenever curl reports that it would block.
 * open trusts only the built-in roots, maps curl's failure codes to ErrorKinds, and records the
 * active socket for wait. Error text comes from cause, which prefers curl's error buffer; that
 * buffer is cleared before each call so that an earlier message is not reported. A move transfers
 * the handle and the buffer.
 */
#include "relay/connection.hpp"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "relay/limits.hpp"
#include "relay/tls_roots.hpp"

namespace tamber::relay {

namespace {

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Built once, from the running libcurl's version string.
const std::string& client_user_agent() {
  static const std::string agent =
      std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
  return agent;
}

std::expected<Connection, TransportError> Connection::open(const Target& t) {
  Connection c;
  c.curl_ = curl_easy_init();
  if (!c.curl_) return std::unexpected(TransportError(ErrorKind::kNetworkError, "out of memory"));
  CURL* h = c.curl_;
  // The URL carries only scheme, host and port. With CONNECT_ONLY, perform does resolution,
  // connect and the TLS handshake, and sends no request.
  const std::string endpoint = t.scheme + "://" + t.host + ":" + std::to_string(t.port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  // Keeps libcurl from using signals for its time-outs, which matters in a threaded process.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, c.errbuf_.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // also keeps the environment's proxy out
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  const std::string_view roots = tls_roots_pem();
  // NOCOPY makes curl use the roots text in place, so that text must outlive the handle.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  // Clearing the default CA file leaves the blob as the only trust source.
  curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));  // never the system's store
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Cleared so that cause tells a fresh message from an empty one.
  c.errbuf_[0] = '\0';
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string cause = c.cause(rc);
    curl_off_t connected = 0;
    // A nonzero connect time means TCP had connected, so a later https failure is classed as TLS
    // even under a non-TLS code.
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    if (rc == CURLE_COULDNT_RESOLVE_HOST) {
      return std::unexpected(TransportError(ErrorKind::kDnsFailed, "", std::move(cause)));
    }
    // The checks run in this order: DNS first, then TLS, then connect or time-out, and everything
    // else counts as a network error.
    if (is_tls_failure(rc) || (t.scheme == "https" && connected > 0)) {
      return std::unexpected(TransportError(ErrorKind::kConnectionFailed,
                                            "tls connection init failed", std::move(cause)));
    }
    if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(TransportError(ErrorKind::kConnectionFailed, "", std::move(cause)));
    }
    return std::unexpected(TransportError(ErrorKind::kNetworkError, "", std::move(cause)));
  }
  // The socket that wait polls when curl answers CURLE_AGAIN.
  curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &c.socket_);
  return c;
}

// The error buffer is on the heap so that its address, which curl holds, survives a move.
Connection::Connection() : errbuf_(std::make_unique<char[]>(CURL_ERROR_SIZE)) {}

// The moved-from object gets a null handle, so its destructor does nothing.
Connection::Connection(Connection&& o) noexcept
    : curl_(std::exchange(o.curl_, nullptr)), socket_(o.socket_), errbuf_(std::move(o.errbuf_)) {}

Connection::~Connection() {
  if (curl_) curl_easy_cleanup(curl_);
}

std::expected<void, std::string> Connection::send_all(std::string_view data) {
  while (!data.empty()) {
    std::size_t n = 0;
    errbuf_[0] = '\0';
    const CURLcode rc = curl_easy_send(curl_, data.data(), data.size(), &n);
    // Would block: wait until the socket is writable and retry. Partial sends are handled by n.
    if (rc == CURLE_AGAIN) {
      wait(POLLOUT);
      continue;
    }
    if (rc != CURLE_OK) return std::unexpected(cause(rc));
    data.remove_prefix(n);
  }
  return {};
}

std::expected<std::size_t, std::string> Connection::read(char* buf, std::size_t size) {
  for (;;) {
    std::size_t n = 0;
    errbuf_[0] = '\0';
    const CURLcode rc = curl_easy_recv(curl_, buf, size, &n);
    // OK with n == 0 is the peer's end of stream, which is the ByteSource contract.
    if (rc == CURLE_OK) return n;
    if (rc == CURLE_AGAIN) {
      wait(POLLIN);
      continue;
    }
    return std::unexpected(cause(rc));
  }
}

std::string Connection::cause(CURLcode rc) const {
  // curl's detailed message when the last call wrote one, else the generic text for the code.
  if (errbuf_[0] != '\0') return errbuf_.get();
  return curl_easy_strerror(rc);
}

// No time-out: a stalled peer holds the call until the connection ends.
void Connection::wait(short events) {
  pollfd p{static_cast<int>(socket_), events, 0};
  // Retries only on EINTR; other poll errors return, and the next send or recv reports the
  // failure.
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace tamber::relay
