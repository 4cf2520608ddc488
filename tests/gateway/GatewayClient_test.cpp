// Server requests in the middle of a client exchange: the calling thread's
// gateway serves them on the client connection and the exchange goes on.
// The connection's count and the thread's context connection are as they
// were afterwards, whatever the request did.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../native/NativeFixture.h"
#include "CoreException.h"
#include "ErrorOf.h"
#include "GatewayContext.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

class GatewayClientTest : public NativeFixture {
protected:
    // GET_TLEVEL (native operation 21) as the client exchange.
    int64_t level() {
        return owned(tavo->execute(GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr))->get_int64();
    }
    void expectRestored() {
        EXPECT_EQ(GatewayContext::current_connection(), nullptr);
        EXPECT_EQ(connection->reference_count(), 1);
    }
};

TEST_F(GatewayClientTest, RequestsMidExchangeAreServedByTheThreadsGateway) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "sysio": 21, "seq": 1},
        {"op": "request", "seq": 2, "type": "YP", "items": [["wstr", "1:system"], ["wstr", "pkg.mid"]]},
        {"op": "expect", "type": "YP", "seq": 2, "length": 0},
        {"op": "request", "seq": 4, "type": "YY", "items": [["int", 7]]},
        {"op": "expect", "type": "YY", "seq": 4, "length": 0},
        {"op": "request", "seq": 6, "type": "YP", "items": [["wstr", "oops"]]},
        {"op": "expect", "type": "Y5", "seq": 6, "items": [["str", "stoi"]]},
        {"op": "reply", "seq": 1, "status": 51712, "items": [["int", 1]]},
        {"op": "expect", "sysio": 21, "seq": 3},
        {"op": "request", "seq": 8, "type": "YY"},
        {"op": "expect", "type": "YY", "seq": 8, "length": 0},
        {"op": "reply", "seq": 3, "status": 51712, "items": [["int", 2]]},
        {"op": "expect_eof"})"));
    EXPECT_EQ(level(), 1);
    expectRestored();
    EXPECT_EQ(level(), 2);
    expectRestored();
    EXPECT_EQ(host.packages(), (std::vector<std::pair<std::wstring, bool>>{{L"pkg.mid", true}}));
    EXPECT_EQ(host.calls(INITIALIZE_THREAD_DATA), 1) << "one gateway for the thread";
    finish();
}

// A DISCONNECT is answered, closes the connection and fails the client's
// call; an unknown request fails it without a reply. Either way the
// previous context connection is back.
TEST_F(GatewayClientTest, DisconnectAndUnknownRequestsFailTheClientsCall) {
    struct Case {
        const char* request;
        const char* after;
        ErrorCode error;
        bool closed;
    } cases[] = {
        {R"({"op": "request", "seq": 2, "type": "Y4"})", R"({"op": "expect", "type": "Y4", "seq": 2, "length": 0})",
         ERROR_CONNECTION_CLOSED, true},
        {R"({"op": "request", "seq": 2, "type": "ZZ"})", R"({"op": "sleep", "ms": 1})", ERROR_MESSAGE_INVALID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_NO_FATAL_FAILURE(start(std::string(R"({"op": "expect", "sysio": 21, "seq": 1}, )") + c.request + ", " +
                                      c.after + R"(, {"op": "expect_eof"})"));
        ErrorCode error = ERROR_NO_ERROR;
        {
            // The thread's context connection before the call stays set.
            ConnectionPtr outer(Connection::createConnection());
            Connection* before = GatewayContext::set_connection(outer.get());
            EXPECT_EQ(before, nullptr);
            error = errorOf([&] { level(); });
            EXPECT_EQ(GatewayContext::current_connection(), outer.get());
            EXPECT_EQ(outer->reference_count(), 2);
            GatewayContext::set_connection(nullptr);
            outer->decrement_reference_count();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(connection->isClosed(), c.closed);
        expectRestored();
        finish();
    }
}

// The context connection handed out: initialised once with "GI" first,
// then given as a CORE_OBJECT that holds a count of its own.
TEST_F(GatewayClientTest, TheContextConnectionIsInitialisedBeforeItIsHandedOut) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "GI", "seq": 1, "items": [["int", 1], ["int", 0], ["int", 32]]},
        {"op": "reply", "items": [["wstr", "Version 3.12|/srv"], ["int", 1], ["int", 2], ["str", "99"], ["str", ""], ["int", 33]]},
        {"op": "expect_eof"})"));
    EXPECT_EQ(GatewayContext::set_connection(connection.get()), nullptr);
    for (int round = 0; round < 2; ++round) {  // the second sends nothing
        std::unique_ptr<Variable> value(GatewayContext::get_connection());
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->m_iType, Variable::CORE_OBJECT);
        EXPECT_EQ(value->get_pointer(), static_cast<CoreObject*>(connection.get()));
        EXPECT_EQ(connection->reference_count(), 3);
    }
    EXPECT_EQ(connection->information().serverJobNum, L"99");
    GatewayContext::cleanup();
    expectRestored();
    finish();
}

}  // namespace
