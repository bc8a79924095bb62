// A scripted HTTP server on 127.0.0.1: each connection runs a script that decides every byte
// sent, and every request received is recorded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tamber::testing {

struct Request {
  std::string raw;   // every byte of the request as received
  std::string line;  // the request line
  std::vector<std::pair<std::string, std::string>> headers;  // name and value as received
  std::string body;                                          // de-chunked
  bool chunked = false;
  std::uint16_t port = 0;  // the server that got it

  std::optional<std::string> header(std::string_view name) const;  // first, any letter case
  std::size_t count(std::string_view name) const;
};

class ScriptServer;

class Peer {
 public:
  Peer(ScriptServer& server, int fd) : server_(server), fd_(fd) {}
  // The next request, or none when the client closed first.
  std::optional<Request> read_request();
  bool send(std::string_view bytes);  // false once the client is gone
  void close();                       // closes the connection now
  std::size_t index = 0;              // connection number, from 0

 private:
  bool fill();
  ScriptServer& server_;
  int fd_;
  std::string buf_;
};

class ScriptServer {
 public:
  using Script = std::function<void(Peer&)>;
  explicit ScriptServer(Script script);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  std::vector<Request> requests() const;
  std::size_t connections() const { return accepted_.load(); }

 private:
  friend class Peer;
  void accept_loop();
  void record(Request r);

  Script script_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::size_t> accepted_{0};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
};

// A plain response with a body and a content-length.
std::string response(int status, std::string_view body = "", std::string_view extra_headers = "");

// A port with nothing listening on it.
std::uint16_t closed_port();

}  // namespace tamber::testing
