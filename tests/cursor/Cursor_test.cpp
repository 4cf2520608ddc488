// The cursor against the scripted fake server on loopback: request headers
// and bodies built by the request helpers, an error status turned into an
// SQLException with the server's text from "OE", prepare replies read with
// the connection's requested features and protocol version, the
// description after a statement without result columns, and closing a
// cursor whose row block is still on the wire.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "BufferWriter.h"
#include "CursorTestSupport.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "SQLException.h"

using namespace zorvo;
using zorvo_test::CursorSession;
using zorvo_test::describe;
using zorvo_test::errorOf;
using zorvo_test::replyHex;

namespace {

// Each test writes the server's side as a JSON script, which start() appends to the login steps,
// and then calls the cursor's request helpers itself in the order the script expects. After the
// login's 1 and 3 the next requests carry the sequence numbers 5 and 7, so an extra or a missing
// request breaks the script. The last check, passed(), tells whether the whole script was
// followed. The steps below end most scripts; the text has no comma at either end, so the step
// before it must bring its own.
const char* kDisconnect = R"({"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})";

// Splits a statement into the steps a test takes by hand, so that it can look at the status, the
// reply reader and the description in between. The tests work on the cursor's own fields, and a
// field that a helper reads must be set before that helper is called.
class CursorTest : public CursorSession {
protected:
    // The pre-parser's parameter-information bytes for one caller marker,
    // which the statement head sends without item framing.
    void parameterInfoBytes(const std::string& hex) {
        // The cursor gets its own copy, as `bytes` ends with this call. It has to be in place
        // before prepare() writes the statement head, and the size field must agree with the
        // buffer.
        const std::vector<unsigned char> bytes = zorvo_test::fromHex(hex);
        cursor->additionalParameterInfo_buffer = std::make_unique<byte[]>(bytes.size());
        std::memcpy(cursor->additionalParameterInfo_buffer.get(), bytes.data(), bytes.size());
        cursor->additionalParameterInfo_bufferSize = static_cast<int32_t>(bytes.size());
    }
    // "PP" with the statement head; the reply's status.
    int prepare(const std::wstring& sql) {
        cursor->sqlText = sql;
        // The id goes up with each new statement: the first one of a test is sent as 1, the second
        // as 2.
        cursor->takeNewStatementID();
        // Held from the start of the request until its reply is in, so that no other user of the
        // connection can put a request in between.
        std::lock_guard<std::recursive_mutex> guard(cursor->exchangeLock());
        cursor->startRequest(SQL_PREPARE);
        cursor->writeStatementHead();
        // The status comes back unjudged: 400 raises nothing here, only once it is given to
        // requireSuccess().
        return cursor->exchange();
    }
    std::string description() {
        // The returned Variable belongs to the caller. A null pointer gives "null" and a none
        // value "none", so a test can tell the two apart.
        std::unique_ptr<Variable> d(cursor->description());
        return describe(d.get());
    }
};

// Two exchanges are needed for one error: PP answers with status 400, and requireSuccess(400) then
// sends OE with that code to get the text for the exception.
TEST_F(CursorTest, AnErrorStatusRaisesTheServersTextForItsCode) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(R"(
        {"op": "expect", "type": "PP", "seq": 5, "stmt": 1,
         "items": [["int", 1], ["text", "SELECT * FROM T WHERE A = ?"], ["int", 1], ["str", "?"], ["int", 0]]},
        {"op": "reply", "status": 400},
        {"op": "expect", "type": "OE", "seq": 7, "stmt": 1, "items": [["int", 400]]},
        {"op": "reply", "items": [["wstr", "Table 'T' not found"]]},)") + kDisconnect));
    // With these bytes in place the head carries the three items the script expects after the
    // text: the int 1, the str "?" and the int 0.
    parameterInfoBytes("030401" "03013F" "0204");

    const int status = prepare(L"SELECT * FROM T WHERE A = ?");
    EXPECT_EQ(status, 400);
    EXPECT_EQ(cursor->sqlcode, 400);
    // "OE" writes no statement id: the header keeps the one of the request
    // before it, whatever the cursor holds now.
    cursor->statementID = 9;
    try {
        cursor->requireSuccess(status);
        ADD_FAILURE() << "no SQLException";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.getSqlCode(), 400);
        EXPECT_EQ(e.code(), ERROR_SQL);
        EXPECT_EQ(e.wwhat(), L"<SQL ERROR>; Details: Table 'T' not found");
    }
    // OE has had its own reply by now, but the code of the failed statement must stay.
    EXPECT_EQ(cursor->sqlcode, 400);
    // 0 and 100 are no errors: nothing is asked of the server.
    cursor->requireSuccess(SQL_STATUS_OK);
    // The script goes from OE straight to DC, so a request sent for either status would make
    // passed() fail.
    cursor->requireSuccess(SQL_STATUS_NO_DATA);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// A prepare reply read as its sender does: the feature block only when the
// connection requested a fast feature; the batch error format only above
// protocol version 65.
struct PrepareCase {
    const char* name;
    int protocol;
    const wchar_t* features;
    const char* reply;
    // Placeholders to put in the collection before the reply's parameter information is read into
    // it: one for prepare_fast_select, two for prepare_plain.
    size_t parameters;
    std::string description;
    bool cached, batchInsertErrorFormat;
};

class CursorPrepare : public CursorTest, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(CursorPrepare, ReplyDescriptionsAndFlags) {
    const PrepareCase& c = GetParam();
    // PP is matched without its items here. The server grants 33 in all three cases, so the last
    // one differs in what the connection requested, not in what it was granted.
    ASSERT_NO_FATAL_FAILURE(start(std::string(R"(
        {"op": "expect", "type": "PP", "seq": 5, "stmt": 1},
        {"op": "reply", "hex": ")") + replyHex(c.reply) + R"("},)" + kDisconnect,
                                  c.protocol, c.features, 33));
    cursor->parameters = std::make_unique<ParameterCollection>();
    for (size_t i = 0; i < c.parameters; ++i) cursor->parameters->add(new Parameter(Parameter::INPUT, L'?'));
    cursor->requireSuccess(prepare(L"SELECT * FROM T WHERE A = ?"));
    BufferReader& r = cursor->reply();
    // The blocks have no choice of order: features if present, then columns, then parameters.
    // Skipping a feature block that is there, or reading one that is not, would shift all that
    // follows, which isEnd() below would show.
    if (connection->isFastOption()) cursor->checkStatementFeature(&r);
    cursor->columnInfo(&r);
    cursor->parameterInfo(&r);
    EXPECT_TRUE(r.isEnd());
    EXPECT_EQ(description(), c.description);
    EXPECT_EQ(cursor->addToServerCache, c.cached);
    // Protocol 65 is the last one without the format: the same reply body gives true at 69 and
    // false at 65.
    EXPECT_EQ(cursor->batchInsertErrorFormat, c.batchInsertErrorFormat);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// The name field becomes the end of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cursor, CursorPrepare,
    ::testing::Values(
        PrepareCase{"FastSelectProtocol69", 69, L"+1", "prepare_fast_select", 1, "ID|4|-|-|10|0|0\nRID|-12|-|-|64|0|1\n", true, true},
        PrepareCase{"FastSelectProtocol65", 65, L"+1", "prepare_fast_select", 1, "ID|4|-|-|10|0|0\nRID|-12|-|-|64|0|1\n", true, false},
        PrepareCase{"NoFastFeatureRequested", 69, L"", "prepare_plain", 2, "NAME|12|-|-|255|0|1\n", false, false}),
    [](const ::testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.name); });

TEST_F(CursorTest, AnUpdateAfterAQueryHasNoDescription) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(R"(
        {"op": "expect", "type": "PP", "seq": 5, "stmt": 1},
        {"op": "reply", "hex": ")") + replyHex("prepare_plain") + R"("},
        {"op": "expect", "type": "DU", "seq": 7, "stmt": 2,
         "items": [["int", 1], ["text", "UPDATE T SET A = 1"], ["null"], ["int", 0]]},
        {"op": "reply", "items": [["int", 0], ["int", 0], ["int", 3]]},)" + kDisconnect));
    cursor->parameters = std::make_unique<ParameterCollection>();
    cursor->parameters->add(new Parameter(Parameter::INPUT, L'?'));
    cursor->parameters->add(new Parameter(Parameter::INPUT, L'?'));
    ASSERT_EQ(prepare(L"SELECT NAME FROM P WHERE A = ? AND B = ?"), 0);
    // Reads the columns first and leaves the reader at the parameter information, which fills the
    // two placeholders added above.
    cursor->columnInfo(&cursor->reply());
    cursor->parameterInfo(&cursor->reply());
    EXPECT_EQ(description(), "NAME|12|-|-|255|0|1\n");

    // Ends the query on the same cursor. The column NAME it left behind must not show in the
    // description of the next statement.
    cursor->cleanUp();
    cursor->sqlText = L"UPDATE T SET A = 1";
    cursor->takeNewStatementID();
    {
        std::lock_guard<std::recursive_mutex> guard(cursor->exchangeLock());
        BufferWriter& w = cursor->startRequest(SQL_DIRECT_UPDATE);
        // The head supplies the first two of the four expected items, the int 1 and the text; the
        // null and the 0 written after it are the other two.
        cursor->writeStatementHead();
        w.setNull();
        w.set(0);
        cursor->requireSuccess(cursor->exchange());
    }
    cursor->parameterInfo(&cursor->reply());
    // The reply is 0, 0, 3. The two zeros have been read by now, so the next int is the 3.
    EXPECT_EQ(cursor->reply().getInt(), 3);
    EXPECT_EQ(description(), "none");
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

TEST_F(CursorTest, CloseReadsTheBlockStillOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(start(std::string(R"(
        {"op": "expect", "type": "FD", "seq": 5, "stmt": 1, "length": 0},
        {"op": "reply", "status": 100, "stmt": 1, "fill": 40},
        {"op": "expect", "type": "TC", "seq": 7},
        {"op": "reply", "status": 0},)") + kDisconnect));
    cursor->takeNewStatementID();
    {
        std::lock_guard<std::recursive_mutex> guard(cursor->exchangeLock());
        // Sends a fetch without reading its reply, then records by hand that one read is
        // outstanding and which cursor it belongs to. close() depends on these fields to find the
        // block.
        cursor->startRequest(SQL_FETCH_DATA);
        cursor->fdSeqNum = cursor->sendRequest();
        cursor->outstandingReads = 1;
        connection->activeFetchStatement = cursor.get();
    }
    ASSERT_NO_THROW(cursor->close());
    EXPECT_EQ(cursor->outstandingReads, 0);
    EXPECT_EQ(connection->activeFetchStatement, nullptr);
    // Only the fixture's reference is left, although the cursor object still exists.
    EXPECT_EQ(connection->reference_count(), 1);

    // The connection is in step again; the closed cursor sends nothing.
    EXPECT_NO_THROW(connection->commit());
    // A closed cursor is refused before anything is sent: the script has no step between the
    // commit's TC and DC.
    EXPECT_EQ(errorOf([&] { cursor->exchange(); }), ERROR_CURSOR_CLOSED);
    EXPECT_EQ(errorOf([&] { cursor->getErrorInfo(30); }), ERROR_CURSOR_CLOSED);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// The server takes the fetch and hangs up without a reply, so the outstanding read must fail. The
// script ends there, which is why no disconnect follows.
TEST_F(CursorTest, CloseCompletesWhenTheBlockCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "FD", "seq": 5},
        {"op": "close"})"));
    {
        std::lock_guard<std::recursive_mutex> guard(cursor->exchangeLock());
        cursor->startRequest(SQL_FETCH_DATA);
        cursor->fdSeqNum = cursor->sendRequest();
        cursor->outstandingReads = 1;
    }
    // The failure is reported, but only after the cursor has been closed and its hold on the
    // connection given up, as the next checks show.
    EXPECT_NE(errorOf([&] { cursor->close(); }), ERROR_NO_ERROR);
    std::unique_ptr<Variable> closed(cursor->isClosed());
    EXPECT_EQ(closed->get_int64(), 1);
    EXPECT_EQ(connection->reference_count(), 1);
    // A second close finds nothing outstanding and does not raise the error again.
    EXPECT_NO_THROW(cursor->close());
    EXPECT_TRUE(server->passed()) << server->verdict();
}

}  // namespace
