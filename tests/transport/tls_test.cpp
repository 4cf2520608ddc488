// The TLS layer as a client against real `openssl s_server` peers: version
// ranges, cipher suites, peer and host verification, key pass phrases, the
// system certificate store, handshake time limits, close_notify and sends to
// a dead peer.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <string>

#include "netssl.h"
#include "raw_tls_peer.h"
#include "tls_peer.h"

using namespace tavotest;

// Checks how a record's version settings become one range. Each version is a bit: 4, 8, 16 and 32
// for TLS 1.0 to 1.3. Protocols is a sum of bits, of which the lowest unbroken run counts: 20 is 4
// + 16, the missing 8 ends the run, and the range is 4 to 4. The two version fields take a single
// bit each, so 48 is refused there.
TEST(TlsRange, ProtocolBitsAndVersionFields) {
  struct Case {
    int protocols, minVersion, maxVersion;
    bool valid;
    int lowest, highest;
  } cases[] = {
      {24, 0, 0, true, 8, 16},    // TLS 1.1 to 1.2
      {20, 0, 0, true, 4, 4},     // a gap ends the run: TLS 1.0 only
      {60, 0, 0, true, 4, 32},
      {0, 16, 32, true, 16, 32},
      {2, 0, 0, false, 0, 0},     // no version bit, no fields
      {0, 48, 48, false, 0, 0},   // not a single version bit
      {0, 32, 16, false, 0, 0},   // highest below lowest
      {0, 16, 64, false, 0, 0},
  };
  for (auto& c : cases) {
    // Starting at -1 exposes a call that reports a valid range without writing the bounds. For an
    // invalid range the bounds aren't checked.
    int lo = -1, hi = -1;
    EXPECT_EQ(tavoconnect_tls_range(c.protocols, c.minVersion, c.maxVersion, &lo, &hi) != 0, c.valid)
        << c.protocols << " " << c.minVersion << " " << c.maxVersion;
    if (c.valid) {
      EXPECT_EQ(lo, c.lowest);
      EXPECT_EQ(hi, c.highest);
    }
  }
}

// Fixture for client connections. connect() opens the TCP connection at level 11 and keeps it in
// pc, but the handshake runs only in the first send or receive. So a test expects a handle even
// where the TLS settings or the peer are wrong, and reads the failure from pc after send().
class TlsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_DFL);  // a send that raised SIGPIPE would end the test
    ASSERT_TRUE(certs.ok());
  }
  void TearDown() override {
    TAVOconnectClose(pc);
    pc = nullptr;
  }

  // The certificate and key share a base name: "other" gives other.pem and other.key.
  std::vector<std::string> serverArgs(const std::string& cert = "server") {
    return {"-cert", certs(cert + ".pem"), "-key", certs(cert + ".key")};
  }

  // Connects at level 11 with the record built from fields (key=value).
  void* connect(const std::string& port, std::vector<std::pair<std::string, std::string>> fields) {
    // A record must name its versions; TLS 1.2 to 1.3 unless the case says.
    bool versions = false;
    // A TLSMaxVersion on its own doesn't count as naming the versions, so the default is added
    // beside it.
    for (auto& f : fields) versions = versions || f.first == "Protocols" || f.first == "TLSMinVersion";
    if (!versions) fields.push_back({"Protocols", "48"});
    // The record keeps pointers into these strings. Holding the copy in a member keeps them valid
    // after connect() returns, when the handshake is still to come; the parameter would be gone by
    // then.
    values = fields;
    record = TAVOconnectSSLconfig{};
    for (auto& f : values) {
      char* v = const_cast<char*>(f.second.c_str());
      const std::string& k = f.first;
      if (k == "Protocols") record.Protocols = v;
      else if (k == "TLSMinVersion") record.TLSMinVersion = v;
      else if (k == "TLSMaxVersion") record.TLSMaxVersion = v;
      else if (k == "Ciphersuites") record.Ciphersuites = v;
      else if (k == "CipherList") record.CipherList = v;
      else if (k == "VerifyPeer") record.VerifyPeer = v;
      else if (k == "VerifyHost") record.VerifyHost = v;
      else if (k == "CAfile") record.CAfile = v;
      else if (k == "CertFile") record.CertFile = v;
      else if (k == "KeyFile") record.KeyFile = v;
      else if (k == "Password") record.Password = v;
      else ADD_FAILURE() << "unknown field " << k;
    }
    // Lets a test call connect() in a loop: the previous connection is closed before pc is
    // overwritten.
    TAVOconnectClose(pc);
    pc = TAVOconnectToHostPort("127.0.0.1", port.c_str(), &tenSeconds, 11,
                               reinterpret_cast<const char*>(&record));
    return pc;
  }

  // Returns 1 on success and 0 on failure; the reason is then in the connection's error code and
  // text.
  int send(const std::string& text) {
    return TAVOconnectSend(pc, text.data(), (int)text.size(), &tenSeconds);
  }
  std::string errorText() { return TAVOconnectGetErrorString(pc); }

  TestCerts certs;
  TAVOconnectSSLconfig record{};
  std::vector<std::pair<std::string, std::string>> values;
  void* pc = nullptr;
  timeval tenSeconds{10, 0};
};

TEST_F(TlsClient, NegotiatedVersionFollowsTheRecord) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    const char* version;
  } cases[] = {
      {{{"Protocols", "16"}}, "TLSv1.2"},
      {{{"Protocols", "24"}}, "TLSv1.2"},
      {{{"Protocols", "48"}}, "TLSv1.3"},
      {{{"TLSMinVersion", "16"}, {"TLSMaxVersion", "32"}}, "TLSv1.3"},
      {{{"TLSMinVersion", "16"}, {"TLSMaxVersion", "16"}}, "TLSv1.2"},
  };
  for (auto& c : cases) {
    TlsServer server(certs.dir(), serverArgs());
    ASSERT_TRUE(server.ok());
    // The peer is verified by default, so each case needs the CA that signed the server's
    // certificate.
    c.fields.push_back({"CAfile", certs("ca.pem")});
    ASSERT_NE(connect(server.port(), c.fields), nullptr) << TAVOconnectGetErrorString(nullptr);
    ASSERT_EQ(send("hello\n"), 1) << errorText();
    // The version is read from the server's own output, which shows what was negotiated and not
    // just what the client was set to.
    EXPECT_TRUE(server.waitFor(std::string("Protocol version: ") + c.version)) << server.output();
    EXPECT_TRUE(server.waitFor("hello"));
  }
}

TEST_F(TlsClient, NoCommonVersionFailsTheHandshake) {
  TlsServer server(certs.dir(), {"-cert", certs("server.pem"), "-key", certs("server.key"), "-tls1_3"});
  ASSERT_TRUE(server.ok());
  // The client offers only bit 16, TLS 1.2, to a server limited to 1.3. The TCP connection still
  // succeeds, so the handle isn't null.
  ASSERT_NE(connect(server.port(), {{"Protocols", "16"}, {"CAfile", certs("ca.pem")}}), nullptr);
  EXPECT_EQ(send("x"), 0);
  EXPECT_EQ(TAVOconnectGetErrorCode(pc), -6);
  EXPECT_NE(errorText().find("SSL_connect()"), std::string::npos) << errorText();
}

TEST_F(TlsClient, InvalidVersionRangeFailsAtFirstUse) {
  TempDir dir;
  TAVOconnectSetTraceFile(dir.file("trace.log").c_str(), 5);
  // This listener answers no TLS. The failure must therefore come from the settings, before any
  // reply from a peer is needed.
  LoopbackListener server;
  // The value 2 contains none of the version bits, so there is no range to use. Connecting doesn't
  // notice; the first send does.
  ASSERT_NE(connect(server.portText(), {{"Protocols", "2"}}), nullptr);
  EXPECT_EQ(send("x"), 0);
  EXPECT_EQ(TAVOconnectGetErrorCode(pc), -6);
  EXPECT_NE(readFile(dir.file("trace.log")).find("\r\nNo valid TLS versions enabled"),
            std::string::npos);
  TAVOconnectSetKVQTracefileLogLevel(99);
}

TEST_F(TlsClient, TLS13SuiteChoice) {
  TlsServer server(certs.dir(), serverArgs());
  ASSERT_TRUE(server.ok());
  // Bit 32 leaves only TLS 1.3, and a single suite is offered, so the server can either choose
  // that one or fail.
  ASSERT_NE(connect(server.port(), {{"Protocols", "32"},
                                    {"Ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"},
                                    {"CAfile", certs("ca.pem")}}),
            nullptr);
  ASSERT_EQ(send("suite\n"), 1) << errorText();
  EXPECT_TRUE(server.waitFor("Ciphersuite: TLS_CHACHA20_POLY1305_SHA256")) << server.output();
}

TEST_F(TlsClient, HostAndPeerVerification) {
  // Unset VerifyHost acts like "1": the "other" certificate passes the chain check but fails on
  // its name. The last case fails earlier, because the CA file doesn't match the signer.
  struct Case {
    const char* serverCert;
    const char* caFile;
    const char* verifyHost;  // null: unset
    const char* expectedError;  // null: the exchange works
  } cases[] = {
      {"server", "ca.pem", nullptr, nullptr},          // passes through the IP SAN
      {"server", "ca.pem", "1", nullptr},
      {"other", "ca.pem", nullptr, "X509_check_host failed."},
      {"other", "ca.pem", "0", nullptr},               // an explicit 0 turns the check off
      {"server", "wrongca.pem", nullptr, "certificate verify failed"},
  };
  for (auto& c : cases) {
    TlsServer server(certs.dir(), serverArgs(c.serverCert));
    ASSERT_TRUE(server.ok());
    std::vector<std::pair<std::string, std::string>> fields = {{"CAfile", certs(c.caFile)}};
    if (c.verifyHost) fields.push_back({"VerifyHost", c.verifyHost});
    ASSERT_NE(connect(server.port(), fields), nullptr);
    // A null expectedError means the send must succeed; the checks after the continue are for the
    // failing cases only.
    if (!c.expectedError) {
      EXPECT_EQ(send("ok\n"), 1) << c.serverCert << ": " << errorText();
      continue;
    }
    EXPECT_EQ(send("no\n"), 0) << c.serverCert;
    EXPECT_EQ(TAVOconnectGetErrorCode(pc), -6);
    EXPECT_NE(errorText().find(c.expectedError), std::string::npos) << errorText();
  }
}

TEST_F(TlsClient, KeyPassPhrase) {
  for (const char* password : {"keypass", "wrong"}) {
    TlsServer server(certs.dir(), serverArgs());
    ASSERT_TRUE(server.ok());
    // The key file is encrypted, so Password decides whether it can be loaded. A wrong one fails
    // at the first send with -6, not at the connect.
    ASSERT_NE(connect(server.port(), {{"CAfile", certs("ca.pem")},
                                      {"CertFile", certs("server.pem")},
                                      {"KeyFile", certs("server-enc.key")},
                                      {"Password", password}}),
              nullptr);
    bool right = std::string(password) == "keypass";
    EXPECT_EQ(send("key\n"), right ? 1 : 0) << password << ": " << errorText();
    if (!right) {
      EXPECT_EQ(TAVOconnectGetErrorCode(pc), -6);
      EXPECT_FALSE(errorText().empty());
    }
  }
}

TEST_F(TlsClient, KeyThatDoesNotMatchTheCertificate) {
  // The peer is never accepted and sends nothing, so the mismatch has to be found while the
  // certificate and key are loaded. Reaching the handshake would end in a time-out instead.
  LoopbackListener server;
  ASSERT_NE(connect(server.portText(), {{"CertFile", certs("server.pem")},
                                        {"KeyFile", certs("other.key")}}),
            nullptr);
  EXPECT_EQ(send("x"), 0);
  EXPECT_EQ(TAVOconnectGetErrorCode(pc), -6);
  EXPECT_NE(errorText().find("key values mismatch"), std::string::npos) << errorText();
}

TEST_F(TlsClient, SystemCertificateStore) {
  // OpenSSL takes its default trusted certificates from the file this variable names. That puts
  // the test CA in the system store without touching the machine's own.
  setenv("SSL_CERT_FILE", certs("ca.pem").c_str(), 1);
  TlsServer server(certs.dir(), serverArgs());
  ASSERT_TRUE(server.ok());
  ASSERT_NE(connect(server.port(), {{"CAfile", "%OSCertificateStore"}}), nullptr);
  EXPECT_EQ(send("store\n"), 1) << errorText();
  EXPECT_EQ(TAVOconnectGetErrorString(nullptr), std::string(""));  // no file warning
  unsetenv("SSL_CERT_FILE");
}

TEST_F(TlsClient, SilentPeerHandshakeTimeLimit) {
  LoopbackListener server;
  ASSERT_NE(connect(server.portText(), {{"VerifyPeer", "0"}}), nullptr);
  int peer = server.accept();
  ASSERT_GE(peer, 0);
  auto start = std::chrono::steady_clock::now();
  // The send allows ten seconds, but the handshake has a shorter limit of its own: the call has to
  // end between 3.5 and 8 seconds, with the code -7.
  EXPECT_EQ(send("x"), 0);
  double took = secondsSince(start);
  EXPECT_EQ(TAVOconnectGetErrorCode(pc), -7);
  EXPECT_GE(took, 3.5);
  EXPECT_LT(took, 8.0);

  timeval oneSecond{1, 0};
  char buf[4];
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 4, &oneSecond), -2);  // a TLS time-out reads as -2
  took = secondsSince(start);
  // The caller asked for one second, yet the handshake's own limit still applies, so the receive
  // takes just as long as the send did.
  EXPECT_GE(took, 3.5);
  EXPECT_LT(took, 8.0);
  close(peer);
}

TEST_F(TlsClient, DataBothWaysAndCloseNotify) {
  TlsServer server(certs.dir(), serverArgs(), false);
  ASSERT_TRUE(server.ok());
  ASSERT_NE(connect(server.port(), {{"CAfile", certs("ca.pem")}}), nullptr);
  ASSERT_EQ(send("to-server\n"), 1);
  EXPECT_TRUE(server.waitFor("to-server"));
  server.write("from-server\n");
  char buf[12];
  ASSERT_EQ(TAVOconnectRecv(pc, buf, 12, &tenSeconds), 0) << errorText();
  EXPECT_EQ(std::string(buf, 12), "from-server\n");
  EXPECT_EQ(TAVOconnectGetRdlen(pc), 12u);

  server.write("Q\n");  // the peer ends the session without close_notify
  // The session ends without a close_notify, so the receive reports an error, -6, and not a
  // time-out or a short read.
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 4, &tenSeconds), -6);
  EXPECT_NE(errorText().find("SSL/TLS error in SSL_read(), "), std::string::npos) << errorText();
}

TEST_F(TlsClient, CloseNotifyFromThePeer) {
  RawTlsServer server(certs("server.pem"), certs("server.key"),
                      [](SSL* ssl) { SSL_write(ssl, "bye!", 4); });
  ASSERT_NE(connect(server.port(), {{"CAfile", certs("ca.pem")}}), nullptr);
  char buf[4];
  ASSERT_EQ(TAVOconnectRecv(pc, buf, 4, &tenSeconds), 0) << errorText();
  EXPECT_EQ(std::string(buf, 4), "bye!");
  // Waiting for the peer to finish means its closing has been sent before the next receive, which
  // then finds the close_notify at once.
  server.join();
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 4, &tenSeconds), -6);
  EXPECT_EQ(errorText(), "SSL/TLS error in SSL_read(), SSL_ERROR_ZERO_RETURN: connection closed");
}

// The peer sends 3 bytes, then waits for the flag before sending the other 7. The first receive
// wants 10 and times out; the 3 bytes must be kept for the next one, which completes 3 + 7 = 10.
// If they were dropped, only 7 would come and the second receive could not finish.
TEST_F(TlsClient, TimedOutFixedReadKeepsItsBytes) {
  std::atomic<bool> more{false};
  RawTlsServer server(certs("server.pem"), certs("server.key"), [&more](SSL* ssl) {
    SSL_write(ssl, "abc", 3);
    while (!more) usleep(10000);
    SSL_write(ssl, "defghij", 7);
  });
  ASSERT_NE(connect(server.port(), {{"CAfile", certs("ca.pem")}}), nullptr);
  timeval short_{0, 300000};
  char buf[10];
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 10, &short_), -2);
  // The reported length stays 0 although 3 bytes have arrived: a fixed-length receive that times
  // out hands none of them over.
  EXPECT_EQ(TAVOconnectGetRdlen(pc), 0u);
  more = true;
  ASSERT_EQ(TAVOconnectRecv(pc, buf, 10, &tenSeconds), 0) << errorText();
  EXPECT_EQ(std::string(buf, 10), "abcdefghij");
  server.join();
}

TEST_F(TlsClient, SendToAKilledPeerRaisesNoSignal) {
  TlsServer server(certs.dir(), serverArgs());
  ASSERT_TRUE(server.ok());
  ASSERT_NE(connect(server.port(), {{"CAfile", certs("ca.pem")}}), nullptr);
  ASSERT_EQ(send("first\n"), 1);
  // Waiting for the text shows that the handshake is complete and the data delivered, so the kill
  // hits an established session.
  ASSERT_TRUE(server.waitFor("first"));
  server.kill();
  int result = 1;
  // The system may accept some sends before it learns that the peer is gone, so the loop keeps
  // trying, up to 50 times 20 ms, about a second. SetUp restored the default SIGPIPE action, so a
  // raised signal would end the whole process here.
  for (int i = 0; i < 50 && result == 1; ++i) {
    usleep(20000);
    result = send(std::string(4096, 'z'));
  }
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(errorText().empty());
}
