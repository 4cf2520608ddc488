// Fetching against the scripted fake server: the read-ahead of row blocks
// (one fetch request after every block with status 0, none after 100 or an
// error, and the request leaving before the block's body has arrived), rows
// cut by the end of a block, two cursors sharing the connection with their
// blocks parked in between, stale parked blocks, scrolling, stream values
// and the ways a cursor closes.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreException.h"
#include "CursorTestSupport.h"
#include "ErrorOf.h"
#include "SQLException.h"

using namespace zorvo;
using zorvo_test::CursorSession;
using zorvo_test::CursorPtr;
using zorvo_test::errorOf;
using zorvo_test::messageOf;

namespace {

const char* kDisconnect = R"({"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})";

std::string ascii(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// A "PP" reply for columns of the SQL `types` and no parameters.
std::string prepareReply(const std::vector<int>& types) {
    std::string s = R"({"op": "reply", "items": [["int", )" + std::to_string(types.size()) + "]";
    for (size_t i = 0; i < types.size(); ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        s += R"(, ["text", ")" + name + R"("], ["int", )" + std::to_string(types[i]) +
             R"(], ["int", 10], ["int", 0], ["int", 1], ["text", ")" + name +
             R"("], ["text", "T"], ["text", "SQLUser"], ["text", ""], ["text", ""])";
    }
    return s + R"(, ["int", 0], ["int", 0]]},)";
}

// A "PP" reply for `columns` INTEGER columns and no parameters.
std::string prepareReply(int columns) { return prepareReply(std::vector<int>(static_cast<size_t>(columns), 4)); }

// Integer items of a row block.
std::string intItems(const std::vector<int>& values) {
    std::string s;
    for (int v : values) s += (s.empty() ? "" : ", ") + std::string(R"(["int", )") + std::to_string(v) + "]";
    return "[" + s + "]";
}

// A reply with `status` holding `values`.
std::string block(int status, const std::vector<int>& values, int seq = -1) {
    return R"({"op": "reply", "status": )" + std::to_string(status) +
           (seq < 0 ? std::string() : R"(, "seq": )" + std::to_string(seq)) + R"(, "items": )" + intItems(values) +
           "},";
}

std::string expect(const char* type, int seq, int stmt = -1) {
    return R"({"op": "expect", "type": ")" + std::string(type) + R"(", "seq": )" + std::to_string(seq) +
           (stmt < 0 ? std::string() : R"(, "stmt": )" + std::to_string(stmt)) + "},";
}

// The opening of a query of `columns` columns on a fresh cursor: "PP"
// (seq, stmt) then "PQ" (seq + 2), whose reply the caller writes.
std::string query(int seq, int stmt, int columns = 1) {
    return expect("PP", seq, stmt) + prepareReply(columns) + expect("PQ", seq + 2, stmt);
}

// [sql, []]
std::unique_ptr<Variable> call(const wchar_t* sql) {
    Variable* a = Variable::new_array(2);
    a->set_array_item(0, Variable::new_string(sql));
    a->set_array_item(1, Variable::new_array(0));
    return std::unique_ptr<Variable>(a);
}

// A row's values as text: "1,10".
std::string rowText(ResultSetRow::DataRow* row) {
    if (row == nullptr) return "null";
    std::unique_ptr<Variable> values(row->getValues());
    row->decrement_reference_count();
    std::string out;
    for (size_t i = 0; i < values->get_length(); ++i) {
        const Variable* v = values->get_array_item(i);
        if (i) out += ',';
        out += v->is_none() ? "-" : std::to_string(v->get_int64());
    }
    return out;
}

// An ARRAY of row ARRAYs as text: "1,10|2,20"; none as "none".
std::string rowsText(const Variable* rows) {
    if (rows == nullptr) return "null";
    if (rows->is_none()) return "none";
    std::string out;
    for (size_t r = 0; r < rows->get_length(); ++r) {
        const Variable* row = rows->get_array_item(r);
        if (r) out += '|';
        for (size_t i = 0; i < row->get_length(); ++i) {
            if (i) out += ',';
            out += std::to_string(row->get_array_item(i)->get_int64());
        }
    }
    return out;
}

// 4-byte little-endian hex of `v`.
std::string le32(uint32_t v) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const unsigned b = (v >> (8 * i)) & 0xFF;
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

class CursorFetch : public CursorSession {
protected:
    void execute() {
        std::unique_ptr<Variable> args = call(L"SELECT A FROM T");
        std::unique_ptr<Variable> n(cursor->execute(args.get()));
    }
    std::string fetchall() {
        std::unique_ptr<Variable> rows(cursor->fetchall());
        return rowsText(rows.get());
    }
    void finish() {
        connection->disconnect();
        EXPECT_TRUE(server->passed()) << server->verdict();
    }
};

// One request after every block with status 0, sent as soon as its header
// arrives; none after the last block (100). Any extra request would meet the
// disconnect step and fail the script.
TEST_F(CursorFetch, OneFetchRequestAfterEveryBlockWithMoreToCome) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1, 2}) + expect("FD", 9, 1) + block(0, {3, 4}) +
                                  expect("FD", 11, 1) + block(100, {5}) + kDisconnect));
    execute();
    EXPECT_EQ(cursor->outstandingReads, 1);
    EXPECT_EQ(connection->activeFetchStatement, cursor.get());
    EXPECT_EQ(fetchall(), "1|2|3|4|5");
    EXPECT_TRUE(cursor->fetchDone);
    EXPECT_EQ(cursor->outstandingReads, 0);
    EXPECT_EQ(cursor->resultSet.size(), 3u);
    // After the end: none from fetchmany and fetchall, null from fetchone,
    // every time.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(rowText(cursor->fetchone()), "null");
        std::unique_ptr<Variable> two(Variable::new_integer(2));
        std::unique_ptr<Variable> many(cursor->fetchmany(two.get()));
        EXPECT_EQ(rowsText(many.get()), "none");
        EXPECT_EQ(fetchall(), "none");
    }
    finish();
}

// A result in one block (status 100) sends no fetch request at all;
// fetchmany(0) is an empty ARRAY, then the rows come in twos.
TEST_F(CursorFetch, ASingleBlockResultSendsNoFetchRequest) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(100, {1, 2, 3}) + kDisconnect));
    execute();
    EXPECT_EQ(cursor->outstandingReads, 0);
    std::unique_ptr<Variable> zero(Variable::new_integer(0)), two(Variable::new_integer(2));
    std::unique_ptr<Variable> none(cursor->fetchmany(zero.get()));
    EXPECT_EQ(none->get_type(), Variable::ARRAY);
    EXPECT_EQ(none->get_length(), 0u);
    std::unique_ptr<Variable> first(cursor->fetchmany(two.get()));
    EXPECT_EQ(rowsText(first.get()), "1|2");
    std::unique_ptr<Variable> second(cursor->fetchmany(two.get()));
    EXPECT_EQ(rowsText(second.get()), "3");
    EXPECT_EQ(rowText(cursor->fetchone()), "null");
    EXPECT_EQ(errorOf([&] { cursor->fetchmany(nullptr); }), ERROR_INTERNAL);
    finish();
}

// The fetch request leaves before the block's body is read: the server sends
// only the header and waits for the request before sending the body.
TEST_F(CursorFetch, TheFetchRequestLeavesBeforeTheBodyArrives) {
    const std::string body = "030401030402";  // int 1, int 2
    const std::string header = le32(6) + le32(7) + le32(0) + "0000";
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + R"({"op": "raw", "hex": ")" + header + R"("},)" +
                                  expect("FD", 9, 1) + R"({"op": "raw", "hex": ")" + body + R"("},)" +
                                  block(100, {3}) + kDisconnect));
    execute();
    EXPECT_EQ(fetchall(), "1|2|3");
    finish();
}

// A block with an error status ends the read-ahead: no request after it, its
// text comes from "OE", and the rows before it stay.
TEST_F(CursorFetch, AnErrorBlockSendsNoFurtherRequest) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1, 2}) + expect("FD", 9, 1) +
                                  R"({"op": "reply", "status": 400},)" + expect("OE", 11) +
                                  R"({"op": "reply", "items": [["wstr", "disk full"]]},)" + kDisconnect));
    execute();
    EXPECT_EQ(rowText(cursor->fetchone()), "1");
    try {
        cursor->fetchall();
        ADD_FAILURE() << "no SQLException";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.getSqlCode(), 400);
        EXPECT_EQ(e.wwhat(), L"<SQL ERROR>; Details: disk full");
    }
    EXPECT_EQ(cursor->outstandingReads, 0);
    EXPECT_EQ(connection->activeFetchStatement, nullptr);
    finish();
}

// A statement the server dropped while its rows were fetched is reported,
// not run again.
TEST_F(CursorFetch, ADroppedQueryDuringFetchingIsReported) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1}) + expect("FD", 9, 1) +
                                  R"({"op": "reply", "status": 404},)" + kDisconnect));
    execute();
    try {
        cursor->fetchall();
        ADD_FAILURE() << "no SQLException";
    } catch (const SQLException& e) {
        EXPECT_EQ(e.getSqlCode(), 404);
        EXPECT_EQ(ascii(e.wwhat()).find("Unable to fetch more data: query has been deleted.") != std::string::npos,
                  true)
            << ascii(e.wwhat());
    }
    finish();
}

// Two-column rows cut by the ends of blocks, once between items and once
// across two block ends, come out whole; rows already handed out keep their
// values after later blocks arrive.
TEST_F(CursorFetch, RowsCutByTheEndOfABlockComeOutWhole) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1, 2) + block(0, {1, 10, 2}) + expect("FD", 9, 1) + block(0, {}) +
                                  expect("FD", 11, 1) + block(0, {20, 3}) + expect("FD", 13, 1) +
                                  block(100, {30}) + kDisconnect));
    execute();
    ResultSetRow::DataRow* first = cursor->fetchone();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fetchall(), "2,20|3,30");
    EXPECT_EQ(rowText(first), "1,10");
    finish();
}

// fetchmany and fetchall, which decode a row lying whole in its block in
// one walk over its items, give what fetchone's row objects give, for every
// kind of item and conversion, and the same error for a row that fails
// (read by two cursors over the same rows).
TEST_F(CursorFetch, BatchesDecodeAsRowObjectsDo) {
    // INTEGER, VARCHAR, DOUBLE, NUMERIC, VARBINARY and a day-number DATE.
    const std::vector<int> types = {4, 12, 8, 2, -3, 1091};
    const std::string rows =
        R"({"op": "reply", "status": 100, "items": [)"
        R"(["int", 7], ["text", "ab"], ["double", 2.5], ["dec", 125, -2], ["str", "hi"], ["int", 3],)"
        R"(["null"], ["undef"], ["int", -300], ["sqlempty"], ["int", 5], ["text", "x"],)"
        R"(["int", 1], ["raw", "030A00"], ["int", 2], ["int", 3], ["int", 4], ["int", 5],)"
        R"(["wstr", "\u00e9t\u00e9"], ["text", ""], ["cdouble", -0.5], ["dec", -7, 3], ["bytes", "00"], ["int", 60000]]},)";
    const std::string prepare = prepareReply(types);
    ASSERT_NO_FATAL_FAILURE(start(expect("PP", 5, 1) + prepare + expect("PQ", 7, 1) + rows + expect("PP", 9, 2) +
                                  prepare + expect("PQ", 11, 2) + rows + kDisconnect));
    execute();
    CursorPtr other(new Cursor(connection.get()));
    std::unique_ptr<Variable> args = call(L"SELECT A FROM T");
    std::unique_ptr<Variable>(other->execute(args.get()));

    // Row objects: rows 0, 1 and 3 decode, row 2 holds an item of no known type.
    std::vector<std::unique_ptr<Variable>> single;
    for (int r = 0; r < 4; ++r) {
        ResultSetRow::DataRow* row = cursor->fetchone();
        ASSERT_NE(row, nullptr);
        if (r == 2) {
            EXPECT_EQ(errorOf([&] { std::unique_ptr<Variable>(row->getValues()); }), ERROR_UNKNOWN_TYPE);
        } else {
            single.emplace_back(row->getValues());
        }
        row->decrement_reference_count();
    }
    EXPECT_EQ(cursor->fetchone(), nullptr);
    ASSERT_EQ(single.size(), 3u);
    EXPECT_EQ(single[0]->get_array_item(3)->get_type(), Variable::DECIMAL);
    EXPECT_EQ(single[0]->get_array_item(5)->get_type(), Variable::DATE);
    EXPECT_EQ(single[1]->get_array_item(4)->get_type(), Variable::BYTES);

    // Batches: the two good rows, then the failing row's error (the row is
    // counted), then the rest.
    std::unique_ptr<Variable> two(Variable::new_integer(2));
    std::unique_ptr<Variable> first(other->fetchmany(two.get()));
    EXPECT_EQ(errorOf([&] { std::unique_ptr<Variable>(other->fetchall()); }), ERROR_UNKNOWN_TYPE);
    EXPECT_EQ(other->cursorPtr, 3u);
    std::unique_ptr<Variable> rest(other->fetchall());
    ASSERT_EQ(first->get_length(), 2u);
    ASSERT_EQ(rest->get_length(), 1u);
    const Variable* batched[] = {first->get_array_item(0), first->get_array_item(1), rest->get_array_item(0)};
    for (size_t r = 0; r < 3; ++r) {
        ASSERT_EQ(batched[r]->get_length(), types.size());
        for (size_t c = 0; c < types.size(); ++c) {
            const Variable* a = single[r]->get_array_item(c);
            const Variable* b = batched[r]->get_array_item(c);
            EXPECT_TRUE(a->get_type() == b->get_type() && a->equals(b)) << "row " << r << " column " << c;
        }
    }
    other.reset();
    finish();
}

// Fast-select rows: one list item a row, its slots in the column order the
// prepare reply gives (B in slot 1, A in slot 2), across two blocks.
TEST_F(CursorFetch, FastSelectRowsAcrossBlocks) {
    const std::string prepare =
        R"({"op": "reply", "items": [["int", 1], ["int", 2], ["int", 2],
            ["text", "A"], ["int", 4], ["int", 10], ["int", 0], ["int", 1], ["text", "A"], ["text", "T"],
            ["text", "SQLUser"], ["text", ""], ["text", ""], ["int", 2],
            ["text", "B"], ["int", 4], ["int", 10], ["int", 0], ["int", 1], ["text", "B"], ["text", "T"],
            ["text", "SQLUser"], ["text", ""], ["text", ""], ["int", 1],
            ["int", 0], ["int", 0]]},)";
    const std::string rows1 = R"([["list", [["int", 10], ["int", 1]]], ["list", [["int", 20], ["int", 2]]]])";
    const std::string rows2 = R"([["list", [["int", 30], ["int", 3]]]])";
    ASSERT_NO_FATAL_FAILURE(start(expect("PP", 5, 1) + prepare + expect("PQ", 7, 1) +
                                      R"({"op": "reply", "status": 0, "items": )" + rows1 + "}," +
                                      expect("FD", 9, 1) + R"({"op": "reply", "status": 100, "items": )" + rows2 +
                                      "}," + kDisconnect,
                                  69, L"+1", 33));
    execute();
    ASSERT_EQ(cursor->statementFeatureOption, Cursor::FEATURE_FAST_SELECT);
    ResultSetRow::DataRow* first = cursor->fetchone();
    EXPECT_EQ(fetchall(), "2,20|3,30");
    EXPECT_EQ(rowText(first), "1,10");
    finish();
}

// Two cursors fetching alternately on one connection: each exchange of one
// reads the other's block on the wire and parks it; every row arrives once
// and in order, no request is sent twice, and the connection is in step
// afterwards.
TEST_F(CursorFetch, TwoCursorsParkEachOthersBlocks) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1, 2}) + expect("FD", 9, 1) + block(0, {3, 4}) +
                                  query(11, 2) + block(0, {10, 20}) + expect("FD", 15, 2) + block(100, {30}) +
                                  expect("FD", 17, 1) + block(100, {5}) + expect("TC", 19) +
                                  R"({"op": "reply", "status": 0},)" + kDisconnect));
    execute();
    CursorPtr other(new Cursor(connection.get()));
    std::unique_ptr<Variable> args = call(L"SELECT A FROM T");
    std::unique_ptr<Variable>(other->execute(args.get()));
    // The first cursor's second block was read for it when "PP" went out.
    EXPECT_EQ(connection->pendingFetchReads.count(cursor.get()), 1u);
    EXPECT_EQ(fetchall(), "1|2|3|4|5");
    // Its request for the third block first parked the other's second.
    EXPECT_EQ(connection->pendingFetchReads.count(other.get()), 1u);
    std::unique_ptr<Variable> rest(other->fetchall());
    EXPECT_EQ(rowsText(rest.get()), "10|20|30");
    EXPECT_TRUE(connection->pendingFetchReads.empty());
    EXPECT_NO_THROW(connection->commit());
    other.reset();
    finish();
}

// A block parked for a result the cursor has left behind is dropped with
// that result: the new result shows only its own rows.
TEST_F(CursorFetch, AParkedBlockOfAnEarlierResultIsDropped) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1, 2}) + expect("FD", 9, 1) + block(0, {3, 4}) +
                                  query(11, 2) + block(100, {}) + query(15, 3) + block(100, {7}) + kDisconnect));
    execute();
    EXPECT_EQ(rowText(cursor->fetchone()), "1");
    CursorPtr other(new Cursor(connection.get()));
    std::unique_ptr<Variable> args = call(L"SELECT A FROM T");
    std::unique_ptr<Variable>(other->execute(args.get()));
    EXPECT_EQ(connection->pendingFetchReads.size(), 1u);
    execute();
    EXPECT_EQ(fetchall(), "7");
    EXPECT_TRUE(connection->pendingFetchReads.empty());
    finish();
}

// Closing: a parked block of the closed cursor is freed; a cursor whose
// block is on the wire of a closed connection closes without a read and
// without an error.
TEST_F(CursorFetch, ClosingFreesParkedBlocksAndSkipsADeadConnection) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(0, {1}) + expect("FD", 9, 1) + block(0, {2}) +
                                  query(11, 2) + block(0, {10}) + expect("FD", 15, 2) + block(0, {20}) +
                                  R"({"op": "expect_eof"})"));
    execute();
    CursorPtr other(new Cursor(connection.get()));
    std::unique_ptr<Variable> args = call(L"SELECT A FROM T");
    std::unique_ptr<Variable>(other->execute(args.get()));
    ASSERT_EQ(connection->pendingFetchReads.count(cursor.get()), 1u);
    EXPECT_NO_THROW(cursor->close());
    EXPECT_TRUE(connection->pendingFetchReads.empty());
    EXPECT_EQ(connection->activeFetchStatement, other.get());

    connection->close();
    EXPECT_NO_THROW(other->close());
    EXPECT_EQ(connection->activeFetchStatement, nullptr);
    EXPECT_EQ(other->outstandingReads, 0);
    EXPECT_EQ(errorOf([&] { other->fetchone(); }), ERROR_CURSOR_CLOSED);
    EXPECT_EQ(errorOf([&] { other->get_rsRow(); }), ERROR_CURSOR_CLOSED);
}

// A row handed out stays readable until its result is cleared, then reports
// that its cursor is gone.
TEST_F(CursorFetch, RowsOutlivingTheirResultReportIt) {
    ASSERT_NO_FATAL_FAILURE(start(query(5, 1) + block(100, {1, 2}) + kDisconnect));
    EXPECT_EQ(errorOf([&] { cursor->fetchone(); }), ERROR_USAGE);
    execute();
    ResultSetRow::DataRow* row = cursor->fetchone();
    ASSERT_NE(row, nullptr);
    cursor->close();
    EXPECT_EQ(errorOf([&] { std::unique_ptr<Variable>(row->getValues()); }), ERROR_CURSOR_CLOSED);
    row->decrement_reference_count();
    finish();
}

// ---- scroll ----

// Ten rows 100..109 in blocks of 4, 4 and 2; `before` rows are fetched, then
// scroll(args); then the row the next fetchone gives.
struct ScrollCase {
    const char* name;
    int before;
    long long value;
    const wchar_t* mode;  // null: no mode item
    std::string reached;
    std::string next;
};

class CursorScroll : public CursorFetch, public ::testing::WithParamInterface<ScrollCase> {};

Variable* scrollArgs(long long value, const wchar_t* mode) {
    Variable* a = Variable::new_array(mode ? 2 : 1);
    a->set_array_item(0, Variable::new_integer(value));
    if (mode) a->set_array_item(1, Variable::new_string(mode));
    return a;
}

std::string scrollScript() {
    return query(5, 1) + block(0, {100, 101, 102, 103}) + expect("FD", 9, 1) + block(0, {104, 105, 106, 107}) +
           expect("FD", 11, 1) + block(100, {108, 109}) + kDisconnect;
}

TEST_P(CursorScroll, ReachesTheRow) {
    const ScrollCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(scrollScript()));
    execute();
    for (int i = 0; i < c.before; ++i) ASSERT_NE(rowText(cursor->fetchone()), "null");
    std::unique_ptr<Variable> args(scrollArgs(c.value, c.mode));
    EXPECT_EQ(rowText(cursor->scroll(args.get())), c.reached);
    EXPECT_EQ(rowText(cursor->fetchone()), c.next);
    fetchall();  // the rest, so that the script runs to its end
    finish();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CursorScroll,
    ::testing::Values(ScrollCase{"ThirdRowAfterTheCurrent", 5, 3, nullptr, "107", "108"},
                      ScrollCase{"AbsoluteFromTheStore", 5, 3, L"absolute", "102", "103"},
                      ScrollCase{"BackOne", 5, -1, nullptr, "103", "104"},
                      ScrollCase{"BackIntoAFinishedBlock", 7, -6, L"relative", "100", "101"},
                      ScrollCase{"EmptyModeIsRelative", 0, 1, L"", "100", "101"},
                      ScrollCase{"ForwardAcrossBlocks", 1, 6, nullptr, "106", "107"},
                      ScrollCase{"PastTheEnd", 5, 20, nullptr, "null", "null"},
                      ScrollCase{"AbsoluteZeroReadsToTheEnd", 2, 0, L"absolute", "null", "null"},
                      ScrollCase{"BeforeTheFirstCountsFromTheEnd", 3, -5, nullptr, "107", "108"},
                      ScrollCase{"AbsoluteLastRow", 0, 10, L"absolute", "109", "null"}),
    [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });

TEST_F(CursorFetch, ScrollArgumentErrors) {
    ASSERT_NO_FATAL_FAILURE(start(scrollScript()));
    execute();
    struct Case {
        std::function<Variable*()> make;
        ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        {[] { return scrollArgs(-1, L"absolute"); }, ERROR_BAD_ARG,
         "Negative values with absolute scrolling are not allowed."},
        {[] { return scrollArgs(1, L"next"); }, ERROR_BAD_ARG,
         "This mode is not supported - use 'relative' or 'absolute'"},
        {[] { return Variable::new_array(0); }, ERROR_BAD_ARG, "Incorrect number of arguments"},
        {[] { return Variable::new_array(3, Variable::new_integer(1), Variable::new_none(), Variable::new_none()); },
         ERROR_BAD_ARG, "Incorrect number of arguments"},
        {[] { return Variable::new_integer(1); }, ERROR_BAD_ARG, "Incorrect number of arguments"},
        {[] { return Variable::new_array(1, Variable::new_string(L"1")); }, ERROR_BAD_ARG,
         "Unsupported argument type for 'value', only 'int' accepted"},
        // A target before the first row even from the end of the result.
        {[] { return scrollArgs(-30, nullptr); }, ERROR_SYSTEM, "before the first row"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Variable> args(c.make());
        const CoreException e = zorvo_test::thrown([&] { cursor->scroll(args.get()); });
        EXPECT_EQ(e.code(), c.code) << c.text;
        EXPECT_NE(ascii(e.wwhat()).find(c.text), std::string::npos) << ascii(e.wwhat());
    }
    // The error left the result readable from where it stood.
    EXPECT_EQ(rowText(cursor->fetchone()), "100");
    fetchall();
    finish();
}

// ---- stream values ----

struct StreamCase {
    const char* name;
    bool binary;
    std::string replies;   // after the "SS" expect: its reply, and "JS" with its reply
    std::string value;     // hex of the value's bytes, "none", or the error text
};

class CursorStreams : public CursorSession, public ::testing::WithParamInterface<StreamCase> {};

std::string sizeReply(int size) { return R"({"op": "reply", "items": [["int", )" + std::to_string(size) + "]]},"; }
std::string readStream(int size, const std::string& hex) {
    return R"({"op": "expect", "type": "JS", "seq": 7, "items": [["any"], ["int", )" + std::to_string(size) +
           R"(]]}, {"op": "reply", "hex": ")" + hex + R"("},)";
}

TEST_P(CursorStreams, Values) {
    const StreamCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "SS", "seq": 5, "items": [["any"]]},)" + c.replies +
                                  kDisconnect));
    const std::unique_ptr<Variable> oref(Variable::new_string(L"77"));
    std::string got;
    try {
        std::unique_ptr<Variable> v(cursor->getStream(oref, c.binary));
        if (v->is_none()) {
            got = "none";
        } else {
            static const char* digits = "0123456789ABCDEF";
            const auto* p = v->get_type() == Variable::BYTES
                                ? v->get_bytes()
                                : reinterpret_cast<const unsigned char*>(v->get_char_buffer());
            for (size_t i = 0; i < v->get_length(); ++i) {
                got += digits[p[i] >> 4];
                got += digits[p[i] & 15];
            }
            got += v->get_type() == Variable::BYTES ? " bytes" : " text";
        }
    } catch (const CoreException& e) {
        got = std::to_string(e.code()) + " " + ascii(e.wwhat());
    }
    if (!c.value.empty() && std::isdigit(static_cast<unsigned char>(c.value[0]))) {
        // "code detail": the error's code and the end of its message.
        EXPECT_EQ(got.substr(0, 4), c.value.substr(0, 4)) << got;
        const std::string detail = c.value.substr(5);
        EXPECT_TRUE(got.size() >= detail.size() && got.compare(got.size() - detail.size(), detail.size(), detail) == 0)
            << got;
    } else {
        EXPECT_EQ(got, c.value);
    }
    EXPECT_EQ(cursor->sqlcode, 0);  // stream exchanges leave the result's status alone
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CursorStreams,
    ::testing::Values(
        // Five characters, seven UTF-8 bytes ("héllö").
        StreamCase{"CharacterStreamInUtf8", false, sizeReply(5) + readStream(5, "68C3A96C6CC3B6"),
                   "68C3A96C6CC3B6 text"},
        StreamCase{"CharacterStreamTooShort", false, sizeReply(5) + readStream(5, "68656C6C"),
                   "1039 Character stream length mismatch: Expected 5UTF-8 characters, received 4 bytes"},
        StreamCase{"BinaryStream", true, sizeReply(3) + readStream(3, "00FF10"), "00FF10 bytes"},
        StreamCase{"BinaryStreamOneByteShort", true, sizeReply(3) + readStream(3, "00FF"),
                   "1039 Binary stream length mismatch: Expected 3, received 2"},
        StreamCase{"NoStream", true, R"({"op": "reply", "status": 403},)", "none"},
        StreamCase{"SizeMinusOne", false, sizeReply(-1), "none"},
        StreamCase{"InvalidSize", false, sizeReply(-2), "1039 Invalid stream size -2"}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

}  // namespace
