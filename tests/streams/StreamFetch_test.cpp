// The streams' read-ahead hooks for cursors: the next fetch request leaves
// as soon as a row block's header shows status 0, an outstanding block is
// read in before another exchange, and a row cut off by a block's end is
// carried into the next block.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>

#include "FakeServer.h"
#include "StreamDoubles.h"

namespace {

using namespace zorvo;
using zorvo_test::FakeServer;
using zorvo_test::OfflineConnection;
using zorvo_test::TestConnection;
using zorvo_test::TestCursor;

const byte s_SQ[2] = {'S', 'Q'};

class FetchTest : public zorvo_test::StreamExchangeTest {
protected:
    void start(const std::string& script) {
        StreamExchangeTest::start(script);
        if (connection)
            cursor = std::make_unique<TestCursor>(connection.get());
    }
    void sendQuery(int sequenceNumber) {
        out->writer().writeMessageType(s_SQ);
        out->send(sequenceNumber);
    }

    std::unique_ptr<TestCursor> cursor;
};

// The server sends the block's header alone and waits for the next fetch
// request before it sends the body: a stream that read the body first
// would wait for ever.
TEST_F(FetchTest, NextFetchLeavesBeforeTheBlockBodyIsRead) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1, "type": "SQ"},
        {"op": "raw", "hex": "060000000100000000000000 0000"},
        {"op": "expect", "seq": 3, "type": "FD", "length": 0},
        {"op": "raw", "hex": "030401 030402"},
        {"op": "reply", "seq": 3, "status": 100, "items": [["int", 3]]}
    ])"));
    connection->sequence = 1;  // the query below used 1
    sendQuery(1);
    size_t size = 0;
    EXPECT_EQ(in->readMessageSql(1, -1, InStream::s_FETCH_DATA, 0, &size, cursor.get()), 0);
    EXPECT_EQ(cursor->fetchRequests, std::vector<int>{3});
    EXPECT_EQ(connection->activeFetchStatement, cursor.get());
    EXPECT_TRUE(connection->hasOutstandingFetchStatement);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(in->reader().getInt(), 1);
    EXPECT_EQ(in->reader().getInt(), 2);

    // The last block (status 100) asks for nothing more.
    EXPECT_EQ(in->readMessageSql(3, -1, InStream::s_FETCH_DATA, 0, &size, cursor.get()), 100);
    EXPECT_EQ(cursor->outstandingReads, 0);
    EXPECT_EQ(cursor->fetchRequests.size(), 1u);
    EXPECT_EQ(connection->activeFetchStatement, nullptr);
    EXPECT_FALSE(connection->hasOutstandingFetchStatement);
    EXPECT_EQ(in->reader().getInt(), 3);
    EXPECT_TRUE(server->passed());
}

// A row block in pieces asks for the next block once, at its first header.
TEST_F(FetchTest, BlockInPiecesRequestsTheNextBlockOnce) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1, "type": "SQ"},
        {"op": "reply", "status": 0, "fill": 30, "pieces": [10, 10, 10]},
        {"op": "expect", "seq": 3, "type": "FD"},
        {"op": "expect_eof", "timeout": 2}
    ])"));
    connection->sequence = 1;
    sendQuery(1);
    size_t size = 0;
    EXPECT_EQ(in->readMessageSql(1, -1, InStream::s_FETCH_DATA, 0, &size, cursor.get()), 0);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(cursor->fetchRequests, std::vector<int>{3});
    connection->device.close();
    EXPECT_TRUE(server->passed());
}

// Before a request goes out, a cursor whose block is on the wire reads it,
// when it still has a read outstanding and more to come, with or without a
// current row.
TEST(FetchDrain, RequestsFirstDrainAnOutstandingBlock) {
    struct Case {
        bool outstanding;
        int reads;
        bool currentRow;
        bool fetchDone;
        bool drained;
    };
    const Case cases[] = {
        {true, 1, true, false, true},  {false, 1, true, false, false}, {true, 0, true, false, false},
        {true, 1, false, false, true}, {true, 1, true, true, false},
    };
    OfflineConnection connection;
    for (const Case& c : cases) {
        TestCursor cursor(&connection);
        connection.hasOutstandingFetchStatement = c.outstanding;
        connection.activeFetchStatement = &cursor;
        cursor.outstandingReads = c.reads;
        cursor.currentRow = c.currentRow;
        cursor.fetchDone = c.fetchDone;
        connection.checkOutstandingFetches();
        EXPECT_EQ(cursor.oobReads, c.drained ? 1 : 0)
            << c.outstanding << c.reads << c.currentRow << c.fetchDone;
    }
    connection.activeFetchStatement = nullptr;
    connection.checkOutstandingFetches();  // no cursor: nothing to do
}

// The request stream drains before it sends; an SQL read drains another
// cursor's block, and the reading cursor's own only for a plain reply.
TEST_F(FetchTest, SendsAndSqlReadsDrainTheActiveCursor) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1}, {"op": "reply", "status": 0},
        {"op": "expect", "seq": 3}, {"op": "reply", "status": 5},
        {"op": "expect", "seq": 5}, {"op": "reply", "status": 100},
        {"op": "expect", "seq": 7}, {"op": "reply", "status": 0}
    ])"));
    TestCursor other(connection.get());
    connection->hasOutstandingFetchStatement = true;
    connection->activeFetchStatement = &other;
    other.outstandingReads = 1;
    sendQuery(1);
    EXPECT_EQ(other.oobReads, 1);  // by the send
    EXPECT_EQ(in->readMessageSql(1, -1, InStream::s_SEND_DATA, 0, nullptr, nullptr), 0);

    struct Case {
        TestCursor* active;
        int callType;
        bool drained;
    };
    const Case cases[] = {
        {&other, InStream::s_FETCH_DATA, true},        // another cursor's block
        {cursor.get(), InStream::s_FETCH_DATA, false},  // its own next block is what it reads
        {cursor.get(), InStream::s_SEND_DATA, true},
    };
    int seq = 3;
    for (const Case& c : cases) {
        sendQuery(seq);
        connection->activeFetchStatement = c.active;
        c.active->outstandingReads = 1;
        const int before = c.active->oobReads;
        in->readMessageSql(seq, -1, c.callType, 0, nullptr, cursor.get());
        EXPECT_EQ(c.active->oobReads - before, c.drained ? 1 : 0) << seq;
        seq += 2;
    }
    // Any status but 0 on a fetch read, and any plain reply, clear it.
    EXPECT_EQ(connection->activeFetchStatement, nullptr);
    EXPECT_TRUE(server->passed());
}

// A row that the previous block cut off: its first bytes (from the reader's
// next item to the end of the previous body) come first in the new body.
TEST_F(FetchTest, RowCutByTheBlockEndIsCarriedIntoTheNextBlock) {
    ASSERT_NO_FATAL_FAILURE(start(R"([
        {"op": "expect", "seq": 1},
        {"op": "reply", "status": 100, "items": [["int", 1], ["int", 2], ["str", "ab"]]},
        {"op": "expect", "seq": 3},
        {"op": "reply", "status": 100, "items": [["int", 3]]},
        {"op": "expect", "seq": 5},
        {"op": "reply", "status": 100, "items": [["int", 4]]}
    ])"));
    sendQuery(1);
    in->readMessageSql(1, -1, InStream::s_FETCH_DATA, 0, nullptr, cursor.get());
    EXPECT_EQ(in->reader().getInt(), 1);  // the complete row; 2 and "ab" begin the cut one
    cursor->partial = true;
    sendQuery(3);
    size_t size = 0;
    in->readMessageSql(3, -1, InStream::s_FETCH_DATA, 0, &size, cursor.get());
    EXPECT_EQ(size, 3u + 4u + 3u);
    EXPECT_EQ(in->reader().getInt(), 2);
    EXPECT_EQ(in->reader().getAsciiString(), "ab");
    EXPECT_EQ(in->reader().getInt(), 3);
    EXPECT_TRUE(in->reader().isEnd());

    // Nothing is carried once the row is whole.
    cursor->partial = false;
    sendQuery(5);
    in->readMessageSql(5, -1, InStream::s_FETCH_DATA, 0, &size, cursor.get());
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(in->reader().getInt(), 4);
    EXPECT_TRUE(server->passed());
}

}  // namespace
