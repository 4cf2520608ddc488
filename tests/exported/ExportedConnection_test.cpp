// The connection family of the exported interface through the shared
// library, against the scripted fake server: the connect argument checks and
// their texts, plain connects, every setting, the session actions and their
// errors, the time-out switch, unknown codes and the context getters outside
// a gateway.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ServerSession.h"
#include "transport_fixture.h"

using namespace zorvo;
using namespace exported_test;
using Code = zorvo::TAVOConnectionCode;

namespace {

// The caller owns the returned value and must delete it, so the tests wrap it in Owned or hand it
// to expectFailure, which does the same. The value passed in stays with the caller, which is why
// one BOOL can serve several calls.
Variable* run(CoreObject* connection, Code code, Variable* value = nullptr) {
    return zorvocore_executeTAVOConnection(connection, code, value);
}

// As a temporary in a call such as run(connection, code, integer(1).get()), the result lives until
// the full expression ends, so the raw pointer stays valid for the whole exported call.
Owned integer(long v) { return Owned(Variable::new_integer(v)); }

// A setting as its type and text, for tables of expected values:
// "INT64 10", "BOOL true", "WCHARS USER".
std::wstring settingOf(CoreObject* connection, Code code) {
    Owned value(run(connection, code));
    // A null result is turned into text that carries the stored message, so a failed getter shows
    // its reason in the comparison instead of crashing on get_type below.
    if (value == nullptr) return L"<null: " + zorvocore_getLastError()->errorMessage + L">";
    const wchar_t* type = value->get_type() == Variable::INT64  ? L"INT64 "
                          : value->get_type() == Variable::BOOL ? L"BOOL "
                          : value->get_type() == Variable::WCHARS ? L"WCHARS "
                                                                  : L"other ";
    return type + value->toString();
}

class ExportedConnection : public ::testing::Test {
protected:
    // Writing to a socket whose peer has gone raises SIGPIPE, which by default ends the process.
    // With the signal ignored the write fails with an error that the test can observe. The setting
    // holds for the whole process.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(ExportedConnection, ArgumentErrorsComeBeforeAnyNetworkActivity) {
    tavotest::LoopbackListener listener;
    // The two names sit on either side of the length limit: 256 characters must be refused as too
    // large, while 255 must get past the check. Both must outlive the cases, as the arguments hold
    // only pointers into them.
    const std::wstring longName(256, L'h');
    const std::wstring longestName(255, L'h');
    struct Case {
        const char* name;
        std::function<void(ConnectArgs&)> change;
        ErrorCode code;
        std::wstring details;
    };
    // Each case spoils one argument and leaves the others valid, so the error can come only from
    // that argument. The details are searched for anywhere in the message, and the first case also
    // includes the "; Details: " separator to pin how the message is joined.
    const std::vector<Case> cases = {
        {"port 0", [](ConnectArgs& a) { a.port = 0; }, ERROR_BAD_ARG,
         L"; Details: invalid port: port should be > 0 and <= 65535"},
        {"port 65536", [](ConnectArgs& a) { a.port = 65536; }, ERROR_BAD_ARG,
         L"invalid port: port should be > 0 and <= 65535"},
        {"null host", [](ConnectArgs& a) { a.host = nullptr; }, ERROR_EMPTY_ARG,
         L"invalid hostname : non-empty string required"},
        {"empty host", [](ConnectArgs& a) { a.host = L""; }, ERROR_EMPTY_ARG,
         L"invalid hostname : non-empty string required"},
        {"host of 256", [&](ConnectArgs& a) { a.host = longName.c_str(); }, ERROR_LARGE_ARG,
         L"invalid hostname : value too large"},
        {"null namespace", [](ConnectArgs& a) { a.ns = nullptr; }, ERROR_EMPTY_ARG,
         L"invalid namespace : non-empty string required"},
        {"namespace of 256", [&](ConnectArgs& a) { a.ns = longName.c_str(); }, ERROR_LARGE_ARG,
         L"invalid namespace : value too large"},
        {"empty TLS configuration", [](ConnectArgs& a) { a.sslconfig = L""; }, ERROR_EMPTY_ARG,
         L"invalid ssl configuration : non-empty string required"},
        {"timeout -1", [](ConnectArgs& a) { a.timeout = -1; }, ERROR_BAD_ARG,
         L"Invalid timeout: timeout should be 0 or greater"},
        {"feature option 2", [](ConnectArgs& a) { a.features = L"2"; }, ERROR_BAD_ARG,
         L"Invalid Feature Option request: 2"},
        {"feature option of letters", [](ConnectArgs& a) { a.features = L"fast"; }, ERROR_BAD_ARG,
         L"Invalid Feature Option request: fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectArgs args;
        args.port = listener.port();
        args.host = longestName.c_str();  // the longest name passes the checks
        // The change runs after the valid port and host are filled in, so that a case can override
        // either of them. Setting them later would undo the port and host cases.
        c.change(args);
        Handle connection = args.open();
        EXPECT_EQ(connection, nullptr);
        const ErrorDescriptor* error = zorvocore_getLastError();
        EXPECT_EQ(error->errorCode, c.code);
        EXPECT_NE(error->errorMessage.find(c.details), std::wstring::npos) << narrow(error->errorMessage);
    }
    EXPECT_EQ(listener.accept(0), -1) << "a refused connect reached the network";
}

TEST_F(ExportedConnection, FailuresAfterTheChecksAreConnectFailures) {
    struct Case {
        const char* name;
        std::string script;
        std::wstring details;
    };
    // The first script refuses the client at the handshake, so no CN may follow and the connection
    // must end. The second lets the handshake through and rejects the CN request, so the server's
    // own text has to appear in the message.
    const std::vector<Case> cases = {
        {"old protocol", R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "3C000100"}, {"op": "expect_eof"})",
         L"protocol is not compatible"},
        {"refused login", R"({"op": "expect", "type": "HS"}, {"op": "reply", "hex": "45000300"},
                              {"op": "expect", "type": "CN"},
                              {"op": "reply", "type": 1, "items": [["wstr", "Access Denied"]]},
                              {"op": "expect_eof"})",
         L"Access Denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The connect attempt is over once the session is constructed. The record is read before
        // any other exported call, since a later failure would replace it.
        Session session(c.script);
        EXPECT_FALSE(session.ok());
        const ErrorDescriptor* error = zorvocore_getLastError();
        EXPECT_EQ(error->errorCode, ERROR_FAILED_TO_CONNECT);
        EXPECT_NE(error->errorMessage.find(L"Failed to connect to server; Details: "), std::wstring::npos);
        EXPECT_NE(error->errorMessage.find(c.details), std::wstring::npos) << narrow(error->errorMessage);
        EXPECT_TRUE(session.server.passed());
    }
    // With nothing listening on the port there is no server text to look for, so only the code is
    // compared. It must be the same code as for a server that answers and refuses.
    ConnectArgs nobody;
    nobody.port = tavotest::unusedPort();
    EXPECT_EQ(nobody.open(), nullptr);
    EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_FAILED_TO_CONNECT);
}

TEST_F(ExportedConnection, SettingsAfterPlainLogins) {
    tavotest::TempDir dir;
    // The path is widened character by character, and the lambda is called at once so that the
    // result can be const. The first case keeps a pointer into this string, which therefore has to
    // outlive the sessions.
    const std::wstring logfile = [&] {
        const std::string path = dir.file("session.log");
        return std::wstring(path.begin(), path.end());
    }();
    struct Case {
        const char* name;
        LoginSteps login;
        ConnectArgs args;
        std::vector<std::pair<Code, std::wstring>> settings;
    };
    // The cases are filled field by field so that whatever a case does not set keeps the default
    // of LoginSteps or ConnectArgs. A further case needs a larger count here.
    std::vector<Case> cases(2);
    cases[0].name = "Unicode server, no TLS configuration, shared memory asked for";
    // The request and the outcome are separate settings: GET_SHAREDMEMORY repeats what was asked
    // for and gives true, while GET_IS_USING_SHM tells what the session really uses and gives
    // false.
    cases[0].args.sharedMemory = true;
    cases[0].args.logfile = logfile.c_str();
    cases[0].settings = {
        {Code::GET_HOSTNAME, L"WCHARS 127.0.0.1"}, {Code::GET_NAMESPACE, L"WCHARS USER"}, {Code::GET_TIMEOUT, L"INT64 10"},
        {Code::GET_SHAREDMEMORY, L"BOOL true"}, {Code::GET_IS_USING_SHM, L"BOOL false"}, {Code::GET_LOGFILE, L"WCHARS " + logfile},
        {Code::GET_PROTOCOL_VERSION, L"INT64 69"}, {Code::GET_SERVER_VERSION, L"WCHARS TAVO Server Version 2024.1.0 (Build 5)"},
        {Code::GET_SERVER_IS_UNICODE, L"BOOL true"}, {Code::GET_SERVER_LOCALE, L"INT64 0"}, {Code::GET_COMPACT_DOUBLE, L"BOOL true"},
        {Code::GET_IS_CLOSED, L"BOOL false"}, {Code::GET_AUTO_COMMIT, L"BOOL true"},
    };
    cases[1].name = "8-bit server, TLS configuration tcp, autocommit off";
    // The adjacent literals join into one hex string. Its first byte, 40, is 64 in decimal, which
    // GET_PROTOCOL_VERSION must give back below as "INT64 64".
    cases[1].login.handshakeReply = "40000200" "0801" "4C6174696E31";  // version 64, Latin1
    // The login steps describe the login that the server expects, so the namespace and autocommit
    // here have to be changed together with the matching arguments below. Here 2 goes with
    // autoCommit = false.
    cases[1].login.ns = "SAMPLES";
    cases[1].login.autoCommit = 2;
    cases[1].args.ns = L"SAMPLES";
    cases[1].args.sslconfig = L"tcp";
    cases[1].args.autoCommit = false;
    // Zero is the lowest time-out that the argument check lets through, and it has to be read back
    // as 0 rather than be replaced by the default of 10.
    cases[1].args.timeout = 0;
    cases[1].settings = {
        {Code::GET_NAMESPACE, L"WCHARS SAMPLES"}, {Code::GET_TIMEOUT, L"INT64 0"}, {Code::GET_SHAREDMEMORY, L"BOOL false"},
        {Code::GET_LOGFILE, L"WCHARS "}, {Code::GET_PROTOCOL_VERSION, L"INT64 64"}, {Code::GET_SERVER_IS_UNICODE, L"BOOL false"},
        {Code::GET_SERVER_LOCALE, L"INT64 24"}, {Code::GET_COMPACT_DOUBLE, L"BOOL false"}, {Code::GET_AUTO_COMMIT, L"BOOL false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // DC is the first request the script expects after the login. The getters and TO_STRING
        // must therefore answer from the client's own state, because a request from one of them
        // would arrive in place of DC.
        Session session(c.login.steps() + R"(, {"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})",
                        c.args);
        ASSERT_TRUE(session.ok()) << session.why();
        for (const auto& [code, expected] : c.settings) {
            SCOPED_TRACE(static_cast<int>(code));
            EXPECT_EQ(settingOf(session.connection.get(), code), expected);
        }
        // The port is compared apart from the table because it is known only once the fake server
        // is running.
        Owned port(run(session.connection.get(), Code::GET_PORT));
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->get_type(), Variable::INT64);
        EXPECT_EQ(port->get_int64(), session.server.port());
        Owned text(run(session.connection.get(), Code::TO_STRING));
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->get_type(), Variable::WCHARS);
        // A null log file prints as empty text, and the conditional is needed because a string
        // cannot be appended from a null pointer. The time-out shown is the connect argument, for
        // example 10 or 0.
        EXPECT_EQ(text->get_wstring(), L"Connection {\n\thost: 127.0.0.1,\n\tport: " +
                                           std::to_wstring(session.server.port()) + L",\n\tns: " + c.args.ns +
                                           L",\n\ttimeout: " + std::to_wstring(c.args.timeout) + L",\n\tlogfile: " +
                                           (c.args.logfile ? c.args.logfile : L"") + L"}\n");
        Owned done(run(session.connection.get(), Code::DISCONNECT));
        ASSERT_NE(done, nullptr);
        // Success without a result is a value of type NONE, which is distinct from the null
        // pointer of a failed call. The handle also stays usable after the disconnect, as the next
        // check reads a setting from it.
        EXPECT_TRUE(done->is_none());
        EXPECT_EQ(settingOf(session.connection.get(), Code::GET_IS_CLOSED), L"BOOL true");
        EXPECT_TRUE(session.server.passed());
    }
}

TEST_F(ExportedConnection, SessionActionsAndTheirErrors) {
    // The sequence numbers rise by two from 5 to 13, and DC uses 0. The two AF requests have no
    // reply step, so setting autocommit must not wait for an answer. A request that is missing,
    // added or out of order makes the final verdict fail.
    Session session(LoginSteps().steps() + R"(,
        {"op": "expect", "type": "AF", "seq": 5, "length": 0},
        {"op": "expect", "type": "AF", "seq": 7, "length": 0},
        {"op": "expect", "type": "TC", "seq": 9, "length": 0},
        {"op": "reply", "status": 0},
        {"op": "expect", "type": "TR", "seq": 11, "length": 0},
        {"op": "reply", "status": 400},
        {"op": "expect", "type": "OE", "seq": 13, "items": [["int", 400]]},
        {"op": "reply", "status": 0, "items": [["wstr", "Rollback refused"]]},
        {"op": "expect", "type": "DC", "seq": 0, "length": 0}, {"op": "expect_eof"})");
    ASSERT_TRUE(session.ok()) << session.why();
    CoreObject* connection = session.connection.get();

    Owned off(Variable::new_bool(false));
    Owned none(run(connection, Code::SET_AUTO_COMMIT, off.get()));
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->is_none());
    EXPECT_EQ(settingOf(connection, Code::GET_AUTO_COMMIT), L"BOOL false");
    // A value that is not a BOOL sends the current setting again; no value
    // at all is refused and sends nothing.
    Owned again(run(connection, Code::SET_AUTO_COMMIT, integer(1).get()));
    EXPECT_EQ(settingOf(connection, Code::GET_AUTO_COMMIT), L"BOOL false");
    expectFailure(run(connection, Code::SET_AUTO_COMMIT), ERROR_BAD_ARG, L"SET_AUTO_COMMIT needs a value");

    // A client connection that logged in is initialised already: no "GI".
    Owned initialised(run(connection, Code::CHECK_XDBC_INITIALIZATION));
    EXPECT_NE(initialised, nullptr);
    Owned committed(run(connection, Code::COMMIT));
    EXPECT_NE(committed, nullptr);
    // The status 400 in the reply to TR makes the client ask for the text with OE, passing the
    // same 400. The answer supplies "Rollback refused" for the message, while the status itself
    // ends up as the SQL code.
    expectFailure(run(connection, Code::ROLLBACK), ERROR_SQL, L"Rollback refused");
    EXPECT_EQ(zorvocore_getLastError()->sqlcode, 400);

    Owned disconnected(run(connection, Code::DISCONNECT));
    EXPECT_NE(disconnected, nullptr);
    // The script has ended by now, so these calls have to fail in the client without sending
    // anything. The empty details match any message, which leaves the code as the thing being
    // checked.
    for (Code code : {Code::COMMIT, Code::ROLLBACK}) {
        SCOPED_TRACE(static_cast<int>(code));
        expectFailure(run(connection, code), ERROR_CONNECTION_CLOSED, L"");
    }
    expectFailure(run(connection, Code::SET_AUTO_COMMIT, off.get()), ERROR_CONNECTION_CLOSED, L"");
    // A second disconnect sends nothing.
    Owned twice(run(connection, Code::DISCONNECT));
    EXPECT_NE(twice, nullptr);
    EXPECT_TRUE(session.server.passed());
}

TEST_F(ExportedConnection, SetTimeoutSwitchesTheDeviceOnly) {
    Session session(LoginSteps().steps() + R"(,
        {"op": "expect", "type": "TC", "seq": 5, "length": 0},
        {"op": "silence", "ms": 4000})");
    ASSERT_TRUE(session.ok()) << session.why();
    CoreObject* connection = session.connection.get();
    // Returns the time-out that the call replaced. The failure value is -2 because -1 is a real
    // answer here, meaning no time-out.
    auto setTimeout = [&](long seconds) -> int64_t {
        Owned previous(run(connection, Code::SET_TIMEOUT, integer(seconds).get()));
        EXPECT_NE(previous, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
        if (previous == nullptr) return -2;
        EXPECT_EQ(previous->get_type(), Variable::INT64);
        return previous->get_int64();
    };
    EXPECT_EQ(setTimeout(30), -1);  // the login leaves the device without a time-out
    EXPECT_EQ(setTimeout(40), 30);
    EXPECT_EQ(setTimeout(-1), 40);
    EXPECT_EQ(setTimeout(1), -1);
    // GET_TIMEOUT still gives the 10 of the connect arguments although the device is now at 1, so
    // the two values are kept apart.
    EXPECT_EQ(settingOf(connection, Code::GET_TIMEOUT), L"INT64 10");
    expectFailure(run(connection, Code::SET_TIMEOUT), ERROR_BAD_ARG, L"SET_TIMEOUT needs a value");
    // 1L << 32 is 4294967296, whose low 32 bits are all zero. Cut down to 32 bits it would pass as
    // a time-out of 0, so the check has to see the full value.
    expectFailure(run(connection, Code::SET_TIMEOUT, integer(1L << 32).get()), ERROR_BAD_ARG,
                  L"Invalid timeout: 4294967296");
    // Getting 1 back proves that neither refused call touched the device. It also leaves the
    // one-second limit in place for the COMMIT below, well under the server's 4000 ms of silence.
    EXPECT_EQ(setTimeout(1), 1);  // the refused values changed nothing

    // The server stays silent: the exchange ends after one second, not when
    // the server gives up.
    Owned committed(run(connection, Code::COMMIT));
    EXPECT_EQ(committed, nullptr);
    EXPECT_NE(zorvocore_getLastError()->errorMessage.find(L"timed out"), std::wstring::npos)
        << narrow(zorvocore_getLastError()->errorMessage);
}

TEST_F(ExportedConnection, UnknownCodesReturnNullAndStoreNothing) {
    Session session(LoginSteps().steps());
    ASSERT_TRUE(session.ok()) << session.why();
    // A copy is kept because zorvocore_getLastError points at the live record, which would
    // otherwise be compared with itself.
    const ErrorDescriptor before = knownFailure();
    for (int code : {23, -1, 1000}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(run(session.connection.get(), static_cast<Code>(code), integer(1).get()), nullptr);
        // Even a null handle stores nothing here, whereas with a known code it is a bad argument.
        // The code therefore has to be recognised before the handle is examined.
        EXPECT_EQ(run(nullptr, static_cast<Code>(code)), nullptr);
        expectRecordIs(before);
    }
    // A successful call leaves the record alone too.
    Owned port(run(session.connection.get(), Code::GET_PORT));
    EXPECT_NE(port, nullptr);
    expectRecordIs(before);
}

TEST_F(ExportedConnection, HandlesOfOtherClassesAreRefused) {
    Owned list(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NONE, nullptr, nullptr));
    ASSERT_NE(list, nullptr);
    // The list owns the object behind the second handle and must live through the loop. The cast
    // gives both elements one type, without which the braced list would not compile.
    for (CoreObject* handle : {static_cast<CoreObject*>(nullptr), list->get_core_object()}) {
        expectFailure(run(handle, Code::GET_HOSTNAME), ERROR_BAD_ARG, L"Handle is not a Connection");
        expectFailure(run(handle, Code::DISCONNECT), ERROR_BAD_ARG, L"Handle is not a Connection");
    }
}

TEST_F(ExportedConnection, ContextGettersOutsideAGatewayGiveNone) {
    // The record belongs to the calling thread, so each run makes its own known failure and
    // compares against that. An ASSERT inside the lambda leaves only the lambda, not the test.
    auto check = [] {
        const ErrorDescriptor before = knownFailure();
        for (auto getter : {zorvocore_getContextConnection, zorvocore_getOutputConnection}) {
            Owned value(getter());
            ASSERT_NE(value, nullptr);
            EXPECT_TRUE(value->is_none());
        }
        expectRecordIs(before);
    };
    check();
    // The second run covers a thread that has made no exported call before, where the getters must
    // also give NONE instead of null or an error.
    std::thread other(check);
    other.join();
}

}  // namespace
