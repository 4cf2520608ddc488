// The connection against the scripted fake server on loopback: the exact
// handshake and login bytes (credentials checked against an independent
// scramble with the build's settings), the argument checks before any
// network activity, refusals, time-outs, TLS, the move to shared memory
// through the stand-in library, "GI", autocommit, commit and rollback
// errors, "DC", the text form, and what the log and the trace show.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Connection.h"
#include "CoreException.h"
#include "Device.h"
#include "ErrorOf.h"
#include "FakeServer.h"
#include "HexText.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "OutStream.h"
#include "SQLException.h"
#include "ScrambleSettings.h"
#include "tavoconnectgss.h"
#include "tls_peer.h"
#include "transport_fixture.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::FakeServer;

namespace {

// Widens byte by byte, so the input has to be ASCII; a UTF-8 sequence would come out as several
// wrong characters. It is used here for log file paths.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// JSON text of `s` (the tests' texts are ASCII, with 0 written \u0000).
std::string json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\0')
            out += "\\u0000";
        else if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else
            out += c;
    }
    return out + "\"";
}

// The login item of a scrambled credential, made by the independent Python
// encoder with this build's scramble settings.
std::string scrambledItem(const std::string& text, const std::string& codec = "-") {
    // The text and the codec stand between single quotes in a shell command, so neither may
    // contain a single quote. The mask and rotation come from the build's own macros, which keeps
    // the encoder in step with the library under test whatever values were configured.
    const std::string cmd = "python3 '" ZORVO_TEST_DATA_DIR "/connection/make_login_vectors.py' --credential '" +
                            text + "' --codec '" + codec + "' --mask " +
                            std::to_string(ZORVO_SCRAMBLE_MASK_SETTING) + " --rotation " +
                            std::to_string(ZORVO_SCRAMBLE_ROTATION_SETTING);
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    // The loop appends piece after piece, so the output may be longer than this buffer. If the
    // pipe cannot be opened the result is empty.
    char buf[256];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    if (p) pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The line end has been stripped because the result is spliced into a JSON string, and is also
    // searched for as a substring of a hex dump.
    return out;
}

// What the login's client facts must be, taken from the system here.
std::string processUser() { return getpwuid(getuid())->pw_name; }
std::string machine() {
    // The buffer is zeroed and one byte longer than the size passed on, so the name ends in a NUL
    // even when gethostname cuts a long one.
    char host[65] = {};
    gethostname(host, 64);
    return host;
}
// Reads the kernel's name for the process, which Linux cuts to 15 characters. Extraction with >>
// drops the trailing newline and would stop at a blank within the name.
std::string program() {
    std::ifstream comm("/proc/self/comm");
    std::string word;
    comm >> word;
    return word;
}

// The steps of a handshake and a login, and the reply the server sends.
struct Login {
    // The version is the first two bytes, low byte first: 45 00 is 0x45, or 69. The client's own
    // handshake in steps() carries the same two bytes.
    std::string handshakeReply = "45000300";  // version 69, Unicode, compact doubles
    int handshakeDelayMs = 0;
    std::string ns = "USER";
    std::string user = "_SYSTEM", password = "SYS";
    std::string codec = "-";  // Python codec of an 8-bit server's code page
    bool factsExact = false;  // else any item
    std::string shm;          // the channel name item; empty: the empty text
    // These are the values the client must send. 32 is the feature request that results from an
    // empty modifier in Args, so the defaults of both structs fit together.
    int autoCommit = 1, isolation = 0, features = 32;
    // The reply: a type other than 0 refuses with `refusal`.
    int replyType = 0;
    std::string refusal = "Access Denied";
    std::string version = "TAVO Server Version 2024.1.0 (Build 5)|/opt/srv";
    std::string job = "4711";
    // What the server answers is set apart from what the client asked for. Isolation 0 is
    // requested and 1 is reported by default, so a test can tell that the client adopted the
    // server's value.
    int negotiated = 32, replyIsolation = 1;

    // Returns the steps separated by commas, with no brackets and no comma at the end; start()
    // adds the brackets, and a test that needs more steps appends text beginning with a comma. The
    // client's numbers are odd: the handshake takes 1 and the login 3, so the first request
    // afterwards carries 5.
    std::string steps() const {
        std::string s = R"({"op": "expect", "type": "HS", "seq": 1, "hex": "4500"},)";
        // The pause comes before the handshake reply, so the client spends it waiting for that
        // reply. With a delay of 0 the step is left out.
        if (handshakeDelayMs > 0) s += R"({"op": "silence", "ms": )" + std::to_string(handshakeDelayMs) + "},";
        s += R"({"op": "reply", "hex": ")" + handshakeReply + R"("},)";
        s += R"({"op": "expect", "type": "CN", "seq": 3, "items": [["text", )" + json(ns) + "], ";
        // User and password are compared as ready-made bytes from the Python encoder, so an error
        // in the library's scramble cannot cancel itself out in the expectation.
        s += R"(["raw", ")" + scrambledItem(user, codec) + R"("], ["raw", ")" + scrambledItem(password, codec) +
             R"("], )";
        if (factsExact) {
            // The order is user, machine, program, as the client writes them, and each fact
            // includes a terminating NUL that counts as part of the item.
            for (const std::string& fact : {processUser(), machine(), program()})
                s += R"(["text", )" + json(fact + '\0') + "], ";
        } else {
            s += R"(["any"], ["any"], ["any"], )";
        }
        // The 24 hex digits stand for an item of 12 zero bytes.
        s += R"(["bytes", "000000000000000000000000"], )";
        s += shm.empty() ? R"(["str", ""], )" : R"(["text", )" + json(shm) + "], ";
        s += R"(["str", ""], ["int", )" + std::to_string(autoCommit) + R"(], ["int", )" +
             std::to_string(isolation) + R"(], ["int", )" + std::to_string(features) + "]]},";
        // A refusal carries the non-zero type and the message text alone, so this returns before
        // the items of a successful login are added.
        if (replyType != 0)
            return s + R"({"op": "reply", "type": )" + std::to_string(replyType) + R"(, "items": [["wstr", )" +
                   json(refusal) + "]]}";
        // The order of the items matters, since the client reads them by position: version with
        // installation directory, delimited identifiers, a number, isolation level, job, a text,
        // and the negotiated features.
        return s + R"({"op": "reply", "items": [["text", )" + json(version) +
               R"(], ["int", 1], ["int", 9], ["int", )" + std::to_string(replyIsolation) + R"(], ["str", )" +
               json(job) + R"(], ["str", "x"], ["int", )" + std::to_string(negotiated) + "]]}";
    }
};

// Arguments of a connect call.
struct Args {
    std::wstring host = L"127.0.0.1";
    // Port 0 is refused by the argument checks, so a real port has to be filled in first; start()
    // does so for the fixture's own Args.
    int port = 0;
    std::wstring ns = L"USER", user = L"_SYSTEM", password = L"SYS";
    // Counted in seconds; 0 means no limit while connecting.
    int timeout = 10;
    bool sharedMemory = false;
    std::wstring logfile;
    // A null pointer asks for a plain connection. An empty string is something else: it is refused
    // as an empty argument.
    const wchar_t* sslconfig = nullptr;
    bool autoCommit = true;
    int isolation = 0;
    std::wstring features;
};

void connect(Connection& c, const Args& a) {
    c.connect(a.host, a.port, a.ns, a.user, a.password, a.timeout, a.sharedMemory, a.logfile, a.sslconfig,
              a.autoCommit, a.isolation, a.features);
}

// An empty result means that the call threw nothing. Exceptions that are not a CoreException pass
// through and fail the test.
std::wstring messageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CoreException& e) {
        return e.wwhat();
    }
    return L"";
}

// The connection's log as text (UTF-16LE; every test text is ASCII).
std::string logText(const std::string& path) {
    const std::string bytes = tavotest::readFile(path);
    // Each pair of bytes is one character, low byte first: 48 00 gives "H". A pair with a non-zero
    // high byte gives "?", and an odd byte at the end is ignored.
    std::string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return out;
}

// Connections are reference counted, so the smart pointer gives back its one reference instead of
// deleting the object itself.
struct Released {
    void operator()(Connection* c) const { c->decrement_reference_count(); }
};
using ConnectionPtr = std::unique_ptr<Connection, Released>;

// Each test gets an unconnected connection, default arguments and a temporary directory. The usual
// order is start(), which fills in args.port, then changes to args, then connect(), then a close
// or disconnect before the server's verdict is read.
class ConnectionTest : public ::testing::Test {
protected:
    // Writing to a socket whose peer has gone raises SIGPIPE, which would end the whole test
    // process. When it is ignored, the write reports an error that the connection can turn into an
    // exception.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // Starts the fake server with `script` (a JSON list without brackets).
    void start(const std::string& script, const FakeServer::Options& options = FakeServer::Options()) {
        // A second call within a test replaces the earlier server. The ASSERT below leaves this
        // function but not its caller, which is why tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        server = std::make_unique<FakeServer>("[" + script + "]", options);
        ASSERT_TRUE(server->started()) << server->verdict();
        args.port = server->port();
    }

    ConnectionPtr connection{Connection::createConnection()};
    std::unique_ptr<FakeServer> server;
    Args args;
    tavotest::TempDir dir;
};

// Follows one connection from login to disconnect. The closing expect_eof step means that any byte
// sent after "DC" makes the server's verdict fail.
TEST_F(ConnectionTest, LoginBytesSettledSessionAndDisconnect) {
    Login login;
    // Here the user, machine and program items are compared with the system's values; the other
    // tests accept any item in those places.
    login.factsExact = true;
    login.ns = std::string(255, 'N');  // the longest namespace accepted
    ASSERT_NO_FATAL_FAILURE(start(login.steps() + R"(,
        {"op": "expect", "type": "DC", "seq": 0, "length": 0},
        {"op": "expect_eof"})"));
    EXPECT_EQ(connection->toString(), L"Not connected yet.");
    args.ns = std::wstring(255, L'N');
    ASSERT_NO_THROW(connect(*connection, args)) << server->verdict();

    const ConnectionInformation& info = connection->information();
    EXPECT_EQ(info.protocolVersion, 69);
    EXPECT_EQ(info.locale, Unicode);
    EXPECT_TRUE(info.compactDouble);
    // The version text is split at the "|": the part before it is the server version, the part
    // after it the installation directory. Major 2024 and minor 1 are then taken from "2024.1.0".
    EXPECT_EQ(info.serverVersion, L"TAVO Server Version 2024.1.0 (Build 5)");
    EXPECT_EQ(info.tavoInstallDir, L"/opt/srv");
    EXPECT_EQ(info.serverMajor, 2024);
    EXPECT_EQ(info.serverMinor, 1);
    EXPECT_EQ(info.delimitedIDs, 1);
    EXPECT_EQ(info.serverJobNum, L"4711");
    EXPECT_EQ(info.featureOptionsNegotiated, 32);
    const ConnectionParameters& p = connection->parameters();
    // The client asked for isolation 0; the 1 comes from the server's reply and replaces it.
    EXPECT_EQ(p.isolationLevel, 1);
    EXPECT_EQ(p.featureOptions, 32);
    EXPECT_FALSE(connection->isClosed());
    EXPECT_FALSE(connection->isUsingSharedMemory());
    // The comparison is of the whole text, so it also proves that neither user name nor password
    // appears in it.
    EXPECT_EQ(connection->toString(), L"Connection {\n\thost: 127.0.0.1,\n\tport: " + std::to_wstring(args.port) +
                                          L",\n\tns: " + args.ns + L",\n\ttimeout: 10,\n\tlogfile: }\n");

    // A client that logged in has nothing to initialise; the first statement
    // id is 1.
    connection->check_xdbc_initialization();
    EXPECT_EQ(connection->getStatementID(), 1);
    EXPECT_EQ(connection->getStatementID(), 2);

    connection->disconnect();
    EXPECT_TRUE(connection->isClosed());
    connection->disconnect();  // sends nothing more
    connection->close();
    EXPECT_TRUE(server->passed()) << server->verdict();
    // After the disconnect a commit must fail by itself; the server's script is already complete.
    EXPECT_EQ(errorOf([&] { connection->commit(); }), ERROR_CONNECTION_CLOSED);
}

TEST_F(ConnectionTest, FeatureOptionsGoIntoTheLogin) {
    const struct {
        const wchar_t* modifier;
        // A plus sign adds bits to the default of 32 and a minus sign removes them: "+1" gives 33
        // and "-32" gives 0, while "-1" removes a bit that is not set and leaves 32. A plain
        // number replaces the default.
        int requested;
    } cases[] = {{L"", 32}, {L"+1", 33}, {L"-32", 0}, {L"-1", 32}, {L"33", 33}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "requested " << c.requested);
        Login login;
        login.features = c.requested;
        // The server grants bit 1 alone, and just when it was requested: for 33 it reports 1, for
        // 32 and 0 it reports 0.
        login.negotiated = c.requested & 1;
        ASSERT_NO_FATAL_FAILURE(start(login.steps()));
        ConnectionPtr conn{Connection::createConnection()};
        args.features = c.modifier;
        connect(*conn, args);
        // The option reported here stays the requested value, although the server negotiated less:
        // for a request of 33 it is still 33, while the negotiated value is 1.
        EXPECT_EQ(conn->getFeatureOption(), c.requested);
        EXPECT_EQ(conn->isFastSelectOption(), (c.requested & 1) != 0);
        EXPECT_FALSE(conn->isFastInsertOption());
        EXPECT_EQ(conn->information().featureOptionsNegotiated, c.requested & 1);
        conn->close();
        EXPECT_TRUE(server->passed());
    }
}

TEST_F(ConnectionTest, BadArgumentsFailBeforeAnyNetworkActivity) {
    // A listener nobody may reach: after every call, no connection waits.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the system picks a free one; getsockname reads it
    // back below.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections to a listening socket without an accept, so even a brief
    // attempt by the client would remain in the queue and be seen by poll.
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);

    const std::wstring empty;
    // Each case spoils one argument of an otherwise valid set and names the error code and the
    // exact details text it must produce. The limits show in the neighbours: 256 characters are
    // too many here, while other tests connect with 255.
    const struct Case {
        const char* name;
        std::function<void(Args&)> change;
        ErrorCode code;
        std::wstring details;
    } cases[] = {
        {"port 0", [](Args& a) { a.port = 0; }, ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535"},
        {"port 65536", [](Args& a) { a.port = 65536; }, ERROR_BAD_ARG,
         L"invalid port: port should be > 0 and <= 65535"},
        {"empty host", [](Args& a) { a.host.clear(); }, ERROR_EMPTY_ARG,
         L"invalid hostname : non-empty string required"},
        {"long host", [](Args& a) { a.host = std::wstring(256, L'h'); }, ERROR_LARGE_ARG,
         L"invalid hostname : value too large"},
        {"empty ns", [](Args& a) { a.ns.clear(); }, ERROR_EMPTY_ARG,
         L"invalid namespace : non-empty string required"},
        {"long ns", [](Args& a) { a.ns = std::wstring(256, L'n'); }, ERROR_LARGE_ARG,
         L"invalid namespace : value too large"},
        {"empty tls", [](Args& a) { a.sslconfig = L""; }, ERROR_EMPTY_ARG,
         L"invalid ssl configuration : non-empty string required"},
        {"user above U+FFFF", [](Args& a) { a.user = std::wstring(1, static_cast<wchar_t>(0x1F600)); },
         ERROR_ENCODING, L"invalid user name : characters above U+FFFF are not supported"},
        {"password with a surrogate pair", [](Args& a) { a.password = L"\xD83D\xDE00"; }, ERROR_ENCODING,
         L"invalid password : characters above U+FFFF are not supported"},
        {"timeout -1", [](Args& a) { a.timeout = -1; }, ERROR_BAD_ARG,
         L"Invalid timeout: timeout should be 0 or greater"},
        {"timeout -5", [](Args& a) { a.timeout = -5; }, ERROR_BAD_ARG,
         L"Invalid timeout: timeout should be 0 or greater"},
        {"features 2", [](Args& a) { a.features = L"2"; }, ERROR_BAD_ARG, L"Invalid Feature Option request: 2"},
        {"features abc", [](Args& a) { a.features = L"abc"; }, ERROR_BAD_ARG,
         L"Invalid Feature Option request: abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Args a;
        // The port is set before the case's change, so that the two port cases can overwrite it.
        a.port = port;
        c.change(a);
        ConnectionPtr conn{Connection::createConnection()};
        try {
            connect(*conn, a);
            ADD_FAILURE() << "accepted";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.wwhat(), std::wstring(errorText(c.code)) + L"; Details: " + c.details);
        }
        EXPECT_TRUE(conn->isClosed());
        // A time-out of 0 makes poll return at once, and the result 0 means that no connection is
        // waiting on the listener.
        pollfd pending{listener, POLLIN, 0};
        EXPECT_EQ(poll(&pending, 1, 0), 0) << "a connection was made";
    }
    close(listener);

    // The highest port passes the checks (and finds no server there).
    ConnectionPtr conn{Connection::createConnection()};
    Args a;
    a.port = 65535;
    // The error code is the proof: a port refused by the checks would give ERROR_BAD_ARG, whereas
    // this code comes from the attempt to connect.
    EXPECT_EQ(errorOf([&] { connect(*conn, a); }), ERROR_FAILED_TO_CONNECT);
}

TEST_F(ConnectionTest, FailuresAfterTheArgumentChecks) {
    Login old;
    old.handshakeReply = "3C000100";  // version 60
    Login refused;
    // The type is sent low byte first: 0x59 is "Y" and 0x35 is "5".
    refused.replyType = 0x3559;  // "Y5"
    refused.refusal = "Access Denied";
    const struct Case {
        const char* name;
        std::string script;
        // An empty text matches any message, which suits the case where the server just closes and
        // the wording is left open.
        std::wstring details;  // the message must end with it
    } cases[] = {
        {"old protocol", R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "3C000100"}, {"op": "expect_eof"})",
         std::wstring(errorText(ERROR_OLD_PROTOCOL)) + L"; Details: server protocol version 60"},
        {"handshake reply too short", R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "4500"}, {"op": "expect_eof"})",
         std::wstring(errorText(ERROR_MESSAGE_INVALID)) +
             L"; Details: handshake reply of 2 bytes, fewer than its fixed fields"},
        {"refused login", refused.steps() + R"(, {"op": "expect_eof"})",
         std::wstring(errorText(ERROR_MESSAGE_INVALID)) + L"; Details: Access Denied"},
        // An 8-bit server whose code page this machine has no locale for.
        {"missing locale", R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "4500000008014C6174696E33"}, {"op": "expect_eof"})",
         std::wstring(errorText(ERROR_UNSUPPORTED)) + L"; Details: Locale not supported"},
        {"server closes", R"({"op": "expect", "type": "HS"}, {"op": "close"})", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(c.script));
        ConnectionPtr conn{Connection::createConnection()};
        args.logfile = wide(dir.file("failed.log"));
        try {
            connect(*conn, args);
            ADD_FAILURE() << "accepted";
        } catch (const CoreException& e) {
            // Whatever went wrong, the caller sees this one code. The original error's text is
            // nested in the details, so the test compares the head of the message with the outer
            // error and its end with the inner one.
            EXPECT_EQ(e.code(), ERROR_FAILED_TO_CONNECT);
            const std::wstring m = e.wwhat();
            const std::wstring head = std::wstring(errorText(ERROR_FAILED_TO_CONNECT)) + L"; Details: ";
            EXPECT_EQ(m.substr(0, head.size()), head);
            // The size is compared first, because the subtraction would wrap around for a message
            // shorter than the expected ending.
            EXPECT_TRUE(m.size() >= c.details.size() && m.compare(m.size() - c.details.size(), c.details.size(),
                                                                  c.details) == 0)
                << std::string(m.begin(), m.end());
        }
        EXPECT_TRUE(conn->isClosed());
        EXPECT_EQ(conn->toString(), L"Not connected yet.");
        EXPECT_TRUE(conn->getLogStream()->isOpen());  // a failed connect leaves its log open
        EXPECT_TRUE(server->passed());
    }
}

TEST_F(ConnectionTest, SilentServerTimesOut) {
    // The server stays silent for 4 seconds against a time-out of 1. The limit of 3.5 seconds
    // below therefore shows that the client gave up by itself and did not wait until the server
    // had finished.
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "HS"}, {"op": "silence", "ms": 4000})"));
    args.timeout = 1;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf([&] { connect(*connection, args); }), ERROR_FAILED_TO_CONNECT);
    EXPECT_LT(tavotest::secondsSince(begin), 3.5);
    EXPECT_TRUE(connection->isClosed());
}

TEST_F(ConnectionTest, ZeroTimeoutSetsNoLimitWhileConnectingAndLongestHostName) {
    Login login;
    // A reply that takes 1.5 seconds would fail if a time-out of 0 were taken as "expire at once".
    login.handshakeDelayMs = 1500;
    ASSERT_NO_FATAL_FAILURE(start(login.steps()));
    args.timeout = 0;
    // The longest host name accepted; an "SHM|" name means this machine.
    args.host = L"SHM|" + std::wstring(251, L'x');
    ASSERT_NO_THROW(connect(*connection, args)) << server->verdict();
    EXPECT_EQ(connection->parameters().timeout, 0);
    EXPECT_EQ(connection->parameters().hostname, args.host);
    // The "SHM|" prefix leads to the local machine but does not switch shared memory on; that
    // takes the separate argument, which is false here.
    EXPECT_FALSE(connection->parameters().sharedMemory);
    connection->close();
    EXPECT_TRUE(server->passed());
}

TEST_F(ConnectionTest, EightBitServerGetsCodePageCredentials) {
    Login login;
    login.handshakeReply = "40000200" "0801" "4C6174696E31";  // version 64, Latin1
    // The Python encoder receives UTF-8 and converts it with the codec below, so C3 A9 becomes the
    // single Latin-1 byte E9 before scrambling. The client gets the same name as wide text.
    login.user = "Jos\xC3\xA9";
    // The literal is split because "a" is a hex digit: written in one piece, the escape \xB1 would
    // run on into "and".
    login.password = "\xC3\xB1" "and\xC3\xBA";
    login.codec = "latin-1";
    ASSERT_NO_FATAL_FAILURE(start(login.steps()));
    args.user = L"Jos\u00e9";
    args.password = L"\u00f1and\u00fa";
    ASSERT_NO_THROW(connect(*connection, args)) << server->verdict();
    EXPECT_EQ(connection->information().locale, Latin1);
    EXPECT_FALSE(connection->information().compactDouble);
    connection->close();
    EXPECT_TRUE(server->passed());

    // A password the code page cannot hold is refused, never sent with '#'.
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "4000020008014C6174696E31"},
        {"op": "expect_eof"})"));
    // The script expects the end of the connection straight after the handshake reply, so it
    // passes only if no login was sent at all. The user name still fits the code page, which
    // leaves the password as the cause.
    ConnectionPtr conn{Connection::createConnection()};
    args.password = L"\u4e2d";
    const std::wstring m = messageOf([&] { connect(*conn, args); });
    EXPECT_NE(m.find(L"invalid password : a character is outside the server's code page"), std::wstring::npos);
    EXPECT_TRUE(server->passed());
}

TEST_F(ConnectionTest, SequenceNumbersAutocommitCommitAndRollback) {
    // After the login the numbers go on from 5 in steps of two. The autocommit messages "AN" and
    // "AF" get no reply, while each refused "TC" or "TR" is followed by an "OE" request that
    // carries the status and fetches the error text. "DC" has number 0 and stands outside the
    // count.
    Login login;
    ASSERT_NO_FATAL_FAILURE(start(login.steps() + R"(,
        {"op": "expect", "type": "AN", "seq": 5, "length": 0},
        {"op": "expect", "type": "AF", "seq": 7, "length": 0},
        {"op": "expect", "type": "AF", "seq": 9, "length": 0},
        {"op": "expect", "type": "TC", "seq": 11, "length": 0},
        {"op": "reply", "status": 0},
        {"op": "expect", "type": "TR", "seq": 13, "length": 0},
        {"op": "reply", "status": 100},
        {"op": "expect", "type": "TC", "seq": 15, "length": 0},
        {"op": "reply", "status": 400},
        {"op": "expect", "type": "OE", "seq": 17, "items": [["int", 400]]},
        {"op": "reply", "status": 0, "items": [["wstr", "Transaction failed"]]},
        {"op": "expect", "type": "TR", "seq": 19},
        {"op": "reply", "status": 5},
        {"op": "expect", "type": "OE", "seq": 21, "items": [["int", 5]]},
        {"op": "reply", "status": 0},
        {"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})"));
    connect(*connection, args);

    // A value that is not a BOOL sends the current setting again.
    std::unique_ptr<Variable> zero(Variable::new_integer(0L));
    connection->setAutoCommit(zero.get());
    EXPECT_TRUE(connection->parameters().autoCommit);
    std::unique_ptr<Variable> off(Variable::new_bool(false));
    connection->setAutoCommit(off.get());
    EXPECT_FALSE(connection->parameters().autoCommit);
    connection->setAutoCommit(nullptr);

    connection->commit();
    // The server answers this rollback with status 100, which counts as success: no exception, and
    // no "OE" request in the script.
    connection->rollback();
    try {
        connection->commit();
        ADD_FAILURE() << "a refused commit reported success";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.code(), ERROR_SQL);
        EXPECT_EQ(e.getSqlCode(), 400);
        EXPECT_EQ(e.wwhat(), std::wstring(errorText(ERROR_SQL)) + L"; Details: Transaction failed");
    }
    try {
        connection->rollback();
        ADD_FAILURE() << "a refused rollback reported success";
    } catch (const SQLException& e) {
        // The "OE" reply has no text this time, and the exception still carries the status of the
        // refused rollback.
        EXPECT_EQ(e.getSqlCode(), 5);
    }
    EXPECT_FALSE(connection->isClosed());
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

TEST_F(ConnectionTest, GatewayConnectionInitialisesOnceAndRetriesAfterARefusal) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "GI", "seq": 1, "items": [["int", 1], ["int", 0], ["int", 32]]},
        {"op": "reply", "type": 1, "items": [["wstr", "Not now"]]},
        {"op": "expect", "type": "GI", "seq": 3, "items": [["int", 1], ["int", 0], ["int", 32]]},
        {"op": "reply", "items": [["wstr", "Version 3.12|/srv"], ["int", 1], ["int", 2], ["str", "99"], ["str", ""], ["int", 33]]},
        {"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})"));
    auto* device = new Device(L"127.0.0.1", args.port, nullptr);
    device->setTimeout(10);
    // The device is connected before a Connection exists, so no handshake or login is sent and the
    // first message, "GI", has number 1.
    device->connect();
    ConnectionPtr gateway{new Connection(device, nullptr)};
    EXPECT_EQ(gateway->parameters().port, args.port);
    EXPECT_EQ(gateway->parameters().timeout, 10);
    EXPECT_FALSE(gateway->isClosed());
    // The refusal leaves the connection open and uninitialised, so the next call sends "GI" again,
    // now with number 3. Only the accepted reply ends the initialisation.
    EXPECT_EQ(messageOf([&] { gateway->check_xdbc_initialization(); }),
              std::wstring(errorText(ERROR_MESSAGE_INVALID)) + L"; Details: Not now");
    gateway->check_xdbc_initialization();
    gateway->check_xdbc_initialization();  // sends nothing
    const ConnectionInformation& info = gateway->information();
    EXPECT_EQ(info.serverMajor, 3);
    // The parts of the version are whole numbers: "3.12" gives major 3 and minor 12.
    EXPECT_EQ(info.serverMinor, 12);
    EXPECT_EQ(info.tavoInstallDir, L"/srv");
    EXPECT_EQ(info.serverJobNum, L"99");
    EXPECT_EQ(info.featureOptionsNegotiated, 33);
    EXPECT_EQ(gateway->parameters().isolationLevel, 2);
    // The device was given 10 seconds above; once the initialisation is over its time-out reads
    // -1, while the connection's parameter keeps the 10.
    EXPECT_EQ(device->getTimeout(), -1);
    gateway->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

TEST_F(ConnectionTest, TlsLoginWithTheTestCa) {
    tavotest::TestCerts certs;
    ASSERT_TRUE(certs.ok());
    FakeServer::Options options;
    options.tlsCert = certs("server.pem");
    options.tlsKey = certs("server.key");
    Login login;
    ASSERT_NO_FATAL_FAILURE(start(login.steps(), options));
    const std::string ini = dir.file("tls.ini");
    // The section name has to equal args.sslconfig, since that is how the client finds its
    // settings. With VerifyPeer on, the server's certificate is checked against the test CA.
    tavotest::writeFile(ini, "[TestClient]\nCAfile=" + certs("ca.pem") + "\nProtocols=48\nVerifyPeer=1\n\n");
    // Must be set before connect(), which looks up the configuration. It is removed after the
    // close so that later tests in this process do not see it.
    setenv("KVQ_SSLconfigurations", ini.c_str(), 1);
    const std::string log = dir.file("tls.log");
    args.logfile = wide(log);
    args.sslconfig = L"TestClient";
    args.sharedMemory = true;  // never with TLS
    ASSERT_NO_THROW(connect(*connection, args)) << server->verdict();
    EXPECT_EQ(connection->parameters().sslconfig, L"TestClient");
    // The request for shared memory is dropped from the stored parameters, not just left unused.
    EXPECT_FALSE(connection->parameters().sharedMemory);
    connection->close();
    unsetenv("KVQ_SSLconfigurations");
    EXPECT_TRUE(server->passed()) << server->verdict();
    EXPECT_NE(logText(log).find(">>>>>>> Secure Socket Established"), std::string::npos);
}

TEST_F(ConnectionTest, CredentialsStayOutOfTheLogAndTheTrace) {
    Login login;
    login.ns = "TRACENAMESPACE";
    login.password = "S3cretPassw0rd";
    ASSERT_NO_FATAL_FAILURE(start(login.steps()));
    const std::string trace = dir.file("trace.txt");
    // The trace has to be on before connect(), or the handshake that is looked for at the end
    // would be missing from it.
    TAVOconnectSetTraceFile(trace.c_str(), 1);
    const std::string log = dir.file("session.log");
    // The leading "+" is an instruction to the log and not part of the file name; the log is read
    // back below without it.
    args.logfile = wide("+" + log);
    args.ns = L"TRACENAMESPACE";
    args.password = L"S3cretPassw0rd";
    connect(*connection, args);
    // The request buffer still holds the login body, but not its password.
    const BufferWriter& wire = connection->outStream()->writer();
    // Finding the namespace first shows that these bytes really are the login body. Without that
    // check, a buffer already reused for something else would let the search for the password
    // succeed for nothing.
    const std::string held = zorvo_test::toHex(wire.getDataBuffer(), 160);
    EXPECT_NE(held.find(zorvo_test::toHex(reinterpret_cast<const unsigned char*>("TRACENAMESPACE"), 14)),
              std::string::npos);
    EXPECT_EQ(held.find(scrambledItem("S3cretPassw0rd")), std::string::npos);
    connection->close();
    TAVOconnectSetKVQTracefileLogLevel(99);
    EXPECT_TRUE(server->passed()) << server->verdict();

    // The trace dumps the handshake (level 1) but never the login.
    const std::string traced = tavotest::readFile(trace);
    // "HS" is the message type, and the "E" is the first byte of the body, version 0x45, as a
    // character.
    EXPECT_NE(traced.find("HSE"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("TRACENAMESP"), std::string::npos) << traced;
    // The log shows the login with its credential items masked.
    const std::string text = logText(log);
    EXPECT_NE(text.find("TRACENAMESP"), std::string::npos);
    EXPECT_NE(text.find("**"), std::string::npos);
    const std::string item = scrambledItem("S3cretPassw0rd");
    std::string spaced;  // the item's first bytes as the dump writes them
    // Skips the item's first two bytes and takes the next four, each with two blanks in front: an
    // item 0102AABBCCDD would be searched for as "  AA  BB  CC  DD".
    for (size_t i = 4; i < 12; i += 2) spaced += "  " + item.substr(i, 2);
    EXPECT_EQ(text.find(spaced), std::string::npos);
}

// The move to shared memory runs in a child process: the library is loaded at
// most once per process.
class SharedMemoryMove : public ConnectionTest {
protected:
    // An installation directory holding the stand-in library (or none), and
    // a server whose login asks for `channel`, reports this installation and
    // then runs `more` steps; the stand-in reaches the server through its
    // Unix socket.
    void startInstalled(bool withLibrary, const std::string& channel, const std::string& more) {
        mkdir(dir.file("bin").c_str(), 0755);
        if (withLibrary)
            tavotest::writeFile(dir.file("bin/libwexashm.so"), tavotest::readFile(ZORVO_SHM_STANDIN_LIB));
        FakeServer::Options options;
        options.shmSocket = dir.file("shm.sock");
        setenv("SHM_STANDIN_SOCKET", options.shmSocket.c_str(), 1);
        Login login;
        login.shm = channel;
        // The client takes the installation directory from the part after the "|" and looks for
        // the library in its bin directory, so the test's own directory plays the installation.
        login.version = "TAVO Version 2024.1.0|" + dir.path();
        ASSERT_NO_FATAL_FAILURE(start(login.steps() + more, options));
        args.sharedMemory = true;
    }

    // Ends the child process of a death test; the server made there is
    // stopped first, so that its directory is removed.
    [[noreturn]] void leave(int code) {
        // _exit runs no destructors, so whatever the server must clean up has to happen here.
        server.reset();
        _exit(code);
    }
};

TEST_F(SharedMemoryMove, LocalServerMovesToTheNamedChannel) {
    // Failed expectations in the child do not reach the parent, so the exit code reports them: 2
    // to 4 name the check that failed, and 1 stands for any recorded test failure. The handover
    // expects the fourth field of the channel in capitals, "name" as "NAME", with the job number
    // from the login reply. The commit after it still has number 5, so the move does not restart
    // the count.
    EXPECT_EXIT(
        {
            ASSERT_NO_FATAL_FAILURE(startInstalled(true, "SHM|a|b|name|x", R"(,
                {"op": "shm_handover", "job": 4711, "name": "NAME"},
                {"op": "expect", "type": "TC", "seq": 5}, {"op": "reply", "status": 0},
                {"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})"));
            args.host = L"SHM|a|b|name|x";
            connect(*connection, args);
            if (!connection->isUsingSharedMemory()) leave(2);
            if (connection->parameters().hostname != L"SHM|a|b|name|x" || !connection->parameters().sharedMemory)
                leave(3);
            connection->commit();
            connection->disconnect();
            if (!server->passed()) {
                fprintf(stderr, "%s", server->verdict().c_str());
                leave(4);
            }
            leave(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SharedMemoryMove, RefusedMoveIsLoggedAndStaysOnTcp) {
    // No library is installed, so the move fails although the server is local. The stored
    // parameter keeps the wish for shared memory, while isUsingSharedMemory() reports what really
    // happened; the commit with number 5 proves that TCP still works.
    EXPECT_EXIT(
        {
            ASSERT_NO_FATAL_FAILURE(startInstalled(false, "SHM|||||", R"(,
                {"op": "expect", "type": "TC", "seq": 5}, {"op": "reply", "status": 0})"));
            const std::string log = dir.file("shm.log");
            args.logfile = wide(log);
            connect(*connection, args);
            if (connection->isUsingSharedMemory() || !connection->parameters().sharedMemory) leave(2);
            connection->commit();
            connection->close();
            if (!server->passed()) {
                fprintf(stderr, "%s", server->verdict().c_str());
                leave(3);
            }
            if (logText(log).find("Shared memory not used, the connection stays on TCP: ") == std::string::npos)
                leave(4);
            leave(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ConnectionTest, NativeExchangeOnASharedLogThatOutlivesTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": 49730, "seq": 1, "items": [["int", 5]]},
        {"op": "reply", "status": 52721},
        {"op": "expect", "type": 49730, "seq": 3, "items": [["int", 5]]},
        {"op": "reply", "status": 51712},
        {"op": "expect_eof"})"));
    // Declared outside the inner block, so that it outlives the connection that holds a pointer to
    // it.
    LogFileStream shared;
    const std::string path = dir.file("shared.log");
    shared.createLogFile(wide(path));
    {
        auto* device = new Device(L"127.0.0.1", args.port, nullptr);
        device->setTimeout(10);
        device->connect();
        ConnectionPtr gateway{new Connection(device, nullptr)};
        gateway->setLogStream(&shared);
        EXPECT_EQ(gateway->getLogStream(), &shared);
        // The raw statuses differ from the results by 51712: 52721 gives 1009 and 51712 gives 0.
        // 1009 is also passed as the last argument, and it comes back as a result, not as an
        // exception.
        for (int expected : {1009, 0}) {
            OutStream* out = gateway->outStream();
            out->writer().writeHeaderSysio(2);
            out->writer().writeStatementID(0);
            out->writer().set(5);
            EXPECT_EQ(gateway->send_and_receive_sysio(out, gateway->inStream(), 1009), expected);
        }
    }
    // The gateway's log belongs to its accept loop: destroying a worker's
    // connection leaves it open.
    EXPECT_TRUE(shared.isOpen());
    EXPECT_TRUE(server->passed()) << server->verdict();
    EXPECT_NE(logText(path).find("Received"), std::string::npos);
}

// Both counters are drawn on one connection that was never connected, so the test needs no server.
TEST(ConnectionCounters, ThreadsDrawDistinctNumbers) {
    ConnectionPtr connection{Connection::createConnection()};
    constexpr int kThreads = 4, kDraws = 500;
    // The outer vectors get their full size before the threads start and each thread appends to
    // its own element, so no lock is needed. They are read after the join.
    std::vector<std::vector<int>> sequences(kThreads), ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) {
                sequences[t].push_back(connection->getNewSequenceNumber());
                ids[t].push_back(connection->getStatementID());
            }
        });
    for (auto& t : threads) t.join();
    std::vector<int> allSequences, allIds;
    for (int t = 0; t < kThreads; ++t) {
        allSequences.insert(allSequences.end(), sequences[t].begin(), sequences[t].end());
        allIds.insert(allIds.end(), ids[t].begin(), ids[t].end());
    }
    std::sort(allSequences.begin(), allSequences.end());
    std::sort(allIds.begin(), allIds.end());
    for (int i = 0; i < kThreads * kDraws; ++i) {
        // 4 threads with 500 draws each make 2000 numbers. Sorted, the sequence numbers must be 1,
        // 3, 5 up to 3999 and the statement ids 1 to 2000; a duplicate or a gap shifts a value and
        // fails at that index.
        ASSERT_EQ(allSequences[i], 2 * i + 1);
        ASSERT_EQ(allIds[i], i + 1);
    }
}

}  // namespace
