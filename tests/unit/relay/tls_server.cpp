/*
 * Runs a TLS listener on a loopback port the kernel picks, presenting a P-256 key and a
 * self-signed certificate made at construction. One background thread accepts connections one at a
 * time, counts each as an attempt and each finished handshake as completed, then closes without
 * reading. Comparing the two counters shows whether a client abandoned the handshake.
 */
#include "tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tamber::testing {

namespace {

// A fresh key and a certificate for 127.0.0.1 that only it vouches for.
void self_signed(SSL_CTX* ctx) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // The version field is zero-based, so 2 means X.509 v3.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from an hour ago to an hour ahead, so the certificate is current at any moment a test
  // checks it.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, and the signature below uses the certificate's own key, which makes it
  // self-signed.
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace

SelfSignedTlsServer::SelfSignedTlsServer() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  self_signed(ctx);
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port is left at 0 by the zero-initialisation, so the kernel chooses one; getsockname below
  // reads it back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("bind/listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last because loop reads ctx_ and listen_fd_.
  thread_ = std::thread([this] { loop(); });
}

SelfSignedTlsServer::~SelfSignedTlsServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  // Freed only after join, since loop passes the context to SSL_new.
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void SelfSignedTlsServer::loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Counted before the handshake, so a client that gives up part way still shows as an attempt.
    ++attempts_;
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      ++completed_;
      // A client that trusted us would send a request now; answer nothing and close.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace tamber::testing
