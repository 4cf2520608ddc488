// Client connections over loopback: refused and unresolvable ports, the
// connect time-out, local bindings, invalid levels, TLS set-up checks, the
// server definitions file, accessors and descriptors above 1024.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>

#include "tavoconnectgssc.h"
#include "tavoconnectkrbseam.h"
#include "transport_fixture.h"

using namespace tavotest;

namespace {

timeval seconds(long s) { return timeval{s, 0}; }

// A null handle selects the error text kept outside any connection, which is the only one to read
// when a connect has returned no handle. The text is copied into a string, so a value already
// taken does not change when a later call sets a new error.
std::string lastError() { return TAVOconnectGetErrorString(nullptr); }

// Asks the kernel which address and port the socket really has. The port comes back in network
// byte order, so a caller converts it with ntohs; if getsockname fails, the zeroed structure gives
// port 0.
sockaddr_in localAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return a;
}

}  // namespace

// The listener never calls accept here. The kernel completes the handshake in the listen queue, so
// the client sees an established connection without any help from the test.
TEST(Connect, PlainConnectionAndAccessors) {
  LoopbackListener server;
  timeval tv = seconds(5);
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), &tv, 0, "svc/host");
  ASSERT_NE(pc, nullptr) << lastError();
  // -1 is the code for "nothing recorded"; the tests never expect 0 from the null handle.
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
  EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), 0);
  EXPECT_EQ(TAVOconnectGetSecurityType(pc), 0);
  // The handle is an opaque pointer to a _connection, so the cast reaches fields that have no
  // accessor.
  EXPECT_STREQ(static_cast<_connection*>(pc)->ServicePrincipal, "svc/host");
  int fd = TAVOconnectGetSocketDescriptor(pc);
  ASSERT_GE(fd, 0);
  // The socket stays non-blocking after the connect, so code that takes the descriptor for its own
  // use has to poll before it reads or writes.
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(TAVOconnectSetSecurityLevel(pc, 3), 0);  // level 0 stays 0
  // The call answers 0 while the next GetMode reads 1, so its result is not the mode just set.
  EXPECT_EQ(TAVOconnectSetMode(pc, 1), 0u);
  EXPECT_EQ(TAVOconnectGetMode(pc), 1u);
  EXPECT_EQ(TAVOconnectGetRdlen(pc), 0u);
  // Close answers 1 for a live handle and 0 for null. A null handle is therefore an accepted
  // argument, which other tests use when they close the result of a failed connect.
  EXPECT_EQ(TAVOconnectClose(pc), 1);

  EXPECT_EQ(TAVOconnectClose(nullptr), 0);
  EXPECT_EQ(TAVOconnectGetSocketDescriptor(nullptr), -1);
  EXPECT_EQ(TAVOconnectGetSecurityLevel(nullptr), 0);
  EXPECT_EQ(TAVOconnectSetMode(nullptr, 1), 0u);
}

// No socket is needed: the level is a plain field, so a zeroed record on the stack is enough. The
// result is the level in force after the call, so asking for 1 at level 2 answers 2 and changes
// nothing.
TEST(Connect, SecurityLevelMovesOnlyBetweenTwoAndThree) {
  _connection pc{};
  pc.SecurityLevel = 3;
  EXPECT_EQ(TAVOconnectSetSecurityLevel(&pc, 2), 2);
  EXPECT_EQ(TAVOconnectSetSecurityLevel(&pc, 1), 2);
  EXPECT_EQ(TAVOconnectSetSecurityLevel(&pc, 3), 3);
}

TEST(Connect, BufferSizesAreProcessWide) {
  // -1 asks for the current size without changing it. That is why the next call, which sets 65536,
  // still reports the old value, and the query after it reports 65536.
  int old = TAVOconnectSetRcvBufSize(-1);
  EXPECT_EQ(TAVOconnectSetRcvBufSize(65536), old);
  EXPECT_EQ(TAVOconnectSetRcvBufSize(-1), 65536);
  // The expected 0 is the previous send size, so this holds only while no earlier test in the
  // process has left one set.
  EXPECT_EQ(TAVOconnectSetSndBufSize(32768), 0);
  LoopbackListener server;
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 0, nullptr);
  ASSERT_NE(pc, nullptr);
  int size = 0;
  socklen_t len = sizeof size;
  getsockopt(TAVOconnectGetSocketDescriptor(pc), SOL_SOCKET, SO_RCVBUF, &size, &len);
  EXPECT_GE(size, 65536);  // the kernel doubles what it is given
  TAVOconnectClose(pc);
  // The sizes outlive this test and would apply to connections of later tests, so both go back to
  // 0.
  TAVOconnectSetRcvBufSize(0);
  TAVOconnectSetSndBufSize(0);
}

// A refusal puts the system's number in the text only, while the code stays -1. On Linux the text
// ends in "Reason: (111) Connection refused", so a caller that needs to tell a refusal apart
// cannot do it by the code.
TEST(Connect, RefusedPortLeavesNoCodeButTheReason) {
  std::string port = std::to_string(unusedPort());
  timeval tv = seconds(5);
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", port.c_str(), &tv, 0, nullptr), nullptr);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
  EXPECT_EQ(lastError(), "Connection to 127.0.0.1 port " + port + " failed.\nReason: (" +
                             std::to_string(ECONNREFUSED) + ") " + strerror(ECONNREFUSED));
}

// The address is valid and the service name is neither a number nor a known service, so the
// failure comes from getaddrinfo before any socket is connected.
TEST(Connect, UnknownServiceNameIsAResolverFailure) {
  timeval tv = seconds(5);
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", "nosuchservice", &tv, 0, nullptr), nullptr);
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with".
  // The rest is left unchecked because the reason is worded by the system's resolver.
  EXPECT_EQ(lastError().rfind(
                "getaddrinfo(127.0.0.1, nosuchservice, 0, 0) failed in s_TCPConnect, reason = ", 0),
            0u)
      << lastError();
  // Unlike a refused port, a resolver failure does set a code. Its value depends on the platform,
  // so the test only rules out -1.
  EXPECT_NE(TAVOconnectGetErrorCode(nullptr), -1);
}

// With a backlog of 0 Linux queues very few connections, and once the queue is full it drops
// further handshakes silently. The client then gets neither an answer nor a refusal, which leaves
// its own time limit as the way out.
TEST(Connect, TimesOutAgainstAFullBacklog) {
  LoopbackListener server(0);
  // Fill the accept queue so that further handshakes are dropped.
  std::vector<int> fillers;
  // Eight attempts are more than the queue can hold. The sockets are non-blocking because the
  // attempts that find the queue full would otherwise hang in connect.
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Gives the loopback handshakes time to settle, so the queue is full before the timed connect
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  timeval tv{1, 0};
  auto start = std::chrono::steady_clock::now();
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), &tv, 0, nullptr);
  double took = secondsSince(start);
  EXPECT_EQ(pc, nullptr);
  // The limit is one second. The lower bound shows that the call really waited, with some slack
  // for timer rounding; the upper one shows that it did not fall back on the kernel's much longer
  // retries.
  EXPECT_GE(took, 0.8);
  EXPECT_LT(took, 5.0);
  TAVOconnectClose(pc);
  // The fillers must stay open until the measurement is over, since they are what keeps the queue
  // full.
  for (int fd : fillers) close(fd);
}

// A local binding is used up by the next connect, whether that succeeds or fails. The test shows
// both: a bind that fails and is forgotten, then one that takes effect.
TEST(Connect, LocalBindingAppliesToOneSocket) {
  LoopbackListener server;
  LoopbackListener occupied;
  // A used local port: the bind fails, and the binding is gone afterwards.
  ASSERT_EQ(TAVOconnectSetLocalBindings("127.0.0.1", occupied.portText().c_str()), 1);
  // The second listener holds its port for the whole test, so binding to the same address and port
  // has to fail before the server is contacted.
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), EADDRINUSE);
  // The 98 is Linux's number for EADDRINUSE, so this text is tied to that platform.
  EXPECT_EQ(lastError().rfind("Unable to bind to local binding address or port.\nReason: (98)", 0),
            0u)
      << lastError();
  // The same call without a new binding now succeeds. Had the failed binding been kept, this
  // connect would hit the occupied port again.
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 0, nullptr);
  ASSERT_NE(pc, nullptr);
  TAVOconnectClose(pc);

  // A free port: the socket is bound to it.
  int freePort = unusedPort();
  // A null address leaves the choice of the interface to the system and fixes the port alone.
  ASSERT_EQ(TAVOconnectSetLocalBindings(nullptr, std::to_string(freePort).c_str()), 1);
  pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 0, nullptr);
  ASSERT_NE(pc, nullptr) << lastError();
  EXPECT_EQ(ntohs(localAddress(TAVOconnectGetSocketDescriptor(pc)).sin_port), freePort);
  TAVOconnectClose(pc);
  EXPECT_EQ(TAVOconnectSetLocalBindings(nullptr, nullptr), 1);
}

TEST(Connect, InvalidLevelsGiveNoText) {
  LoopbackListener server;
  // One level above the highest valid one, 11, and one below 0.
  for (int level : {12, -1}) {
    // Puts a text in place first. Without it, the empty text expected below could simply mean that
    // nothing had been recorded before.
    eformat("stale", 0);
    EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, level, nullptr),
              nullptr);
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
  }
}

TEST(Connect, KerberosLevelsWithoutTheKerberosModuleFailCleanly) {
  LoopbackListener server;
  // The seam is a global table through which the transport reaches Kerberos. Emptying it imitates
  // a program without that module, and the saved copy has to go back or later Kerberos tests would
  // fail too.
  TAVOconnectKerberosSeam saved = tavoconnect_kerberos;
  tavoconnect_kerberos = {};
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 2, nullptr),
            nullptr);
  EXPECT_EQ(lastError().rfind("Could not load the gssapi library", 0), 0u) << lastError();
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
  // The checks above are EXPECTs, which do not leave the test on failure, so this restore is
  // reached either way.
  tavoconnect_kerberos = saved;
}

TEST(Connect, KerberosWithoutTicketsFailsBeforeConnecting) {
  // No tickets and no realm: the context's first step, made before the
  // connect, cannot start, so no connection is made at all.
  setenv("KRB5CCNAME", "MEMORY:none", 1);
  setenv("KRB5_CONFIG", "/dev/null", 1);
  LoopbackListener server;
  timeval tv = seconds(5);
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), &tv, 3, "svc/host"),
            nullptr);
  EXPECT_EQ(lastError().rfind("Error initializing context:  ", 0), 0u) << lastError();
  // A connection that was opened and dropped again would still wait in the listen queue, so an
  // empty queue after 200 ms shows that none was made.
  EXPECT_EQ(server.accept(200), -1);
}

TEST(Connect, TLSNeedsASectionName) {
  LoopbackListener server;
  const std::string expected =
      "Server name not specified for SSL configuration.  The\n\"SSL Server Name\" property may "
      "be missing from DSN definition.\n";
  // Null and the empty string must be refused alike. The cast gives both list elements one type,
  // without which the loop's list type could not be deduced.
  for (const char* name : {(const char*)nullptr, ""}) {
    EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, name),
              nullptr);
    EXPECT_EQ(lastError(), expected);
  }
}

// Goes through the look-up in the order in which it can fail: no variable, no file, no such
// section, then a usable section and one with the wrong role. Each step changes only what the
// previous failure complained about.
TEST(Connect, TLSSectionFromTheConfigurationFile) {
  LoopbackListener server;
  TempDir dir;
  // The variable may be set in the environment of the test run, so it is removed before its
  // absence is tested.
  unsetenv("KVQ_SSLconfigurations");
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, "Client"),
            nullptr);
  EXPECT_EQ(lastError(), "Environment variable 'KVQ_SSLconfigurations' not defined\n.");

  std::string missing = dir.file("none.ini");
  setenv("KVQ_SSLconfigurations", missing.c_str(), 1);
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, "Client"),
            nullptr);
  EXPECT_EQ(lastError(), "Could not open SSL configuration file '" + missing +
                             "'\n.\nReason: (2) No such file or directory");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), ENOENT);

  std::string ini = dir.file("ssl.ini");
  writeFile(ini, "[Client]\nVerifyPeer=0\nCertFile=" + dir.file("nocert.pem") +
                     "\n[Server]\nRole=1\n");
  setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, "Nope"),
            nullptr);
  EXPECT_EQ(lastError().rfind("Could not read SSL configuration \"Nope\" from File " + ini, 0), 0u);

  // A missing certificate file is only a warning.
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, "Client");
  ASSERT_NE(pc, nullptr) << lastError();
  // The warning stays readable although the connect succeeded, so a non-empty text alone does not
  // mean failure; the handle decides.
  EXPECT_EQ(lastError().rfind("Cannot access CertFile:  " + dir.file("nocert.pem") + ".", 0), 0u);
  // A connect asked for level 10 reports level 0 with type 2, so a TLS connection is recognised by
  // its type and not by its level. The listener never answers a handshake, which shows that the
  // connect returns without waiting for one.
  EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), 0);
  EXPECT_EQ(TAVOconnectGetSecurityType(pc), 2);
  auto c = static_cast<_connection*>(pc);
  ASSERT_NE(c->sslconfig, nullptr);
  EXPECT_STREQ(c->sslconfig->VerifyPeer, "0");
  EXPECT_STREQ(c->sslconfig->Protocols, "");  // unset fields become empty texts
  EXPECT_STREQ(c->hostname, "");             // no peer check, no host check
  TAVOconnectClose(pc);

  // The section exists and can be read, but Role=1 marks it as a server's, and a client connect
  // refuses it with EINVAL.
  EXPECT_EQ(TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 10, "Server"),
            nullptr);
  EXPECT_EQ(lastError(),
            "SSL configuration is not a client configuration.\nReason: (22) Invalid argument");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), 22);
  unsetenv("KVQ_SSLconfigurations");
}

// At level 11 the last argument is no longer a section name but the address of a
// TAVOconnectSSLconfig, hence the reinterpret_cast. The hostname field shows the outcome: the host
// to check, or an empty text for no check.
TEST(Connect, HostCheckTargets) {
  LoopbackListener server;
  struct Case {
    const char* verifyPeer;
    const char* verifyHost;
    const char* hostname;
  } cases[] = {
      {nullptr, nullptr, "127.0.0.1"},  // verifying the peer checks its name by default
      {"1", "0", ""},                  // an explicit 0 turns the check off
      {"0", nullptr, ""},
      {"0", "1", "127.0.0.1"},
  };
  for (auto& k : cases) {
    // Zeroing leaves the unset fields null, which the first case needs: null means "not given",
    // and that differs from "0".
    TAVOconnectSSLconfig record{};
    record.VerifyPeer = const_cast<char*>(k.verifyPeer);
    record.VerifyHost = const_cast<char*>(k.verifyHost);
    void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 11,
                                     reinterpret_cast<const char*>(&record));
    ASSERT_NE(pc, nullptr) << lastError();
    EXPECT_STREQ(static_cast<_connection*>(pc)->hostname, k.hostname);
    TAVOconnectClose(pc);
  }
}

TEST(Connect, OverLongHostToVerifyIsRefused) {
  TAVOconnectSSLconfig record{};
  record.VerifyHost = const_cast<char*>("1");
  // The expected error speaks of the length and not of a failed look-up, so 300 characters must be
  // refused on their own account.
  std::string host(300, 'h');
  EXPECT_EQ(TAVOconnectToHostPort(host.c_str(), "1", nullptr, 11,
                                  reinterpret_cast<const char*>(&record)),
            nullptr);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), 22);
  EXPECT_NE(lastError().find("Host name too long"), std::string::npos);
}

TEST(Connect, ServerDefinitions) {
  LoopbackListener server;
  TempDir dir;
  std::string file = dir.file("servers.ini");
  // Pads the port with leading zeros to exactly 31 characters, the longest value expected to work.
  // A port of 40000 gets 26 zeros, and since its digits come last, any cut would lose the real
  // number.
  std::string port31 = std::string(31 - server.portText().size(), '0') + server.portText();
  std::string spn127(127, 's');
  // AtLimits holds values of the greatest accepted length, and the Long sections go one or more
  // characters beyond it: 32 for the port, 128 for the principal name. SSLConfig and
  // ServicePrincipalName fill the same field, so whichever comes last in a section wins.
  writeFile(file,
            "[AtLimits]\n"
            "Address=127.0.0.1\n"
            "Port=" + port31 + "\n"
            "SSLConfig=ignored\n"
            "ServicePrincipalName=" + spn127 + "\n"
            "ConnectionSecurityLevel=0\n"
            "[SslLast]\n"
            "Address=127.0.0.1\n"
            "Port=" + server.portText() + "\n"
            "ServicePrincipalName=first\n"
            "SSLConfig=second\n"
            "[LongAddress]\n"
            "Address=" + std::string(64, 'a') + "\n"
            "Port=1\n"
            "[LongPort]\n"
            "Address=127.0.0.1\n"
            "Port=" + std::string(32, '1') + "\n"
            "[LongSpn]\n"
            "Address=127.0.0.1\n"
            "ServicePrincipalName=" + spn127 + "s\n"
            "[BadLevel]\n"
            "Address=127.0.0.1\n"
            "Port=" + server.portText() + "\n"
            "ConnectionSecurityLevel=12\n");
  setenv("KVQ_ServerDefinitions", file.c_str(), 1);

  void* pc = TAVOconnectToServer("AtLimits", nullptr);
  ASSERT_NE(pc, nullptr) << lastError();
  EXPECT_EQ(std::string(static_cast<_connection*>(pc)->ServicePrincipal), spn127);
  TAVOconnectClose(pc);

  // The section is written [SslLast] in the file, so the look-up ignores case.
  pc = TAVOconnectToServer("sslLAST", nullptr);
  ASSERT_NE(pc, nullptr);
  EXPECT_STREQ(static_cast<_connection*>(pc)->ServicePrincipal, "second");
  TAVOconnectClose(pc);

  // Over-long values and an absent section give the same result, null without a text, so a caller
  // cannot tell them apart.
  for (const char* name : {"LongAddress", "LongPort", "LongSpn", "Absent"}) {
    eformat("", 0);
    EXPECT_EQ(TAVOconnectToServer(name, nullptr), nullptr) << name;
    EXPECT_EQ(lastError(), "") << name;
  }
  EXPECT_EQ(TAVOconnectToServer("BadLevel", nullptr), nullptr);
  unsetenv("KVQ_ServerDefinitions");
  // AtLimits connected above, so only the missing variable can make it fail now.
  EXPECT_EQ(TAVOconnectToServer("AtLimits", nullptr), nullptr);
}

// SSLConfig names a section of the same definitions file, so the server entry and its TLS settings
// are found without KVQ_SSLconfigurations.
TEST(Connect, ServerDefinitionsAtTLSLevel) {
  LoopbackListener server;
  TempDir dir;
  std::string file = dir.file("servers.ini");
  writeFile(file,
            "[Secure]\nAddress=127.0.0.1\nPort=" + server.portText() +
                "\nSSLConfig=ClientTLS\nConnectionSecurityLevel=10\n"
                "[ClientTLS]\nVerifyPeer=0\n"
                "[Missing]\nAddress=127.0.0.1\nPort=1\nSSLConfig=Nowhere\n"
                "ConnectionSecurityLevel=10\n");
  setenv("KVQ_ServerDefinitions", file.c_str(), 1);
  void* pc = TAVOconnectToServer("Secure", nullptr);
  ASSERT_NE(pc, nullptr) << lastError();
  EXPECT_EQ(TAVOconnectGetSecurityType(pc), 2);
  EXPECT_STREQ(static_cast<_connection*>(pc)->sslconfig->VerifyPeer, "0");
  TAVOconnectClose(pc);
  // The expected text concerns the section Nowhere and not port 1, so the TLS settings are read
  // before the connect is tried.
  EXPECT_EQ(TAVOconnectToServer("Missing", nullptr), nullptr);
  EXPECT_EQ(lastError().rfind("Could not read SSL configuration Nowhere from File " + file, 0), 0u)
      << lastError();
  unsetenv("KVQ_ServerDefinitions");
}

// select() cannot handle descriptors from FD_SETSIZE, 1024, upwards. This test forces the
// connection beyond that and then connects, sends and receives with time limits, the operations
// that have to wait on the descriptor.
TEST(Connect, DescriptorsAboveTheStandardSetSize) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  // Raises the soft limit only when it is too low, and never above the hard limit, which an
  // ordinary process may not exceed.
  if (limit.rlim_cur < 2048) {
    limit.rlim_cur = std::min<rlim_t>(2048, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 1200) GTEST_SKIP() << "descriptor limit too low";
  std::vector<int> filler;
  // The system hands out the lowest free number, so 1100 open files push the following sockets
  // past 1024.
  for (int i = 0; i < 1100; ++i) filler.push_back(open("/dev/null", O_RDONLY));
  LoopbackListener server;
  timeval tv = seconds(5);
  void* pc = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), &tv, 0, nullptr);
  ASSERT_NE(pc, nullptr) << lastError();
  EXPECT_GT(TAVOconnectGetSocketDescriptor(pc), 1024);
  int peer = server.accept();
  ASSERT_GE(peer, 0);
  // Success is 1 for TAVOconnectSend but 0 for TAVOconnectRecv below, so the two results cannot be
  // tested in the same way.
  EXPECT_EQ(TAVOconnectSend(pc, "ping", 4, &tv), 1);
  EXPECT_EQ(readExactly(peer, 4), "ping");
  ASSERT_EQ(send(peer, "pong", 4, 0), 4);
  char buf[4];
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 4, &tv), 0);
  EXPECT_EQ(std::string(buf, 4), "pong");
  close(peer);
  TAVOconnectClose(pc);
  // Frees the low numbers again for the tests that follow.
  for (int fd : filler) close(fd);
}

// A section that asks for TLS or Kerberos never connects in the clear: a
// level that cannot be read, or level 11 (which needs a record), refuses the
// section with code 22, and a misspelt key is skipped, not an end.
TEST(Connect, ServerDefinitionsNeverFallBackToPlainTCP) {
  LoopbackListener server;
  TempDir dir;
  std::string file = dir.file("servers.ini");
  std::string head = "Address=127.0.0.1\nPort=" + server.portText() + "\n";
  // The value 4294967306 is 2^32 + 10, which would turn into the valid level 10 if it were cut to
  // 32 bits.
  struct Case {
    const char* level;
    const char* extra;
    int securityType;  // -1: refused
  } cases[] = {
      {"ssl", "SSLConfig=ClientTLS\n", 2},
      {"10", "SSLConfg=Typo\nSSLConfig=ClientTLS\n", 2},
      {"11", "SSLConfig=ClientTLS\n", -1},
      {"ssl_immediate", "SSLConfig=ClientTLS\n", -1},
      {"sll", "SSLConfig=ClientTLS\n", -1},
      {"4294967306", "SSLConfig=ClientTLS\n", -1},
      {"", "SSLConfig=ClientTLS\n", -1},
      {"12", "", -1},
  };
  std::string text;
  // Each case becomes a section S0, S1 and so on, with its level on the last line, after the
  // unknown key. A reader that stopped at that key would miss the level and could connect in the
  // clear.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    text += "[S" + std::to_string(i) + "]\n" + head + cases[i].extra + "Unknown=1\n" +
            "ConnectionSecurityLevel=" + cases[i].level + "\n";
  text += "[ClientTLS]\nVerifyPeer=0\n";
  writeFile(file, text);
  setenv("KVQ_ServerDefinitions", file.c_str(), 1);
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    std::string name = "S" + std::to_string(i);
    void* pc = TAVOconnectToServer(name.c_str(), nullptr);
    if (c.securityType < 0) {
      EXPECT_EQ(pc, nullptr) << c.level;
      EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), EINVAL) << c.level;
      EXPECT_EQ(lastError().rfind("Server definition \"" + name + "\": ", 0), 0u) << lastError();
      EXPECT_EQ(server.accept(50), -1) << c.level << ": a refused section must not connect";
    } else {
      ASSERT_NE(pc, nullptr) << c.level << ": " << lastError();
      EXPECT_EQ(TAVOconnectGetSecurityType(pc), c.securityType) << c.level;
      TAVOconnectClose(pc);
      // Takes the connection off the listen queue. Left there, it would be found by the accept(50)
      // of a later refused case and look like a forbidden connect.
      int peer = server.accept();
      if (peer >= 0) close(peer);
    }
  }
  unsetenv("KVQ_ServerDefinitions");
}

// Level 11 needs the address of a record, but the wrapper is given a text, whose bytes must not be
// read as one. Both connect methods therefore refuse with EINVAL before any connection is made.
TEST(Connect, WrapperConnectsRefuseTheRecordLevel) {
  LoopbackListener server;
  TAVOconnect wrapper(11, "ClientTLS", 9);
  EXPECT_EQ(wrapper.ConnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr), 0);
  EXPECT_EQ(wrapper.GetConnectionError(), EINVAL);
  EXPECT_NE(lastError().find("ConnectToHostPort() cannot be used at security level 11"),
            std::string::npos)
      << lastError();
  EXPECT_EQ(wrapper.LoginAndConnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr,
                                              "user", "password", nullptr),
            0);
  EXPECT_EQ(wrapper.GetConnectionError(), EINVAL);
  EXPECT_NE(lastError().find("LoginAndConnectToHostPort() cannot be used at security level 11"),
            std::string::npos);
  // Neither refusal may leave a handle behind, and the empty queue below shows that the server was
  // not contacted.
  EXPECT_EQ(wrapper.Handle(), nullptr);
  EXPECT_EQ(server.accept(50), -1);
}
