/*
 * A loopback HTTP test server. ScriptServer binds a kernel-chosen loopback port, and its accept
 * thread starts one thread per connection that runs the test's script with a Peer. A Peer buffers
 * received bytes and parses requests one at a time: the head, then a chunked or content-length
 * body. Each parsed request is recorded into the server under its mutex. The destructor stops
 * accepting, shuts down every connection so blocked scripts return, joins all threads and only
 * then closes descriptors.
 */
#include "script_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tamber::testing {

namespace {

// Compares ASCII case-insensitively. The unsigned char cast keeps std::tolower defined for bytes
// above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs are trimmed.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Port 0 lets the kernel pick a free port, which getsockname then reads back. The function throws
// on failure.
int listen_socket(std::uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    ::close(fd);
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Returns the first field whose name matches in any case, or nullopt when none does.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::size_t Request::count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

// Does one recv of up to 64 KiB and retries on EINTR. It returns false on end of stream or an
// error.
bool Peer::fill() {
  char tmp[65536];
  for (;;) {
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
}

// Returns nullopt if the peer closes before a full request arrives.
std::optional<Request> Peer::read_request() {
  Request r;
  r.port = server_.port();
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  const std::string head = buf_.substr(0, end + 4);
  std::size_t consumed = end + 4;
  std::size_t line_end = head.find("\r\n");
  r.line = head.substr(0, line_end);
  std::size_t pos = line_end + 2;
  while (pos < end) {
    const std::size_t e = head.find("\r\n", pos);
    const std::string line = head.substr(pos, e - pos);
    // A line with no colon is recorded with the whole line as its name and an empty value.
    const std::size_t colon = line.find(':');
    r.headers.emplace_back(line.substr(0, colon),
                           colon == std::string::npos ? "" : trim(line.substr(colon + 1)));
    pos = e + 2;
  }
  const auto te = r.header("transfer-encoding");
  // The check looks only at the first transfer-encoding field, and a "chunked" anywhere in it wins
  // over content-length.
  if (te && te->find("chunked") != std::string::npos) {
    r.chunked = true;
    for (;;) {
      std::size_t le;
      while ((le = buf_.find("\r\n", consumed)) == std::string::npos) {
        if (!fill()) return std::nullopt;
      }
      // strtoul stops at ';', so chunk extensions are ignored. For example, "8\r\nchunk
      // me\r\n0\r\n\r\n" gives the body "chunk me".
      const std::size_t size =
          std::strtoul(buf_.substr(consumed, le - consumed).c_str(), nullptr, 16);
      consumed = le + 2;
      while (buf_.size() < consumed + size + 2) {
        if (!fill()) return std::nullopt;
      }
      r.body += buf_.substr(consumed, size);
      // This skips the chunk data and the CRLF that follows it.
      consumed += size + 2;
      if (size == 0) break;
    }
  } else if (const auto cl = r.header("content-length")) {
    const std::size_t size = std::strtoul(cl->c_str(), nullptr, 10);
    while (buf_.size() < consumed + size) {
      if (!fill()) return std::nullopt;
    }
    r.body = buf_.substr(consumed, size);
    consumed += size;
  }
  // raw keeps the exact bytes of the head and body. Bytes past the request stay in buf_ for the
  // next read on this connection.
  r.raw = buf_.substr(0, consumed);
  buf_.erase(0, consumed);
  server_.record(r);
  return r;
}

bool Peer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE. Partial sends
    // loop until every byte is out.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Peer::close() {
  ::shutdown(fd_, SHUT_RDWR);
}

ScriptServer::ScriptServer(Script script) : script_(std::move(script)) {
  listen_fd_ = listen_socket(&port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptServer::~ScriptServer() {
  // stopping_ is set before the shutdown, so the failed accept makes accept_loop return rather
  // than spin.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    // Shutting down under the lock wakes scripts blocked in recv, so the joins below can finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  // Descriptors are closed only after every thread has joined.
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

void ScriptServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::size_t index = accepted_++;
    // The lock covers open_fds_ and threads_, which the destructor also reads.
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd, index] {
      Peer peer(*this, fd);
      peer.index = index;
      script_(peer);
      // Closing the descriptor is left to the destructor, so that the number is not reused
      // while it might still be shut down there.
      ::shutdown(fd, SHUT_WR);
    });
  }
}

void ScriptServer::record(Request r) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

// Returns a copy taken under the lock, so callers can read it while scripts still run.
std::vector<Request> ScriptServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The reason phrase is always "X". extra_headers must end each line with CRLF, and Content-Length
// is always added.
std::string response(int status, std::string_view body, std::string_view extra_headers) {
  std::string s = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  s += extra_headers;
  s += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  s += body;
  return s;
}

// The socket is bound and then closed, so the port is very likely to refuse connections.
std::uint16_t closed_port() {
  std::uint16_t port = 0;
  const int fd = listen_socket(&port);
  ::close(fd);
  return port;
}

}  // namespace tamber::testing
