// Kerberos connections through the transport's own calls against a real
// acceptor and KDC on loopback: login, preamble, context set-up, and messages
// at levels 1 to 3 through TAVOconnectSend and TAVOconnectRecv.

#include <gtest/gtest.h>

#include <string>

#include "AcceptorProcess.h"
#include "KdcRealm.h"
#include "tavoconnectgss.h"

namespace {

// Fixture for logins against a real acceptor. Each test starts its own AcceptorProcess from the
// shared realm, logs in through login() and closes the handle it gets back; tv bounds the login
// and the sends and receives.
class KerberosConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the bodies use the realm's
    // values without checking them.
    if (!realm.running()) GTEST_SKIP() << "no KDC: run through ctest";
  }
  // Returns null when the login fails. Only the level and password vary; the user and service
  // principal come from the realm.
  void* login(AcceptorProcess& acceptor, int level, const std::string& password) {
    return TAVOconnectLoginToHostPort("127.0.0.1", acceptor.port().c_str(), &tv, level,
                                      realm.get("PASSWORD_USER").c_str(), password.c_str(), nullptr,
                                      realm.servicePrincipal().c_str());
  }
  std::string user() const { return realm.get("PASSWORD_USER") + "@" + realm.realm(); }

  KdcRealm realm;
  timeval tv{10, 0};
};

}  // namespace

TEST_F(KerberosConnection, MessagesAtEachLevel) {
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    AcceptorProcess acceptor(realm);
    ASSERT_FALSE(acceptor.port().empty());
    void* pc = login(acceptor, level, realm.get("PASSWORD_USER_PASSWORD"));
    ASSERT_NE(pc, nullptr) << TAVOconnectGetErrorString(nullptr);
    EXPECT_EQ(TAVOconnectGetSecurityType(pc), 1);
    EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), level);
    // Each line() call takes the acceptor's next report, so these checks must keep its order. The
    // preamble ends in the level: level 2 gives 00007f0102.
    EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f010" + std::to_string(level));
    EXPECT_EQ(acceptor.line(), "INITIATOR " + user());

    // The explicit length keeps the zero byte and what follows: 6 + 1 + 5 = 12. Without it the
    // string would end after "hello ".
    const std::string message("hello \0 TAVO", 12);
    ASSERT_EQ(TAVOconnectSend(pc, message.data(), (int)message.size(), &tv), 1);
    // The echo is read in two pieces: at levels 2 and 3 both come from one token.
    char echoed[12];
    ASSERT_EQ(TAVOconnectRecv(pc, echoed, 5, &tv), 0) << TAVOconnectGetErrorString(pc);
    ASSERT_EQ(TAVOconnectRecv(pc, echoed + 5, 7, &tv), 0) << TAVOconnectGetErrorString(pc);
    EXPECT_EQ(std::string(echoed, 12), message);
    if (level > 1) {
      // The last digit is 1 at level 3 and 0 at level 2; at level 1 no such line is read.
      EXPECT_EQ(acceptor.line(), "UNWRAP 12 " + std::to_string(level == 3 ? 1 : 0));
    }
    TAVOconnectClose(pc);
  }
}

TEST_F(KerberosConnection, LevelThreeRefusesAnIntegrityOnlyReply) {
  AcceptorProcess acceptor(realm, {"--no-conf"});
  void* pc = login(acceptor, 3, realm.get("PASSWORD_USER_PASSWORD"));
  ASSERT_NE(pc, nullptr) << TAVOconnectGetErrorString(nullptr);
  // The send still succeeds; the refusal shows only when the reply is received.
  ASSERT_EQ(TAVOconnectSend(pc, "secret", 6, &tv), 1);
  char buf[6];
  EXPECT_EQ(TAVOconnectRecv(pc, buf, 6, &tv), -2);
  TAVOconnectClose(pc);
}

TEST_F(KerberosConnection, WrongPasswordFailsTheLogin) {
  AcceptorProcess acceptor(realm);
  EXPECT_EQ(login(acceptor, 2, "not-the-password"), nullptr);
  // rfind with position 0 matches only at the start, so 0 means the text has this prefix, whatever
  // follows it.
  EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr))
                .rfind("Kerberos error getting initial credentials with password (password incorrect); ", 0),
            0u)
      << TAVOconnectGetErrorString(nullptr);
}
