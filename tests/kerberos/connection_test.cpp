// Kerberos through the exported calls: connecting at levels 1 to 3, sending
// and receiving protected messages, the caller's-socket variant, and what a
// caller sees when a login fails.
#include "tavoconnectgss.h"

#include "k5creds.h"

#include "AcceptorProcess.h"
#include "KdcRealm.h"
#include "transport_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Drives the exported calls against a live KDC and checks each result from two sides: what the
// call returns to the caller, and what the acceptor process reports about the bytes it received.
// Most tests start an acceptor, log in as one of the realm's users, compare the reported lines in
// order and close the handle. The acceptor reports the preamble first, then the initiator's name,
// then a line for each message it unwraps, so a test that needs a later line must first take the
// earlier ones. Failure tests read the error text through a null handle, since a failed login
// returns none.
std::string lastError() {
    const char* text = TAVOconnectGetErrorString(nullptr);
    return text ? text : "";
}

// The realm is built anew for each test, and its constructor sets KRB5_CONFIG before the test body
// makes a Kerberos call.
class KerberosConnection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!realm.running()) GTEST_SKIP() << "no KDC: run through ctest";
    }

    // Pass either a password or a key table and leave the other null. The service principal is the
    // realm's own, so the acceptor's key table fits it.
    void* loginAs(AcceptorProcess& acceptor, int level, const std::string& user, const char* password,
                  const char* keytab = nullptr) {
        timeval limit = {20, 0};
        return TAVOconnectLoginToHostPort("127.0.0.1", acceptor.port().c_str(), &limit, level, user.c_str(),
                                          password, keytab, realm.servicePrincipal().c_str());
    }
    void* loginAlice(AcceptorProcess& acceptor, int level) {
        return loginAs(acceptor, level, realm.get("PASSWORD_USER"), realm.get("PASSWORD_USER_PASSWORD").c_str());
    }
    // The full name, in the form in which the acceptor reports it after INITIATOR.
    std::string principalOf(const std::string& user) const { return user + "@" + realm.realm(); }
    // TAVOconnectInitContext on fd as the password user, with password (null: the right one).
    void* initContextAsAlice(int fd, int level, const char* principal, const char* password = nullptr) {
        timeval limit = {20, 0};
        // Local copies keep the c_str() pointers valid for the length of the call.
        const std::string user = realm.get("PASSWORD_USER"), own = realm.get("PASSWORD_USER_PASSWORD");
        return TAVOconnectInitContext(fd, &limit, level, user.c_str(), password ? password : own.c_str(), nullptr,
                                      principal);
    }

    KdcRealm realm;
};

// Gives 3, 10, 17 and so on modulo 256. As 7 is odd, no value returns within 256 bytes, so a piece
// that is shifted, repeated or swapped fails the comparison.
std::string pattern(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

TEST_F(KerberosConnection, RoundTripsAtEachLevel) {
    timeval limit = {20, 0};
    // Levels 4 to 9 travel in the preamble as they are and then protect as level 2 does.
    for (int level : {1, 2, 3, 5}) {
        SCOPED_TRACE(level);
        // A new acceptor for each level, so its report starts again at the preamble.
        AcceptorProcess acceptor(realm);
        void* pc = loginAlice(acceptor, level);
        ASSERT_NE(pc, nullptr) << lastError();
        // The level is the last digit of the five preamble bytes in hex: level 2 gives 00007f0102.
        EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f010" + std::to_string(level));
        EXPECT_EQ(acceptor.line(), "INITIATOR " + principalOf(realm.get("PASSWORD_USER")));
        EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), level);
        EXPECT_EQ(TAVOconnectGetSecurityType(pc), 1);

        // One message of 100 bytes, read back as 40, 40 and 20.
        const std::string message = pattern(100);
        ASSERT_EQ(TAVOconnectSend(pc, message.data(), 100, &limit), 1) << lastError();
        // The report holds the unwrapped length and then 1 for an encrypted message or 0 for one
        // with integrity only. So level 3 expects "UNWRAP 100 1", levels 2 and 5 expect "UNWRAP
        // 100 0", and at level 1 no such line is awaited.
        if (level > 1) {
            EXPECT_EQ(acceptor.line(), "UNWRAP 100 " + std::string(level == 3 ? "1" : "0"));
        }
        // '?' does not occur in the first 100 pattern bytes, so a byte that was not filled in
        // shows up.
        std::string echoed(100, '?');
        for (int offset : {0, 40, 80}) {
            int piece = offset == 80 ? 20 : 40;
            // TAVOconnectRecv reports success as 0, while TAVOconnectSend reports it as 1. The
            // rest of the message must be kept between these calls, since the peer sends it only
            // once.
            ASSERT_EQ(TAVOconnectRecv(pc, echoed.data() + offset, piece, &limit), 0) << lastError();
            EXPECT_EQ(TAVOconnectGetRdlen(pc), static_cast<unsigned>(piece));
        }
        EXPECT_EQ(echoed, message);
        EXPECT_EQ(TAVOconnectClose(pc), 1);
    }
}

TEST_F(KerberosConnection, LevelThreeRefusesAPeerThatDoesNotEncrypt) {
    AcceptorProcess acceptor(realm, {"--no-conf"});
    void* pc = loginAlice(acceptor, 3);
    ASSERT_NE(pc, nullptr) << lastError();
    timeval limit = {20, 0};
    ASSERT_EQ(TAVOconnectSend(pc, "secret", 6, &limit), 1);
    acceptor.line();  // preamble
    acceptor.line();  // initiator
    // The request itself was encrypted, so the refusal below comes from the reply alone.
    EXPECT_EQ(acceptor.line(), "UNWRAP 6 1");
    char reply[6];
    EXPECT_EQ(TAVOconnectRecv(pc, reply, 6, &limit), -2);
    TAVOconnectClose(pc);
}

TEST_F(KerberosConnection, ProtectionSwitchesBetweenIntegrityAndEncryption) {
    AcceptorProcess acceptor(realm);
    void* pc = loginAlice(acceptor, 3);
    ASSERT_NE(pc, nullptr) << lastError();
    acceptor.line();
    acceptor.line();
    timeval limit = {20, 0};
    char reply[4];
    struct {
        int level;
        const char* reported;
    } steps[] = {{2, "UNWRAP 4 0"}, {3, "UNWRAP 4 1"}, {1, "UNWRAP 4 1"}};  // 1 is refused: stays at 3
    for (auto step : steps) {
        // The return value is left unchecked; the acceptor's next report shows which protection is
        // really in force.
        TAVOconnectSetSecurityLevel(pc, step.level);
        ASSERT_EQ(TAVOconnectSend(pc, "ping", 4, &limit), 1);
        EXPECT_EQ(acceptor.line(), step.reported) << step.level;
        // Each echo is taken before the next step, or the following receive would return the older
        // reply.
        EXPECT_EQ(TAVOconnectRecv(pc, reply, 4, &limit), 0) << step.level;
    }
    EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), 3);
    TAVOconnectClose(pc);
}

TEST_F(KerberosConnection, KeyTableUserConnectsWithoutAPassword) {
    AcceptorProcess acceptor(realm);
    const std::string keytab = realm.get("KEYTAB_USER_KEYTAB");
    // A null password makes the key table the only source of credentials.
    void* pc = loginAs(acceptor, 2, realm.get("KEYTAB_USER"), nullptr, keytab.c_str());
    ASSERT_NE(pc, nullptr) << lastError();
    acceptor.line();
    EXPECT_EQ(acceptor.line(), "INITIATOR " + principalOf(realm.get("KEYTAB_USER")));
    TAVOconnectClose(pc);
}

TEST_F(KerberosConnection, AWrongPasswordFailsBeforeAnyConnection) {
    timeval limit = {5, 0};
    // Nothing listens on this port: the login fails before a connection is tried.
    EXPECT_EQ(TAVOconnectLoginToHostPort("127.0.0.1", "9", &limit, 3, realm.get("PASSWORD_USER").c_str(), "wrong",
                                         nullptr, realm.servicePrincipal().c_str()),
              nullptr);
    // Only the start of the text is compared, because rfind with position 0 matches nowhere else;
    // what follows the semicolon is left open.
    const std::string expected = "Kerberos error getting initial credentials with password (password incorrect); ";
    EXPECT_EQ(lastError().rfind(expected, 0), 0u) << lastError();
    EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);
}

TEST_F(KerberosConnection, TheTraceNeverShowsThePassword) {
    // The process id keeps test processes that run at the same time from writing to one file.
    const std::string trace = std::string(ZORVO_KDC_DIR) + "/trace-" + std::to_string(getpid()) + ".log";
    TAVOconnectSetTraceFile(trace.c_str(), 1);
    const std::string password = realm.get("PASSWORD_USER_PASSWORD");
    AcceptorProcess acceptor(realm);
    void* pc = loginAlice(acceptor, 2);
    ASSERT_NE(pc, nullptr) << lastError();
    TAVOconnectClose(pc);
    timeval limit = {5, 0};
    // A second login with another password and an unused port; its result does not matter, only
    // what it leaves in the trace.
    TAVOconnectLoginToHostPort("127.0.0.1", "9", &limit, 2, "alice", "also-secret", nullptr, "x");
    std::ifstream in(trace);
    std::stringstream text;
    text << in.rdbuf();
    remove(trace.c_str());
    // Shows that the trace really was written; with an empty file the two checks below would pass
    // without proving anything.
    EXPECT_NE(text.str().find("present"), std::string::npos);
    EXPECT_EQ(text.str().find(password), std::string::npos);
    EXPECT_EQ(text.str().find("also-secret"), std::string::npos);
}

// Two users connect at the same moment, again and again: each context must
// carry its own user's tickets, although both logins share one cache.
TEST_F(KerberosConnection, ParallelLoginsKeepTheirOwnTickets) {
    const std::string alice = realm.get("PASSWORD_USER"), password = realm.get("PASSWORD_USER_PASSWORD");
    const std::string bob = realm.get("KEYTAB_USER"), keytab = realm.get("KEYTAB_USER_KEYTAB");
    constexpr int kRounds = 6;
    std::barrier start(2);
    auto connectAs = [&](const std::string& user, const char* secret, const char* table, int* matched) {
        for (int round = 0; round < kRounds; ++round) {
            // Started before the barrier, so that the time the acceptor needs to come up does not
            // pull the two logins apart.
            AcceptorProcess acceptor(realm);
            start.arrive_and_wait();  // both logins begin together
            void* pc = loginAs(acceptor, 2, user, secret, table);
            // A failed round is simply not counted and shows as a total below 6. The thread must
            // go on to the next round: if it left the loop, the other one would wait at the
            // barrier forever.
            if (pc == nullptr) continue;
            acceptor.line();  // preamble
            if (acceptor.line() == "INITIATOR " + principalOf(user)) ++*matched;
            TAVOconnectClose(pc);
        }
    };
    // Each thread writes only its own counter, and both are read after the joins, so they need no
    // lock.
    int aliceMatched = 0, bobMatched = 0;
    std::thread first(connectAs, alice, password.c_str(), nullptr, &aliceMatched);
    std::thread second(connectAs, bob, nullptr, keytab.c_str(), &bobMatched);
    first.join();
    second.join();
    EXPECT_EQ(aliceMatched, kRounds);
    EXPECT_EQ(bobMatched, kRounds);
}

// The login lock covers a whole Kerberos connect, from the login to the
// established context: while another login holds it, a connect waits.
TEST_F(KerberosConnection, AConnectWaitsForTheLoginLock) {
    AcceptorProcess acceptor(realm);
    std::atomic<bool> done{false};
    void* pc = nullptr;
    // Declared outside the block so that the join comes after the lock is released; joining while
    // holding it would deadlock with the waiting connect.
    std::thread connecting;
    {
        std::lock_guard<std::mutex> held(kerberos_login_mutex());
        connecting = std::thread([&] {
            pc = loginAlice(acceptor, 2);
            done = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Must not be a fatal check: returning here would destroy a thread that is still joinable,
        // which ends the process.
        EXPECT_FALSE(done);
    }
    connecting.join();
    ASSERT_NE(pc, nullptr) << lastError();
    EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f0102");
    TAVOconnectClose(pc);
}

// A peer that takes the connection and then never answers holds up its own
// connect only: the login lock is not held while a connect waits for its peer.
TEST_F(KerberosConnection, AStalledPeerHoldsUpNoOtherConnect) {
    tavotest::LoopbackListener stalled;
    std::atomic<bool> stalledDone{false};
    std::thread waiting([&] {
        // Long enough for the second connect to finish while this one still waits; if it ran out
        // first, the stalledDone check below would fail.
        timeval limit = {15, 0};
        void* pc = TAVOconnectLoginToHostPort("127.0.0.1", stalled.portText().c_str(), &limit, 2,
                                              realm.get("PASSWORD_USER").c_str(),
                                              realm.get("PASSWORD_USER_PASSWORD").c_str(), nullptr,
                                              realm.servicePrincipal().c_str());
        EXPECT_EQ(pc, nullptr);
        stalledDone = true;
    });
    int peer = stalled.accept(20000);
    // The explicit length of 5 is needed because the bytes begin with zeros, which would otherwise
    // end the string at once.
    ASSERT_GE(peer, 0);
    // The preamble has arrived: that connect now waits for its peer's token.
    EXPECT_EQ(tavotest::readExactly(peer, 5, 20000), std::string("\0\0\x7f\x01\x02", 5));

    AcceptorProcess acceptor(realm);
    void* pc = loginAlice(acceptor, 2);
    EXPECT_NE(pc, nullptr) << lastError();
    // Checked before the peer is closed, so it shows that the second connect returned while the
    // first was still waiting.
    EXPECT_FALSE(stalledDone) << "the second connect waited for the stalled one";
    TAVOconnectClose(pc);
    close(peer);  // lets the stalled connect fail
    waiting.join();
}

// Returns a connected socket in blocking mode, which the caller must close or hand over, or -1
// when the connection fails.
int connectedSocket(const std::string& port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(KerberosConnection, InitContextSecuresTheCallersSocket) {
    AcceptorProcess acceptor(realm);
    int fd = connectedSocket(acceptor.port());
    ASSERT_GE(fd, 0);
    void* pc = initContextAsAlice(fd, 3, realm.servicePrincipal().c_str());
    ASSERT_NE(pc, nullptr) << lastError();
    EXPECT_EQ(TAVOconnectGetSocketDescriptor(pc), fd);
    // The socket was blocking when it was handed in, so the call itself has switched the mode.
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(acceptor.line(), "PREAMBLE 00007f0103");
    EXPECT_EQ(acceptor.line(), "INITIATOR " + principalOf(realm.get("PASSWORD_USER")));
    timeval limit = {20, 0};
    ASSERT_EQ(TAVOconnectSend(pc, "over the caller's socket", 24, &limit), 1);
    char reply[24];
    ASSERT_EQ(TAVOconnectRecv(pc, reply, 24, &limit), 0);
    EXPECT_EQ(std::string(reply, 24), "over the caller's socket");
    TAVOconnectClose(pc);
    // F_GETFD fails on a closed descriptor, which makes it a test for whether the number is still
    // open.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the handle owned the socket
}

TEST_F(KerberosConnection, InitContextAtLevelZeroOnlyTakesTheSocketOver) {
    // A local socket pair is enough here, because level 0 involves no acceptor and no service
    // principal.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    void* pc = TAVOconnectInitContext(pair[0], nullptr, 0, "alice", "unused", nullptr, nullptr);
    ASSERT_NE(pc, nullptr) << lastError();
    EXPECT_EQ(TAVOconnectGetSecurityLevel(pc), 0);
    timeval limit = {5, 0};
    ASSERT_EQ(TAVOconnectSend(pc, "raw", 3, &limit), 1);
    char seen[3];
    // The first three bytes on the wire are the message itself, so a header or preamble in front
    // of it would be noticed.
    ASSERT_EQ(read(pair[1], seen, 3), 3);
    EXPECT_EQ(std::string(seen, 3), "raw");
    TAVOconnectClose(pc);
    close(pair[1]);
}

TEST_F(KerberosConnection, InitContextRefusesLevelsAboveThree) {
    // Level 4 is refused here although TAVOconnectLoginToHostPort accepts level 5. The socket of
    // -1 and the null arguments are never complained about, so the level is what gets reported
    // first.
    for (int level : {4, 10, -1}) {
        EXPECT_EQ(TAVOconnectInitContext(-1, nullptr, level, nullptr, nullptr, nullptr, nullptr), nullptr);
        EXPECT_EQ(lastError(), "Invalid SecurityLevel argument value (" + std::to_string(level) + ").\n");
    }
}

TEST_F(KerberosConnection, InitContextClosesTheSocketItTookOverWhenItFails) {
    AcceptorProcess acceptor(realm);
    int fd = connectedSocket(acceptor.port());
    ASSERT_GE(fd, 0);
    // The user and password are right and only the service name is unknown, so the failure comes
    // after the login, when the socket has already been taken over.
    EXPECT_EQ(initContextAsAlice(fd, 2, "tavo/unknown.test"), nullptr);
    EXPECT_NE(lastError().find("not found in Kerberos database"), std::string::npos) << lastError();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);

    // A failed login happens before the take-over: the socket stays the caller's.
    int kept = connectedSocket(acceptor.port());
    // The same acceptor may not take a second connection; this part then has nothing to check and
    // is passed over.
    if (kept >= 0) {
        // The wrong password stops the call at the login, so the service name "x" plays no part.
        EXPECT_EQ(initContextAsAlice(kept, 2, "x", "wrong"), nullptr);
        EXPECT_NE(fcntl(kept, F_GETFD), -1);
        close(kept);
    }
}

// A failed login is written to the one trace at level 3, with the same text
// the caller reads back; a threshold above 3 keeps it out.
TEST_F(KerberosConnection, AFailedLoginIsTracedAtLevelThree) {
    const std::string line = "record_gsserror():  Kerberos error getting initial credentials with password "
                             "(password incorrect); ";
    for (int threshold : {3, 4}) {
        SCOPED_TRACE(threshold);
        FILE* stream = tmpfile();
        ASSERT_NE(stream, nullptr);
        TAVOconnectSetTraceFilePtr(stream, threshold);
        timeval limit = {5, 0};
        EXPECT_EQ(TAVOconnectLoginToHostPort("127.0.0.1", "9", &limit, 2, realm.get("PASSWORD_USER").c_str(),
                                             "wrong", nullptr, realm.servicePrincipal().c_str()),
                  nullptr);
        // Detach the stream before it is read and closed, or a later trace message would go to a
        // closed FILE.
        TAVOconnectSetTraceFilePtr(nullptr, 99);
        // After the writes the position is at the end, so reading has to start again from the
        // front.
        rewind(stream);
        std::string text;
        char chunk[512];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, n);
        fclose(stream);
        const size_t at = text.find(line);
        if (threshold == 3) {
            ASSERT_NE(at, std::string::npos) << text;
            // Skips the function name in front and compares the whole error text from there,
            // including the tail that the search string does not cover.
            EXPECT_EQ(text.compare(at + strlen("record_gsserror():  "), lastError().size(), lastError()), 0) << text;
        } else {
            EXPECT_EQ(at, std::string::npos) << text;
        }
        // The error text says "incorrect", so a hit for "wrong" could only be the password itself.
        EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    }
}

}  // namespace
