// The request and reply streams against the scripted fake server: request
// bytes and sequence numbers, reply statuses, the sequence and length rules,
// pieces, server requests in the middle of an exchange, the read-ahead
// hooks, a carried row, the gateway's first header and what the log shows.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "ErrorOf.h"
#include "FakeServer.h"
#include "StreamDoubles.h"

namespace {

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::FakeServer;
using zorvo_test::TestConnection;
using zorvo_test::TestCursor;
using zorvo_test::TempLog;
using zorvo_test::TestGateway;

const byte s_PQ[2] = {'P', 'Q'};
constexpr int s_OK = InStream::s_SYSIO_OK;

class StreamTest : public zorvo_test::StreamExchangeTest {
protected:
    // A native request of operation `code` with the body items given.
    void sendSysio(int code, int sequenceNumber, long argument = 5) {
        out->writer().writeHeaderSysio(code);
        out->writer().writeStatementID(0);
        out->writer().set(argument);
        out->send(sequenceNumber);
    }

    // The message of the error `call` raises, or "" when it raises none.
    template <typename F>
    static std::wstring messageOf(F&& call) {
        try {
            call();
        } catch (const CoreException& e) {
            return e.wwhat();
        }
        return L"";
    }

};

TEST_F(StreamTest, RequestsCarryLengthSequenceNumberAndBodyAndRepliesAreRead) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "sysio": 2, "seq": 1, "stmt": 0, "items": [["int", 5]]},
        {"op": "reply", "status": 51712, "items": [["str", "one"]]},
        {"op": "expect", "type": "PQ", "seq": 3, "stmt": 12, "items": [["str", "abc"], ["int", -2], ["null"]]},
        {"op": "reply", "status": 0, "stmt": 12, "items": [["wstr", "\u20ac"]]}
    ])"));
    sendSysio(2, 1);
    EXPECT_EQ(in->readMessageSysio(1, 0), 0);
    EXPECT_EQ(in->reader().getAsciiString(), "one");

    out->writer().writeMessageType(s_PQ);
    out->writer().writeStatementID(12);
    out->writer().set(std::string("abc"));
    out->writer().set(-2L);
    out->writer().setNull();
    out->send(3);
    EXPECT_EQ(out->writer().dataSize(), 0);  // empty for the next message
    size_t size = 0;
    EXPECT_EQ(in->readMessageSql(3, -1, InStream::s_SEND_DATA, 0, &size, nullptr), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(in->reader().readStatementID(), 12);
    EXPECT_EQ(in->reader().getWideString(), L"\u20ac");
    EXPECT_TRUE(server->passed());
}

// Native reply statuses: 0xCA00 is success, 0xCA00 + the allowed error gives
// it, anything else is a general error whose whole message is the server's.
TEST_F(StreamTest, NativeStatusRules) {
    struct Case {
        int status;
        int allowed;
        const char* text;  // the reply's item, "" for an empty body
        int result;        // or -1 for an error
        std::wstring message;
    };
    const Case cases[] = {
        {s_OK, 1009, "", 0, L""},
        {s_OK + 1009, 1009, "", 1009, L""},
        {s_OK + 5, 1009, "<UNDEFINED>^x", -1, L"<UNDEFINED>^x"},
        {s_OK + 1009, 0, "<UNDEFINED>^y", -1, L"<UNDEFINED>^y"},
        {0, 0, "", -1, L"Server reply status 0 without an error text"},
    };
    std::string script = "[";
    int seq = 1;
    for (const Case& c : cases) {
        script += std::string(seq > 1 ? "," : "") + R"({"op": "expect", "seq": )" + std::to_string(seq) +
                  R"(}, {"op": "reply", "status": )" + std::to_string(c.status) + R"(, "items": [)" +
                  (*c.text ? std::string(R"(["str", ")") + c.text + "\"]" : "") + "]}";
        seq += 2;
    }
    ASSERT_NO_FATAL_FAILURE(start(script + "]"));
    seq = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        sendSysio(1, seq);
        if (c.result >= 0) {
            EXPECT_EQ(in->readMessageSysio(seq, c.allowed), c.result);
        } else {
            try {
                in->readMessageSysio(seq, c.allowed);
                ADD_FAILURE() << "no error";
            } catch (const CoreException& e) {
                EXPECT_EQ(e.code(), ERROR_GENERAL);
                EXPECT_EQ(e.wwhat(), c.message);
            }
        }
        seq += 2;
    }
    EXPECT_FALSE(connection->isClosed());
    EXPECT_TRUE(server->passed());
}

// Which headers that are not the awaited reply count as requests of the
// server, by call type (worked on the reader's header bytes alone).
TEST(StreamRequestRule, ServerRequestsByHeader) {
    struct Case {
        int seq, length;
        uint32_t stmt;
        const char* type;  // two letters, or "" for type 0
        int callType;
        bool request;
    };
    const Case cases[] = {
        {9, 20, 0, "", InStream::s_TAVONATIVE, false},  // odd: a reply out of order
        {8, 120, 0, "YU", InStream::s_TAVONATIVE, true},
        {8, 9'999'999, 0, "YU", InStream::s_SEND_DATA, true},
        {8, 10'000'000, 0, "YU", InStream::s_TAVONATIVE, false},  // the length bound
        {0, 0, 0, "YQ", InStream::s_TAVONATIVE, true},
        {0, 0, 0, "Y4", InStream::s_SEND_DATA, true},
        {0, 0, 0, "PQ", InStream::s_TAVONATIVE, false},
        {0, 0, 0, "PQ", InStream::s_GATEWAY, true},  // 0 is even on a gateway read
        {0, 0, 5, "YQ", InStream::s_TAVONATIVE, false},
        {0, 0, 0x80000000u, "YQ", InStream::s_TAVONATIVE, false},
        {0, 1, 0, "YQ", InStream::s_SEND_DATA, false},
        {-2, 0, 0, "YQ", InStream::s_TAVONATIVE, false},
        {3, 0, 0, "", InStream::s_GATEWAY, true},  // odd, empty, type 0
        {3, 0, 0, "", InStream::s_TAVONATIVE, false},
        {3, 0, 0, "YQ", InStream::s_GATEWAY, false},
        {3, 1, 0, "", InStream::s_GATEWAY, false},
    };
    zorvo_test::OfflineConnection offline;
    InStream stream(&offline);
    for (const Case& c : cases) {
        MessageHeader header(stream.reader().getMessageBuffer());
        header.setLength(c.length);
        header.setCount(c.seq);
        header.setStatementID(static_cast<int>(c.stmt));
        const byte zero[2] = {0, 0};
        header.setMessageType(*c.type ? reinterpret_cast<const byte*>(c.type) : zero);
        EXPECT_EQ(stream.isHeaderInitializedFromTavo(c.callType), c.request)
            << c.seq << " " << c.length << " " << c.stmt << " '" << c.type << "' call type " << c.callType;
    }
    EXPECT_EQ(errorOf([&] { stream.readMessageSysio(1, 0); }), ERROR_SERVER_DISCONNECT);
}

TEST_F(StreamTest, ReplyOutOfOrderClosesTheConnectionAndNamesBothNumbers) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 7},
        {"op": "send", "seq": 9, "status": 51712, "fill": 20},
        {"op": "expect_eof"}
    ])"));
    const TempLog log(*connection);
    sendSysio(3, 7);
    try {
        in->readMessageSysio(7, 0);
        FAIL() << "no error";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_MESSAGE_SEQ);
        EXPECT_EQ(e.wwhat(), std::wstring(errorText(ERROR_MESSAGE_SEQ)) +
                                 L"; Details: Invalid Message Sequence Number: expected: 7 got: 9");
    }
    EXPECT_EQ(connection->closes, 1);
    EXPECT_TRUE(connection->isClosed());
    EXPECT_EQ(errorOf([&] { in->readMessageSysio(7, 0); }), ERROR_SERVER_DISCONNECT);
    EXPECT_TRUE(server->passed());
    const std::string text = log.text();
    EXPECT_NE(text.find("ERROR: Invalid Message Sequence Number: expected: 7 got: 9\n"
                        "Fatal Error! connection closed."),
              std::string::npos)
        << text;
}

// Lengths that cannot be a body close the connection: an even number with a
// body beyond the request bound is no request (1040); a negative length or
// one beyond the largest body is 1041.
TEST_F(StreamTest, LengthsBeyondTheBoundsCloseTheConnection) {
    struct Case {
        const char* send;  // the header the server sends, as script fields
        ErrorCode code;
        const wchar_t* details;
    };
    const Case cases[] = {
        {R"("seq": 8, "type": "YU", "length": 10000000)", ERROR_MESSAGE_SEQ,
         L"Invalid Message Sequence Number: expected: 7 got: 8"},
        {R"("seq": 7, "status": 51712, "length": -5)", ERROR_MESSAGE_TOO_LARGE, L"Invalid message length: -5"},
        {R"("seq": 7, "status": 51712, "length": 2147483647)", ERROR_MESSAGE_TOO_LARGE,
         L"Message body of 2147483647 bytes exceeds the limit of 2147483633 bytes"},
        {R"("seq": 7, "status": 51712, "pieces": [8, 2147483640], "hex": "")", ERROR_MESSAGE_TOO_LARGE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.send);
        std::string send = c.send;
        if (send.find("pieces") != std::string::npos)  // two headers: 8 bytes, then a huge second piece
            send = R"("seq": 7, "status": 51712, "more": true, "fill": 8}, {"op": "send", "seq": 7, "status": 51712, "length": 2147483640)";
        ASSERT_NO_FATAL_FAILURE(start(R"([{"op": "expect", "seq": 7}, {"op": "send", )" + send +
                                      R"(}, {"op": "expect_eof"}])"));
        const TempLog log(*connection);
        sendSysio(1, 7);
        const std::wstring message = messageOf([&] { in->readMessageSysio(7, 0); });
        if (c.details != nullptr) {
            EXPECT_EQ(message, std::wstring(errorText(c.code)) + L"; Details: " + c.details);
            const std::wstring line = L"ERROR: " + std::wstring(c.details) + L"\nFatal Error! connection closed.";
            EXPECT_NE(log.text().find(std::string(line.begin(), line.end())), std::string::npos) << log.text();
        }
        EXPECT_EQ(errorOf([&] { in->readMessageSysio(7, 0); }), ERROR_SERVER_DISCONNECT);
        EXPECT_EQ(connection->closes, 1);
        EXPECT_TRUE(server->passed());
    }
}

// A continuation piece must belong to the message it continues.
TEST_F(StreamTest, PieceOfAnotherMessageClosesTheConnection) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 7},
        {"op": "send", "seq": 7, "status": 51712, "fill": 10, "more": true},
        {"op": "send", "seq": 8, "type": "YU", "fill": 10},
        {"op": "expect_eof"}
    ])"));
    sendSysio(1, 7);
    EXPECT_EQ(messageOf([&] { in->readMessageSysio(7, 0); }),
              std::wstring(errorText(ERROR_MESSAGE_SEQ)) + L"; Details: Invalid Message Sequence Number: expected: 7 got: 8");
    EXPECT_TRUE(connection->isClosed());
    EXPECT_TRUE(server->passed());
}

// A length from the wire allocates only as the bytes arrive: a header that
// claims nearly 2 GB and is followed by 100 bytes leaves a small buffer.
TEST_F(StreamTest, ClaimedLengthIsNotAllocatedBeforeItsBytesArrive) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1},
        {"op": "reply", "status": 51712, "length": 2147483000, "fill": 100},
        {"op": "close"}
    ])"));
    sendSysio(1, 1);
    EXPECT_EQ(errorOf([&] { in->readMessageSysio(1, 0); }), ERROR_FAILED_TO_RECEIVE);
    EXPECT_LE(in->reader().getDataBufferSize(), size_t{2} << 20);
    EXPECT_TRUE(server->passed());
}

// A reply in three pieces (bit 31 on the first two) is one body; each piece
// is one record in the log.
TEST_F(StreamTest, PiecesAreJoinedIntoOneBody) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1},
        {"op": "reply", "status": 0, "fill": 2010, "pieces": [1000, 1000, 10]},
        {"op": "expect", "seq": 3},
        {"op": "reply", "status": 0, "fill": 3, "pieces": [0, 3]}
    ])"));
    const TempLog log(*connection);
    out->writer().writeMessageType(s_PQ);
    out->send(1);
    size_t size = 0;
    EXPECT_EQ(in->readMessageSql(1, -1, InStream::s_SEND_DATA, 0, &size, nullptr), 0);
    ASSERT_EQ(size, 2010u);
    const byte* body = in->reader().getDataBuffer();
    for (size_t i = 0; i < size; ++i)
        ASSERT_EQ(body[i], static_cast<byte>(i * 7 + 1)) << i;  // the fill pattern, in order
    EXPECT_EQ(in->reader().getListEnd(), 2010u);
    EXPECT_EQ(in->reader().getOffset(), 0);
    EXPECT_EQ(log.count("Received: "), 3u);
    EXPECT_EQ(log.count("Sent: "), 1u);
    EXPECT_EQ(log.count("] [JobNumber = 4711] [DeviceID = 0x"), 4u);
    EXPECT_NE(log.text().find("  03E0:  "), std::string::npos);  // the first piece's last line

    out->writer().writeMessageType(s_PQ);
    out->send(3);
    EXPECT_EQ(in->readMessageSql(3, -1, InStream::s_SEND_DATA, 0, &size, nullptr), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(server->passed());
}

// The server's own requests (even numbers, or the all-zero ping) are served
// by the thread's gateway before the awaited reply is read.
TEST_F(StreamTest, ServerRequestIsServedBeforeTheAwaitedReply) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 7},
        {"op": "send", "seq": 8, "type": "YU", "fill": 20},
        {"op": "expect", "seq": 8, "type": "YQ", "items": [["str", "pong"]]},
        {"op": "send", "seq": 0, "type": "YQ"},
        {"op": "expect", "seq": 0, "type": "YQ", "items": [["str", "pong"]]},
        {"op": "reply", "seq": 7, "status": 51712, "items": [["int", 42]]}
    ])"));
    TestGateway gateway(connection.get());
    connection->gateway = &gateway;
    sendSysio(4, 7);
    EXPECT_EQ(in->readMessageSysio(7, 0), 0);
    EXPECT_EQ(in->reader().getInt(), 42);
    EXPECT_EQ(gateway.served, (std::vector<int>{'Y' | 'U' << 8, 'Y' | 'Q' << 8}));
    EXPECT_EQ(gateway.bodies, (std::vector<int>{20, 0}));
    EXPECT_TRUE(server->passed());
}

TEST_F(StreamTest, DisconnectRequestFailsTheExchange) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 7},
        {"op": "send", "seq": 0, "type": "Y4"},
        {"op": "expect", "seq": 0, "type": "Y4", "length": 0}
    ])"));
    TestGateway gateway(connection.get());
    connection->gateway = &gateway;
    sendSysio(4, 7);
    EXPECT_EQ(errorOf([&] { in->readMessageSysio(7, 0); }), ERROR_CONNECTION_CLOSED);
    EXPECT_TRUE(server->passed());
}

// A request that no gateway can serve, or one in the middle of a stream
// value, cannot be answered: the connection is closed so that its body is
// never taken for the reply.
TEST_F(StreamTest, UnservableServerRequestsCloseTheConnection) {
    struct Case {
        int callType;
        const wchar_t* details;
    };
    const Case cases[] = {
        {InStream::s_BYTE_STREAM, L"Cannot handle reentrancy in the middle of a stream"},
        {InStream::s_SEND_DATA, nullptr},  // no gateway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callType);
        ASSERT_NO_FATAL_FAILURE(start(R"([{"op": "expect", "seq": 5},
            {"op": "send", "seq": 6, "type": "YU", "fill": 4}, {"op": "expect_eof"}])"));
        out->writer().writeMessageType(s_PQ);
        out->send(5);
        size_t size = 0;
        try {
            in->readMessageSql(5, -1, c.callType, 0, &size, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_MESSAGE_SEQ);
            if (c.details != nullptr) {
                EXPECT_EQ(e.wwhat(), std::wstring(errorText(ERROR_MESSAGE_SEQ)) + L"; Details: " + c.details);
            }
        }
        EXPECT_TRUE(connection->isClosed());
        EXPECT_TRUE(server->passed());
    }
}

// Failures of the device pass on as they are: a peer that closes, a body cut
// short, a server that stays silent past the time-out.
TEST_F(StreamTest, DeviceFailuresPassOn) {
    struct Case {
        const char* step;
        const wchar_t* text;  // in the message
    };
    const Case cases[] = {
        {R"({"op": "close"})", L""},
        {R"({"op": "reply", "status": 51712, "fill": 50, "truncate": 20})", L""},
        {R"({"op": "reply", "status": 51712, "fill": 50, "close_after": 9})", L""},
        {R"({"op": "silence", "ms": 1500})", L"timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ASSERT_NO_FATAL_FAILURE(start(std::string(R"([{"op": "expect", "seq": 1}, )") + c.step + "]", 1));
        sendSysio(1, 1);
        const auto started = std::chrono::steady_clock::now();
        const std::wstring message = messageOf([&] { in->readMessageSysio(1, 0); });
        EXPECT_EQ(message.rfind(errorText(ERROR_FAILED_TO_RECEIVE), 0), 0u) << std::string(message.begin(), message.end());
        EXPECT_NE(message.find(c.text), std::wstring::npos);
        EXPECT_LT(tavotest::secondsSince(started), 2.0);
        EXPECT_TRUE(server->passed());
    }
}

// A send that fails leaves the writer empty for the next message, as a
// send that succeeds does.
TEST_F(StreamTest, FailedSendLeavesTheWriterEmpty) {
    ASSERT_NO_FATAL_FAILURE(start(R"([{"op": "expect", "seq": 1}])"));
    sendSysio(1, 1);
    connection->device.close();
    out->writer().writeMessageType(s_PQ);
    out->writer().set(std::string("lost"));
    EXPECT_EQ(errorOf([&] { out->send(3); }), ERROR_FAILED_TO_SEND);
    EXPECT_EQ(out->writer().dataSize(), 0);
    EXPECT_TRUE(server->passed());
}

// On a gateway exchange a request is awaited with -1 and a reply with its
// number; the other kind is 1039. An odd, empty header of type 0 is a
// request there.
TEST_F(StreamTest, GatewayReadsTellRequestsFromReplies) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "send", "seq": 2, "type": "YV", "items": [["int", 1]]},
        {"op": "send", "seq": 3, "type": 0},
        {"op": "send", "seq": 4, "type": "YV"},
        {"op": "expect", "seq": 5, "type": "HS"},
        {"op": "reply", "type": 0, "hex": "45000300"},
        {"op": "expect", "seq": 7, "type": "CN"},
        {"op": "send", "seq": 6, "type": "YA"}
    ])"));
    EXPECT_EQ(in->readMessageGateway(-1), 'Y' | 'V' << 8);
    EXPECT_EQ(in->reader().getInt(), 1);
    EXPECT_EQ(in->readMessageGateway(-1), 0);
    EXPECT_EQ(in->readMessageGateway(-1), 'Y' | 'V' << 8);
    const byte hs[2] = {'H', 'S'}, cn[2] = {'C', 'N'};
    out->writer().writeMessageType(hs);
    out->send(5);
    EXPECT_EQ(in->readMessageGateway(5), 0);
    EXPECT_EQ(in->reader().readDataLength(), 4);
    out->writer().writeMessageType(cn);
    out->send(7);
    EXPECT_EQ(errorOf([&] { in->readMessageGateway(7); }), ERROR_MESSAGE_INVALID);
    EXPECT_TRUE(server->passed());
}

}  // namespace
