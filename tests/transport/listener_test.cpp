// The listener against the library's own client and against real `openssl
// s_client` peers: addresses and families, accept time-outs, TLS listeners,
// closing from another thread, the wrapper class, and the local-binding race
// between a connect and a listen on two threads.

#include <gtest/gtest.h>
#include <errno.h>
#include <netdb.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "tavoconnectgssc.h"
#include "raw_tls_peer.h"
#include "tls_peer.h"

using namespace tavotest;

namespace {

// Upper limit for calls that are expected to succeed, so a stuck one fails the test instead of
// hanging it. Tests that measure a time-out pass their own shorter value.
timeval tenSeconds{10, 0};

struct Bound {
  std::string host;
  unsigned port = 0;
};

// Reads a socket's local address back from the system. A negative descriptor or a failed
// getsockname gives an empty host and port 0, which match none of the expected addresses.
Bound boundOf(int fd) {
  Bound b;
  // sockaddr_storage has room for both IPv4 and IPv6 addresses, so one function serves both
  // listener sockets.
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return b;
  char host[64], service[16];
  getnameinfo(reinterpret_cast<sockaddr*>(&a), len, host, sizeof host, service, sizeof service,
              NI_NUMERICHOST | NI_NUMERICSERV);
  b.host = host;
  b.port = (unsigned)atoi(service);
  return b;
}

// Views the opaque handle as the library's own struct to reach sock and sock2. The cast is
// unchecked, so pass only non-null handles from TAVOconnectListen.
_server* asListener(void* h) { return static_cast<_server*>(h); }

}  // namespace

TEST(Listener, NullAddressListensOnBothLoopbacksWithOnePort) {
  // Port "0" lets the system choose a free port, here and in the other tests, so they don't depend
  // on a fixed number being available.
  void* ls = TAVOconnectListen(nullptr, "0", 0, nullptr, 5);
  ASSERT_NE(ls, nullptr) << TAVOconnectGetErrorString(nullptr);
  Bound v4 = boundOf(asListener(ls)->sock), v6 = boundOf(asListener(ls)->sock2);
  EXPECT_EQ(v4.host, "127.0.0.1");
  EXPECT_EQ(v6.host, "::1");
  EXPECT_NE(v4.port, 0u);
  // Two separate binds to port 0 would normally get different numbers, so equal ports show that
  // the second socket took over the first one's choice.
  EXPECT_EQ(v6.port, v4.port);
  EXPECT_EQ(TAVOconnectGetListenPort(ls), v4.port);
  EXPECT_EQ(TAVOconnectGetSocketDescriptor(ls), asListener(ls)->sock);

  // Both families reach it.
  std::string port = std::to_string(v4.port);
  // The loopback address a client connects to is also the address it connects from, so host serves
  // as the expected rhost below.
  for (const char* host : {"127.0.0.1", "::1"}) {
    void* client = TAVOconnectToHostPort(host, port.c_str(), &tenSeconds, 0, nullptr);
    ASSERT_NE(client, nullptr) << host;
    char rhost[100] = "";
    unsigned rport = 0;
    void* server = TAVOconnectAccept(ls, rhost, sizeof rhost, &rport, &tenSeconds);
    ASSERT_NE(server, nullptr) << TAVOconnectGetErrorString(nullptr);
    EXPECT_STREQ(rhost, host);
    // The port that accept reports is the client's local port, not the port of the listener.
    EXPECT_EQ(rport, boundOf(TAVOconnectGetSocketDescriptor(client)).port);
    EXPECT_TRUE(fcntl(TAVOconnectGetSocketDescriptor(server), F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(TAVOconnectSend(client, "hi", 2, &tenSeconds), 1);
    char buf[2];
    EXPECT_EQ(TAVOconnectRecv(server, buf, 2, &tenSeconds), 0);
    TAVOconnectClose(server);
    TAVOconnectClose(client);
  }
  EXPECT_EQ(TAVOconnectCloseListener(ls), 1);
  EXPECT_EQ(TAVOconnectCloseListener(nullptr), 0);
}

TEST(Listener, NamedAddressesOpenOneSocket) {
  struct Case {
    const char* address;
    const char* bound;
  } cases[] = {{"0.0.0.0", "0.0.0.0"}, {"::1", "::1"}, {"127.0.0.1", "127.0.0.1"}};
  for (auto& c : cases) {
    void* ls = TAVOconnectListen(c.address, "0", 0, nullptr, 5);
    ASSERT_NE(ls, nullptr) << c.address;
    EXPECT_EQ(boundOf(asListener(ls)->sock).host, c.bound);
    // A named address leaves the second socket at -1; only the null address above fills both.
    EXPECT_EQ(asListener(ls)->sock2, -1) << c.address;
    TAVOconnectCloseListener(ls);
  }
}

TEST(Listener, LevelsAndUsedPorts) {
  // Both levels are refused, but differently: 5 leaves the error text empty, while 12 sets a text
  // and the code -1.
  EXPECT_EQ(TAVOconnectListen(nullptr, "0", 5, nullptr, 5), nullptr);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "");
  EXPECT_EQ(TAVOconnectListen(nullptr, "0", 12, nullptr, 5), nullptr);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "Invalid Security Level");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);

  // Holds its port open while the next call tries to bind it. The 98 in the expected text is
  // Linux's EADDRINUSE; only the prefix is compared, so the system's wording after it may differ.
  LoopbackListener taken;
  EXPECT_EQ(TAVOconnectListen("127.0.0.1", taken.portText().c_str(), 0, nullptr, 5), nullptr);
  EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr))
                .rfind("Unable to create socket during TCP listen.\nReason: (98)", 0),
            0u)
      << TAVOconnectGetErrorString(nullptr);
  EXPECT_EQ(TAVOconnectAccept(nullptr, nullptr, 0, nullptr, &tenSeconds), nullptr);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
}

TEST(Listener, AcceptTimeOut) {
  void* ls = TAVOconnectListen("127.0.0.1", "0", 0, nullptr, 5);
  ASSERT_NE(ls, nullptr);
  timeval one{1, 0};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TAVOconnectAccept(ls, nullptr, 0, nullptr, &one), nullptr);
  double took = secondsSince(start);
  // The lower bound sits a little under the one second asked for, to allow for timer rounding. The
  // upper bound is wide so that a busy machine doesn't fail the test.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 5.0);
  EXPECT_NE(std::string(TAVOconnectGetErrorString(nullptr)).find("select() timed out in s_TCPaccept()"),
            std::string::npos);
  EXPECT_EQ(TAVOconnectGetErrorCode(ls), 0);  // recorded only process-wide
  TAVOconnectCloseListener(ls);
}

// One thread waits in accept without a limit while another closes the listener. The close has to
// wake the waiting call, which then returns null.
TEST(Listener, CloseFromAnotherThreadEndsAWaitingAccept) {
  void* ls = TAVOconnectListen(nullptr, "0", 0, nullptr, 5);
  ASSERT_NE(ls, nullptr);
  std::atomic<bool> returned{false};
  std::thread acceptor([&] {
    void* pc = TAVOconnectAccept(ls, nullptr, 0, nullptr, nullptr);  // no limit
    EXPECT_EQ(pc, nullptr);
    returned = true;
  });
  // Gives the thread time to enter accept, so that the close ends a wait already under way.
  usleep(100000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TAVOconnectCloseListener(ls), 1);
  // With no time limit on the accept, this join returns only if the close really ended the wait.
  // The check after it also bounds how long that took.
  acceptor.join();
  EXPECT_TRUE(returned);
  EXPECT_LT(secondsSince(start), 3.0);
}

TEST(Listener, WrapperClassExchange) {
  TAVOconnect server(0);
  // The wrapper's Listen and ConnectToHostPort return 1 for success and 0 for failure, unlike the
  // C calls, which return a handle or null.
  ASSERT_EQ(server.Listen("127.0.0.1", "0", nullptr, 5), 1);
  EXPECT_EQ(server.GetSecurityLevel(), 0);
  std::string port = std::to_string(TAVOconnectGetListenPort(server.Handle()));

  TAVOconnect client(0, "svc/name", 3);
  EXPECT_EQ(client.SetSecurityLevel(3), 3);  // no handle yet: taken as asked
  // Back to level 0 before connecting, because the server above listens at level 0.
  client.SetSecurityLevel(0);
  ASSERT_EQ(client.ConnectToHostPort("127.0.0.1", port.c_str(), &tenSeconds), 1);
  // The constructor's last argument is the length of the name to use: 3 characters of "svc/name"
  // give "svc".
  EXPECT_STREQ(static_cast<_connection*>(client.Handle())->ServicePrincipal, "svc");
  // The accepted wrapper belongs to the caller, so the unique_ptr deletes it at the end of the
  // test.
  std::unique_ptr<TAVOconnect> accepted(server.Accept(nullptr, 0, nullptr, &tenSeconds));
  ASSERT_NE(accepted, nullptr);
  EXPECT_EQ(accepted->GetSecurityLevel(), 0);
  EXPECT_EQ(client.Send("ping", 4, &tenSeconds), 1);
  char buf[4];
  EXPECT_EQ(accepted->Receive(buf, 4, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 4), "ping");
  EXPECT_EQ(accepted->Send("pong", 4, &tenSeconds), 1);
  EXPECT_EQ(client.Receive(buf, 4, &tenSeconds), 0);
  EXPECT_EQ(std::string(buf, 4), "pong");
  EXPECT_EQ(client.GetConnectionError(), 0);

  timeval shortWait{0, 100000};
  // With no client waiting, the time-out gives a null wrapper rather than an object without a
  // connection.
  EXPECT_EQ(server.Accept(nullptr, 0, nullptr, &shortWait), nullptr);
  TAVOconnect unconnected(0);
  EXPECT_EQ(unconnected.ConnectToHostPort("127.0.0.1", std::to_string(unusedPort()).c_str(),
                                          &tenSeconds),
            0);
  // A failed connect leaves the error at -1, where the connected client above reports 0.
  EXPECT_EQ(unconnected.GetConnectionError(), -1);
}

// Passes each kind of handle to the other kind's close call. The call must return 0, name the
// actual kind in the error text and leave the handle open for its own close.
TEST(Listener, EachCloseTakesOnlyItsOwnKind) {
  void* ls = TAVOconnectListen("127.0.0.1", "0", 0, nullptr, 5);
  ASSERT_NE(ls, nullptr);
  std::string port = std::to_string(TAVOconnectGetListenPort(ls));
  // The system completes this connection and queues it on the listener before any accept, so both
  // handles are live when the wrong closes are tried.
  void* client = TAVOconnectToHostPort("127.0.0.1", port.c_str(), &tenSeconds, 0, nullptr);
  ASSERT_NE(client, nullptr);

  EXPECT_EQ(TAVOconnectClose(ls), 0);
  EXPECT_NE(std::string(TAVOconnectGetErrorString(nullptr)).find("the handle is a listener"),
            std::string::npos);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), EINVAL);
  EXPECT_EQ(TAVOconnectCloseListener(client), 0);
  EXPECT_NE(std::string(TAVOconnectGetErrorString(nullptr)).find("the handle is a connection"),
            std::string::npos);

  // Both are untouched and still work.
  void* server = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  // Accepting the queued client shows that the listener survived the wrong close; the exchange
  // after it shows the same for the client.
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(TAVOconnectSend(client, "ok", 2, &tenSeconds), 1);
  char buf[2];
  EXPECT_EQ(TAVOconnectRecv(server, buf, 2, &tenSeconds), 0);
  EXPECT_EQ(TAVOconnectClose(server), 1);
  EXPECT_EQ(TAVOconnectClose(client), 1);
  EXPECT_EQ(TAVOconnectCloseListener(ls), 1);
}

TEST(Listener, LocalBindingIsNeverTakenByAListener) {
  LoopbackListener target;
  std::atomic<bool> stop{false};
  std::thread connector([&] {
    while (!stop) {
      TAVOconnectSetLocalBindings("0.0.0.0", "0");
      void* pc = TAVOconnectToHostPort("127.0.0.1", target.portText().c_str(), &tenSeconds, 0, nullptr);
      TAVOconnectClose(pc);
      // Takes the connection off the target's queue at once. Left there, the connections would
      // pile up over the rounds until the queue was full.
      int fd = target.accept(0);
      if (fd >= 0) close(fd);
    }
  });
  int wildcard = 0;
  for (int i = 0; i < 300; ++i) {
    void* ls = TAVOconnectListen(nullptr, "0", 0, nullptr, 5);
    // A listen that fails opens nothing whose address could be wrong, so the round is skipped and
    // not counted as an error.
    if (!ls) continue;
    for (int fd : {asListener(ls)->sock, asListener(ls)->sock2}) {
      std::string host = boundOf(fd).host;
      if (host == "0.0.0.0" || host == "::") ++wildcard;
    }
    TAVOconnectCloseListener(ls);
  }
  // The order matters: the thread must have ended before the bindings are cleared, or its next
  // round would set them again and later tests would inherit them.
  stop = true;
  connector.join();
  TAVOconnectSetLocalBindings(nullptr, nullptr);
  EXPECT_EQ(wildcard, 0);
}

// Fixture for TLS listeners. listen() fills record and opens ls; client() and rawClient() then
// need the port it stored, and client() also needs ca. Tests put the accepted connection in conn.
// TearDown closes conn and ls, so a test that closes one early must set it to null.
class TlsListener : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so the bodies can count on the certificate
  // files.
  void SetUp() override { ASSERT_TRUE(certs.ok()); }
  void TearDown() override {
    TAVOconnectClose(conn);
    TAVOconnectCloseListener(ls);
  }
  // Reports through ls, which is null when the listen was refused; callers check it. Role "1"
  // makes the record a server configuration, and "0" a client one.
  void listen(const char* verifyPeer, const char* role = "1") {
    cert = certs("server.pem");
    key = certs("server.key");
    ca = certs("ca.pem");
    // Starts from an empty record, because a test may call listen() several times and no field
    // should carry over.
    record = TAVOconnectSSLconfig{};
    // 48 is 16 + 32, the bits for TLS 1.2 and 1.3. The record's fields are plain char pointers, so
    // constant strings need the cast.
    record.Protocols = const_cast<char*>("48");
    record.Role = const_cast<char*>(role);
    // The record stores pointers, not copies. They lead into the members cert, key and ca, which
    // must stay unchanged as long as the record is in use.
    record.CertFile = cert.data();
    record.KeyFile = key.data();
    record.CAfile = ca.data();
    record.VerifyPeer = const_cast<char*>(verifyPeer);
    // At level 11 the name argument carries the address of the record itself; at level 10 it is
    // the name of a section in the configuration file.
    ls = TAVOconnectListen("127.0.0.1", "0", 11, reinterpret_cast<const char*>(&record), 5);
    port = std::to_string(TAVOconnectGetListenPort(ls));
  }
  std::unique_ptr<Child> client(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + port,
                                     "-CAfile", ca, "-quiet"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // The counter gives each client its own output file, s_client1.out, s_client2.out and so on,
    // so waiting for text can't match an earlier client's output.
    return std::make_unique<Child>(argv, certs.dir().file("s_client" + std::to_string(++clients) + ".out"));
  }

  // A plain TCP client of the listener.
  int rawClient() {
    // Returns a connected socket that the caller closes, or -1. It sends nothing itself, so a test
    // can use it as a peer that speaks no TLS or stays silent.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)std::stoi(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    return -1;
  }

  TestCerts certs;
  std::string cert, key, ca, port;
  TAVOconnectSSLconfig record{};
  void* ls = nullptr;
  void* conn = nullptr;
  int clients = 0;
};

TEST_F(TlsListener, RoundTripWithOpenSSLClient) {
  listen("0");
  ASSERT_NE(ls, nullptr) << TAVOconnectGetErrorString(nullptr);
  EXPECT_EQ(TAVOconnectGetSecurityType(ls), 2);
  auto peer = client({});
  // Accept hands over the TCP connection before the TLS handshake. The handshake runs in the first
  // receive or send on conn, which is why its failures show up there in the tests below.
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  // The accepted connection reports level 0 although the listener was opened at level 11; its TLS
  // shows in the security type 2.
  EXPECT_EQ(TAVOconnectGetSecurityLevel(conn), 0);
  EXPECT_EQ(TAVOconnectGetSecurityType(conn), 2);
  peer->write("hello listener\n");
  // 14 characters and the newline make 15. The receive returns 0 only when the whole requested
  // length has arrived.
  char buf[15];
  ASSERT_EQ(TAVOconnectRecv(conn, buf, 15, &tenSeconds), 0) << TAVOconnectGetErrorString(conn);
  EXPECT_EQ(std::string(buf, 15), "hello listener\n");
  ASSERT_EQ(TAVOconnectSend(conn, "reply\n", 6, &tenSeconds), 1);
  EXPECT_TRUE(peer->waitFor("reply"));
  peer->kill();
}

TEST_F(TlsListener, ClientConfigurationIsRefused) {
  listen("0", "0");
  EXPECT_EQ(ls, nullptr);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr),
               "SSL configuration is not a server configuration.\nReason: (22) Invalid argument");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), 22);
}

TEST_F(TlsListener, VerifyPeerThreeNeedsAClientCertificate) {
  listen("3");
  ASSERT_NE(ls, nullptr);
  {
    // The inner block ends the first client before the second one starts, so the next accept can
    // only meet the client with a certificate.
    auto peer = client({});
    conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
    ASSERT_NE(conn, nullptr);
    char buf[1];
    // The client sends no certificate, so the handshake inside this receive fails with -6.
    EXPECT_EQ(TAVOconnectRecv(conn, buf, 1, &tenSeconds), -6);
    EXPECT_NE(std::string(TAVOconnectGetErrorString(conn)).find("SSL_accept()"), std::string::npos);
    TAVOconnectClose(conn);
    // TearDown closes conn again, so a handle already closed must not stay in it.
    conn = nullptr;
  }
  auto peer = client({"-cert", certs("client.pem"), "-key", certs("client.key")});
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  peer->write("with cert\n");
  char buf[10];
  EXPECT_EQ(TAVOconnectRecv(conn, buf, 10, &tenSeconds), 0) << TAVOconnectGetErrorString(conn);
}

TEST_F(TlsListener, PlainClientFailsCleanlyAndTheNextOneWorks) {
  listen("0");
  ASSERT_NE(ls, nullptr);
  int raw = rawClient();
  ASSERT_GE(raw, 0);
  // These 18 bytes are no TLS record, so the handshake can fail as soon as it reads them. The time
  // check below tells that apart from waiting out the ten seconds.
  ASSERT_EQ(send(raw, "GET / HTTP/1.0\r\n\r\n", 18, 0), 18);
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  char buf[6];
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(TAVOconnectRecv(conn, buf, 6, &tenSeconds), -6);
  EXPECT_LT(secondsSince(start), 5.0);
  TAVOconnectClose(conn);
  conn = nullptr;
  close(raw);

  auto peer = client({});
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  peer->write("good!\n");
  EXPECT_EQ(TAVOconnectRecv(conn, buf, 6, &tenSeconds), 0) << TAVOconnectGetErrorString(conn);
}

TEST_F(TlsListener, SilentClientCannotPinTheHandshake) {
  listen("0");
  ASSERT_NE(ls, nullptr);
  int raw = rawClient();
  ASSERT_GE(raw, 0);
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  timeval one{1, 0};
  char buf[1];
  auto start = std::chrono::steady_clock::now();
  // The client sends nothing, so the handshake can't advance. The receive gives up after the
  // caller's one second with -2, the time-out result, not the -6 of a failed handshake.
  EXPECT_EQ(TAVOconnectRecv(conn, buf, 1, &one), -2);
  double took = secondsSince(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 4.0);
  start = std::chrono::steady_clock::now();
  // A send on the stalled connection also has to return in bounded time; it reports failure as 0.
  EXPECT_EQ(TAVOconnectSend(conn, "x", 1, &one), 0);
  EXPECT_LT(secondsSince(start), 4.0);
  close(raw);
}

TEST_F(TlsListener, SectionOfTheConfigurationFile) {
  // The test needs each of these failures in turn: first no variable, then an empty name, then a
  // file without the section. Only after that does a listen succeed.
  unsetenv("KVQ_SSLconfigurations");
  errno = EAGAIN;  // stale: never the reason
  EXPECT_EQ(TAVOconnectListen(nullptr, "0", 10, "Server", 5), nullptr);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr),
               "SSL requested but no valid configuration found. Environment variable "
               "'KVQ_SSLconfigurations' not defined\n.\nReason: (2) No such file or directory");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), ENOENT);
  EXPECT_EQ(TAVOconnectListen(nullptr, "0", 10, "", 5), nullptr);
  EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr)).rfind("Server name not specified", 0), 0u);

  std::string ini = certs.dir().file("ssl.ini");
  writeFile(ini, "[Server]\nProtocols=48\nRole=1\nVerifyPeer=0\nCertFile=" + certs("server.pem") +
                     "\nKeyFile=" + certs("server.key") + "\n");
  setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
  // The variable now leads to a readable file, so what is missing is the section, and the text
  // names both the section and the file.
  EXPECT_EQ(TAVOconnectListen(nullptr, "0", 10, "Missing", 5), nullptr);
  EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr))
                .rfind("SSL requested but no valid configuration found. Could not read SSL "
                       "configuration \"Missing\" from File " + ini, 0),
            0u);
  ls = TAVOconnectListen("127.0.0.1", "0", 10, "Server", 5);
  ASSERT_NE(ls, nullptr) << TAVOconnectGetErrorString(nullptr);
  // This listener wasn't opened through listen(), so port and ca, which client() reads, are set by
  // hand.
  port = std::to_string(TAVOconnectGetListenPort(ls));
  ca = certs("ca.pem");
  auto peer = client({});
  conn = TAVOconnectAccept(ls, nullptr, 0, nullptr, &tenSeconds);
  ASSERT_NE(conn, nullptr);
  peer->write("file\n");
  char buf[5];
  EXPECT_EQ(TAVOconnectRecv(conn, buf, 5, &tenSeconds), 0) << TAVOconnectGetErrorString(conn);
  unsetenv("KVQ_SSLconfigurations");
}

TEST_F(TlsListener, RolesOtherThanZeroOrOneAreRefused) {
  for (const char* role : {"2", "-1", "server"}) {
    // Each pass expects a refusal, so ls stays null and there is no listener to close between
    // passes. The refused value must appear in the text as given.
    listen("0", role);
    EXPECT_EQ(ls, nullptr) << role;
    EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr)),
              std::string("SSL configuration has an invalid Role \"") + role +
                  "\"; 0 is a client, 1 a server.\nReason: (22) Invalid argument");
    EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), 22);
  }
}

// After a failed Listen the wrapper still holds its TLS connection: it is
// closed as a connection, with its close_notify sent before the socket goes.
TEST_F(TlsListener, WrapperClosesItsConnectionByKindAfterAFailedListen) {
  // The test's peer answers the close_notify on a socket already closed.
  auto previous = signal(SIGPIPE, SIG_IGN);
  // Stays -1 until the peer has seen the end of the session; then it is 1 for a close_notify and 0
  // for any other ending.
  std::atomic<int> closeNotify{-1};
  RawTlsServer peer(certs("server.pem"), certs("server.key"), [&closeNotify](SSL* ssl) {
    char b[1];
    // The first read takes the "x" the wrapper sends; the second waits for the session to end.
    SSL_read(ssl, b, 1);
    int n = SSL_read(ssl, b, 1);
    // OpenSSL reports a received close_notify as SSL_ERROR_ZERO_RETURN. A socket closed without
    // one gives a different error.
    closeNotify = n == 0 && SSL_get_error(ssl, n) == SSL_ERROR_ZERO_RETURN ? 1 : 0;
  });
  std::string ini = certs.dir().file("client.ini");
  writeFile(ini, "[Client]\nProtocols=48\nVerifyPeer=0\n");
  setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
  {
    // The block destroys the wrapper, and so closes its connection, before peer.join(). Joining
    // earlier would wait for a peer that is still in its second read.
    TAVOconnect wrapper(10, "Client", 6);
    ASSERT_EQ(wrapper.ConnectToHostPort("127.0.0.1", peer.port().c_str(), &tenSeconds), 1)
        << TAVOconnectGetErrorString(nullptr);
    ASSERT_EQ(wrapper.Send("x", 1, &tenSeconds), 1);
    LoopbackListener taken;
    // The port is held by taken, so this listen fails while the wrapper still has its open client
    // connection.
    EXPECT_EQ(wrapper.Listen("127.0.0.1", taken.portText().c_str(), "Client", 5), 0);
  }
  peer.join();
  EXPECT_EQ(closeNotify, 1);
  unsetenv("KVQ_SSLconfigurations");
  signal(SIGPIPE, previous);
}
