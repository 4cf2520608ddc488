// An in-process TLS server written directly against OpenSSL, for the tests
// and benchmarks that need a peer to do something `openssl s_server` cannot
// (send close_notify on demand, echo at full speed). One connection per
// instance; the handler runs on its own thread after the handshake.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <functional>
#include <string>
#include <thread>

#include "transport_fixture.h"

namespace tavotest {

class RawTlsServer {
 public:
  // handler gets the established TLS connection; the server shuts it down
  // (close_notify) and closes the socket when the handler returns.
  RawTlsServer(const std::string& cert, const std::string& key, std::function<void(SSL*)> handler) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this, handler] {
      int fd = listener_.accept(10000);
      if (fd < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        handler(ssl);
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      close(fd);
    });
  }
  ~RawTlsServer() {
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string port() const { return listener_.portText(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  LoopbackListener listener_;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

}  // namespace tavotest
