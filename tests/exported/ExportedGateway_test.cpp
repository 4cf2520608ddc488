// The gateway server through the shared library: a start that runs in a
// child process until the scripted server stops it, with a host callback
// that reaches the thread's context and output connections in the middle of
// a server request; and starts refused for their arguments.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "ForkedChild.h"
#include "ServerSession.h"

using namespace zorvo;
using namespace exported_test;
using zorvo_test::FakeServer;
using zorvo_test::ForkedChild;

namespace {

// What the host found when the server's package request came in: 0 when
// the context and output connections were as they must be, else the number
// of the first check that failed; -1 when no package request came.
int g_contextCheck = -1;

int checkContext() {
    Owned context(zorvocore_getContextConnection());
    if (context == nullptr || context->get_type() != Variable::CORE_OBJECT) return 1;
    if (context->get_core_object() == nullptr) return 2;
    Owned closed(zorvocore_executeTAVOConnection(context->get_core_object(), TAVOConnectionCode::GET_IS_CLOSED,
                                                 nullptr));
    if (closed == nullptr || closed->get_int64() != 0) return 3;
    Owned output(zorvocore_getOutputConnection());
    if (output == nullptr || output->get_type() != Variable::CORE_OBJECT) return 4;
    // The server's connect asked for the host's output: the same connection.
    if (output->get_core_object() != context->get_core_object()) return 5;
    return 0;
}

Variable* gatewayHost(ExtensionCallbackCode code, Variable*, Variable*) {
    if (code == LOAD_PACKAGE) g_contextCheck = checkContext();
    if (code == GET_LAST_ERROR_MESSAGE) return Variable::new_string(L"host failure");
    return Variable::new_none();
}

// The child: runs the gateway until it stops and reports through its exit
// status.
int runGateway(int port) {
    const std::wstring portText = std::to_wstring(port);
    if (!zorvocore_startGatewayServer(reinterpret_cast<void*>(&gatewayHost), portText.c_str(), nullptr, L"srv",
                                      nullptr, nullptr))
        return 10;
    if (g_contextCheck != 0) return 20 + g_contextCheck;
    // The accept loop's thread never served a request itself.
    Owned after(zorvocore_getContextConnection());
    return after != nullptr && after->is_none() ? 0 : 30;
}

class ExportedGateway : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        unsetenv("TAVO_GATEWAY_PASSPHRASE");
    }
    void TearDown() override { unsetenv("TAVO_GATEWAY_PASSPHRASE"); }
    tavotest::TempDir dir;
};

TEST_F(ExportedGateway, ServesUntilTheServerStopsItAndGivesCallbacksTheirConnections) {
    const int port = tavotest::unusedPort();
    ForkedChild gateway(dir.file("stdout.txt"), [port] { return runGateway(port); });
    ASSERT_TRUE(gateway.started());
    ASSERT_TRUE(gateway.printed("Gateway Server: listening on port " + std::to_string(port) + "\n"));

    FakeServer::Options options;
    options.connect = "127.0.0.1:" + std::to_string(port);
    // Connect (Unicode server, job 4711, namespace USER, no packages, output
    // redirected, protocol 70); a package request during which the host
    // reaches its context connection, which first initialises its session;
    // a stop request with the stop flag; the disconnect.
    FakeServer server(R"([
        {"op": "request", "type": "Y0", "seq": 2, "items": [["int", 0], ["int", 1], ["str", "UNICODE"], ["wstr", "4711"],
            ["wstr", "USER"], ["int", 0], ["int", 0], ["int", 0], ["int", 70]]},
        {"op": "expect", "type": "Y0", "seq": 2, "items": [["int", 69], ["int", 69], ["int", 0], ["text", "srv"]]},
        {"op": "request", "type": "YP", "seq": 4, "items": [["wstr", "1"], ["wstr", "pkg.x"]]},
        {"op": "expect", "type": "GI", "seq": 1, "items": [["int", 1], ["int", 0], ["int", 32]]},
        {"op": "reply", "items": [["text", "TAVO Server Version 2024.1.0|/opt/srv"], ["int", 0], ["int", 1],
            ["str", "4711"], ["str", "x"], ["int", 32]]},
        {"op": "expect", "type": "YP", "seq": 4, "length": 0},
        {"op": "request", "type": "Y6", "seq": 6, "items": [["int", 1]]},
        {"op": "expect", "type": "Y6", "seq": 6, "length": 0},
        {"op": "request", "type": "Y4", "seq": 8},
        {"op": "expect", "type": "Y4", "seq": 8, "length": 0},
        {"op": "expect_eof"}])",
                      options);
    ASSERT_TRUE(server.started()) << server.verdict();
    EXPECT_TRUE(server.passed());
    EXPECT_EQ(gateway.exitStatus(), 0) << "10: the start failed; 2x: context check x failed; 30: context after the stop";
}

TEST_F(ExportedGateway, RefusedArgumentsGiveFalseWithTheError) {
    struct Case {
        const char* name;
        const wchar_t* port;
        const wchar_t* sslconfig;
        const char* passphrase;  // null: unset
        ErrorCode code;
        std::wstring details;
    };
    const std::vector<Case> cases = {
        {"port 0", L"0", nullptr, nullptr, ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535"},
        {"port of letters", L"abc", nullptr, nullptr, ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535"},
        {"null port", nullptr, nullptr, nullptr, ERROR_BAD_ARG, L"invalid port: port should be > 0 and <= 65535"},
        {"TLS argument without ssl:", L"1", L"tls:x", nullptr, ERROR_BAD_ARG, L"invalid SSL configuration argument"},
        {"passphrase of 15 digits", L"1", nullptr, "0123456789abcde", ERROR_USAGE, L"Invalid passphrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.passphrase != nullptr)
            setenv("TAVO_GATEWAY_PASSPHRASE", c.passphrase, 1);
        else
            unsetenv("TAVO_GATEWAY_PASSPHRASE");
        EXPECT_FALSE(zorvocore_startGatewayServer(nullptr, c.port, nullptr, L"srv", nullptr, c.sslconfig));
        const ErrorDescriptor* error = zorvocore_getLastError();
        EXPECT_EQ(error->errorCode, c.code);
        EXPECT_NE(error->errorMessage.find(c.details), std::wstring::npos) << narrow(error->errorMessage);
    }
}

}  // namespace
