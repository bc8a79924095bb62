// A TLS server on 127.0.0.1 with a certificate made at start-up and signed by itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace tamber::testing {

class SelfSignedTlsServer {
 public:
  SelfSignedTlsServer();
  ~SelfSignedTlsServer();
  std::uint16_t port() const { return port_; }
  int handshakes_attempted() const { return attempts_.load(); }
  int handshakes_completed() const { return completed_.load(); }

 private:
  void loop();
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> attempts_{0};
  std::atomic<int> completed_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tamber::testing
