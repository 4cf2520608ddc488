// Loopback exchanges through the transport library against the same
// exchanges with raw send/recv and raw SSL_write/SSL_read in one run: a
// 14+64-byte ping-pong and 1 MiB bulk echoes, plain and TLS 1.3; and
// accepts per second through a listener, plain (against raw accept) and TLS.

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tavoconnectgss.h"
#include "tls_peer.h"

using namespace tavotest;

namespace {

constexpr int kPingSize = 14 + 64;
constexpr int kBulkSize = 1 << 20;

// Built on the first call and kept for the rest of the run, so the servers and clients of all the
// benchmarks here use one CA and one server certificate.
const TestCerts& certs() {
  static TestCerts made;
  return made;
}

// Reads or writes exactly n bytes on a blocking descriptor or TLS object.
bool fdIO(int fd, char* buf, size_t n, bool writing) {
  size_t done = 0;
  while (done < n) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it SIGPIPE
    // would end the whole benchmark process.
    ssize_t r = writing ? send(fd, buf + done, n - done, MSG_NOSIGNAL) : recv(fd, buf + done, n - done, 0);
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

// Same contract as fdIO. One SSL_read_ex returns at most one TLS record, 16 KiB of data, so a 1
// MiB message takes at least 64 reads and the loop is needed even on a healthy connection.
bool sslIO(SSL* ssl, char* buf, size_t n, bool writing) {
  size_t done = 0;
  while (done < n) {
    size_t r = 0;
    int ok = writing ? SSL_write_ex(ssl, buf + done, n - done, &r) : SSL_read_ex(ssl, buf + done, n - done, &r);
    if (ok != 1) return false;
    done += r;
  }
  return true;
}

// Echoes messages of one size on one connection until the peer leaves.
class EchoServer {
 public:
  EchoServer(size_t size, bool tls) : size_(size) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_server_method());
      SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
      SSL_CTX_use_certificate_chain_file(ctx_, certs()("server.pem").c_str());
      SSL_CTX_use_PrivateKey_file(ctx_, certs()("server.key").c_str(), SSL_FILETYPE_PEM);
    }
    // Started last, because serve() reads ctx_ and listener_ from the new thread. The listener is
    // a member and so already exists here, which lets a client connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] { serve(); });
  }
  // The join ends only once serve() returns, so the client must close its connection before this
  // object is destroyed. The context is freed after the join because serve() still uses it.
  ~EchoServer() {
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  std::string port() const { return listener_.portText(); }

 private:
  void serve() {
    int fd = listener_.accept(10000);
    if (fd < 0) return;
    int on = 1;
    // Without this, Nagle's algorithm may hold back a small write until earlier data is
    // acknowledged, and the ping-pong would measure that delay.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string buf(size_, '\0');
    SSL* ssl = nullptr;
    if (ctx_) {
      ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        close(fd);
        return;
      }
    }
    for (;;) {
      // The whole message is read before any of it is sent back. The clients write a full message
      // before they read, so echoing 1 MiB piecemeal could fill the socket buffers in both
      // directions and block both sides.
      bool ok = ssl ? sslIO(ssl, buf.data(), size_, false) && sslIO(ssl, buf.data(), size_, true)
                    : fdIO(fd, buf.data(), size_, false) && fdIO(fd, buf.data(), size_, true);
      if (!ok) break;
    }
    // Does nothing for a plain connection, where ssl is null. SSL_set_fd leaves the descriptor
    // open when the SSL object is freed, so it is closed separately.
    SSL_free(ssl);
    close(fd);
  }

  size_t size_;
  SSL_CTX* ctx_ = nullptr;
  LoopbackListener listener_;
  std::thread thread_;
};

void runTavo(benchmark::State& state, size_t size, bool tls) {
  EchoServer server(size, tls);
  TAVOconnectSSLconfig record{};
  record.Protocols = const_cast<char*>("32");
  // A named string, because the record keeps only a pointer into it and the connect call below
  // reads through that pointer.
  std::string ca = certs()("ca.pem");
  record.CAfile = const_cast<char*>(ca.c_str());
  timeval tv{30, 0};
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.port().c_str(), &tv, tls ? 11 : 0,
                                   reinterpret_cast<const char*>(&record));
  if (!pc) {
    state.SkipWithError("connect failed");
    return;
  }
  std::string out(size, 'p'), in(size, '\0');
  for (auto _ : state) {
    // The two calls report success differently: 1 from the send, 0 from the receive.
    if (TAVOconnectSend(pc, out.data(), (int)size, &tv) != 1 ||
        TAVOconnectRecv(pc, in.data(), (int)size, &tv) != 0) {
      state.SkipWithError(TAVOconnectGetErrorString(pc));
      // SkipWithError does not leave the loop by itself, so the break is required.
      break;
    }
  }
  // Counts both directions: a ping of 78 bytes adds 156 bytes per iteration.
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size * 2);
  TAVOconnectClose(pc);
}

int rawConnect(const std::string& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)std::stoi(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void runRaw(benchmark::State& state, size_t size, bool tls) {
  EchoServer server(size, tls);
  int fd = rawConnect(server.port());
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  // After a failed connect fd is -1 and ssl stays null, so the first fdIO fails and the run ends
  // with "raw exchange failed".
  if (tls && fd >= 0) {
    ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(ctx, certs()("ca.pem").c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
      state.SkipWithError("TLS connect failed");
      SSL_free(ssl);
      SSL_CTX_free(ctx);
      close(fd);
      return;
    }
  }
  std::string out(size, 'p'), in(size, '\0');
  for (auto _ : state) {
    bool ok = ssl ? sslIO(ssl, out.data(), size, true) && sslIO(ssl, in.data(), size, false)
                  : fdIO(fd, out.data(), size, true) && fdIO(fd, in.data(), size, false);
    if (!ok) {
      state.SkipWithError("raw exchange failed");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size * 2);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // Must come before server is destroyed at the return: the echo thread is blocked reading this
  // connection, and its join would otherwise never finish.
  close(fd);
}

void BM_PlainPingPong_Tavoconnect(benchmark::State& s) { runTavo(s, kPingSize, false); }
void BM_PlainPingPong_RawSocket(benchmark::State& s) { runRaw(s, kPingSize, false); }
void BM_PlainBulk1MiB_Tavoconnect(benchmark::State& s) { runTavo(s, kBulkSize, false); }
void BM_PlainBulk1MiB_RawSocket(benchmark::State& s) { runRaw(s, kBulkSize, false); }
void BM_TLS13PingPong_Tavoconnect(benchmark::State& s) { runTavo(s, kPingSize, true); }
void BM_TLS13PingPong_RawOpenSSL(benchmark::State& s) { runRaw(s, kPingSize, true); }
void BM_TLS13Bulk1MiB_Tavoconnect(benchmark::State& s) { runTavo(s, kBulkSize, true); }
void BM_TLS13Bulk1MiB_RawOpenSSL(benchmark::State& s) { runRaw(s, kBulkSize, true); }

// A client thread that connects to port again and again until stopped; with
// tls it completes a handshake and sends one byte each time.
class ConnectLoop {
 public:
  ConnectLoop(const std::string& port, bool tls) {
    if (tls) {
      ctx_ = SSL_CTX_new(TLS_client_method());
      SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
    }
    // The port is captured by value because callers pass a temporary string that is gone once the
    // constructor returns.
    thread_ = std::thread([this, port] {
      while (!stop_) {
        int fd = rawConnect(port);
        if (fd < 0) continue;
        // Bounds the handshake and the wait for the server's close to 5 seconds per read, so the
        // thread gets back to checking stop_ and the destructor's join can end.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        if (ctx_) {
          SSL* ssl = SSL_new(ctx_);
          SSL_set_fd(ssl, fd);
          // runAccepts reads this byte in its TLS run before it counts the connection.
          if (SSL_connect(ssl) == 1) SSL_write(ssl, "x", 1);
          SSL_free(ssl);
        } else {
          // Wait for the server's close: an unpaced client overflows the
          // accept queue whenever the server is scheduled out, and the
          // kernel's one-second SYN retry then dominates the average.
          char b;
          (void)recv(fd, &b, 1, 0);
        }
        close(fd);
      }
    });
  }
  ~ConnectLoop() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }

 private:
  std::atomic<bool> stop_{false};
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

void runAccepts(benchmark::State& state, bool tls) {
  TAVOconnectSSLconfig record{};
  std::string cert = certs()("server.pem"), key = certs()("server.key");
  record.Protocols = const_cast<char*>("32");
  record.Role = const_cast<char*>("1");
  record.VerifyPeer = const_cast<char*>("0");
  record.CertFile = cert.data();
  record.KeyFile = key.data();
  // Port 0 lets the system pick a free port, which is read back below for the clients.
  void* ls = TAVOconnectListen("127.0.0.1", "0", tls ? 11 : 0, reinterpret_cast<const char*>(&record), 128);
  if (!ls) {
    state.SkipWithError("listen failed");
    return;
  }
  {
    ConnectLoop clients(std::to_string(TAVOconnectGetListenPort(ls)), tls);
    timeval tv{10, 0};
    char byte;
    for (auto _ : state) {
      void* pc = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tv);
      if (!pc || (tls && TAVOconnectRecv(pc, &byte, 1, &tv) != 0)) {
        TAVOconnectClose(pc);
        state.SkipWithError("accept failed");
        break;
      }
      TAVOconnectClose(pc);
    }
    // Closed before clients is destroyed at the brace: a client still queued would otherwise sit
    // in its read until the limit while the destructor waits for the thread.
    TAVOconnectCloseListener(ls);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AcceptPlain_Tavoconnect(benchmark::State& s) { runAccepts(s, false); }
void BM_AcceptTLS13_Tavoconnect(benchmark::State& s) { runAccepts(s, true); }

void BM_AcceptPlain_RawAccept(benchmark::State& state) {
  LoopbackListener listener(128);
  {
    ConnectLoop clients(listener.portText(), false);
    for (auto _ : state) {
      int fd = listener.accept(10000);
      if (fd < 0) {
        state.SkipWithError("accept failed");
        break;
      }
      close(fd);
    }
    // Stops the listening while clients still runs, for the same reason as in runAccepts; the
    // descriptor itself stays with listener, which outlives the inner block.
    shutdown(listener.fd(), SHUT_RDWR);
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Wall-clock time is used for these benchmarks because the measuring thread spends much of each
// iteration blocked on its peer, which its CPU time would leave out.
BENCHMARK(BM_AcceptPlain_Tavoconnect)->UseRealTime();
BENCHMARK(BM_AcceptPlain_RawAccept)->UseRealTime();
BENCHMARK(BM_AcceptTLS13_Tavoconnect)->UseRealTime();
BENCHMARK(BM_PlainPingPong_Tavoconnect)->UseRealTime();
BENCHMARK(BM_PlainPingPong_RawSocket)->UseRealTime();
BENCHMARK(BM_PlainBulk1MiB_Tavoconnect)->UseRealTime();
BENCHMARK(BM_PlainBulk1MiB_RawSocket)->UseRealTime();
BENCHMARK(BM_TLS13PingPong_Tavoconnect)->UseRealTime();
BENCHMARK(BM_TLS13PingPong_RawOpenSSL)->UseRealTime();
BENCHMARK(BM_TLS13Bulk1MiB_Tavoconnect)->UseRealTime();
BENCHMARK(BM_TLS13Bulk1MiB_RawOpenSSL)->UseRealTime();
