// Procedure calls through the scripted fake server: "SP" then "SU" with the
// procedure parameters (an output sent as the undefined item), the output
// values and the update count in the reply, the value callproc returns, and
// a second call of the same text served from the prepared-statement cache.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CursorTestSupport.h"
#include "ErrorOf.h"

using namespace zorvo;
using zorvo_test::CursorPtr;
using zorvo_test::CursorSession;
using zorvo_test::errorOf;

namespace {

const char* kDisconnect = R"({"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})";

Variable* array(std::vector<Variable*> items) {
    Variable* a = Variable::new_array(items.size());
    for (size_t i = 0; i < items.size(); ++i) a->set_array_item(i, items[i]);
    return a;
}

// "SP" reply: an update procedure (kind 0) with two VARCHAR parameters.
const char* kTwoParameterProcedure =
    R"({"op": "reply", "items": [["int", 0], ["int", 2],
        ["int", 12], ["int", 10], ["int", 0], ["int", 1], ["text", "A"], ["int", 0],
        ["int", 12], ["int", 10], ["int", 0], ["int", 1], ["text", "B"], ["int", 0]]})";

// "SU" with int 0 x3, one set of two parameters: 5, then the undefined item
// for the output; the reply gives both values back and the update count 1.
std::string updateCall(int seq, int stmt) {
    return R"({"op": "expect", "type": "SU", "seq": )" + std::to_string(seq) + R"(, "stmt": )" +
           std::to_string(stmt) + R"(, "hex": "02040204020403040103040203040501"},
              {"op": "reply", "items": [["int", 5], ["wstr", "out"], ["int", 1]]},)";
}

class CursorProcedureCall : public CursorSession {
protected:
    std::unique_ptr<Variable> callproc(const wchar_t* sql, std::vector<Variable*> values) {
        std::unique_ptr<Variable> args(array({Variable::new_string(sql), array(std::move(values))}));
        return std::unique_ptr<Variable>(cursor->callproc(args.get()));
    }
};

TEST_F(CursorProcedureCall, AnUpdateProcedureReturnsItsParameters) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
                                  std::string(kTwoParameterProcedure) + "," + updateCall(7, 1) + updateCall(9, 1) +
                                  kDisconnect));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);  // the second call is prepared from the cache: no "SP"
        std::unique_ptr<Variable> r = callproc(L"{call p(?, ?)}", {Variable::new_integer(5), Variable::new_none()});
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(r->get_type(), Variable::ARRAY);
        ASSERT_EQ(r->get_length(), 2u);
        EXPECT_EQ(r->get_array_item(0)->get_int64(), 5);
        EXPECT_EQ(r->get_array_item(1)->get_wstring(), L"out");
        std::unique_ptr<Variable> count(cursor->get_rowcount());
        EXPECT_EQ(count->get_int64(), 1);
    }
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// "SP" reply of a procedure with several results (kind -1) and one
// parameter, then "MS" with 5: the first result is a result set (kind -1,
// one column, its last block).
const char* kSeveralResults =
    R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},
       {"op": "reply", "items": [["int", -1], ["int", 1],
        ["int", 4], ["int", 10], ["int", 0], ["int", 1], ["text", "A"], ["int", 0]]},
       {"op": "expect", "type": "MS", "seq": 7, "stmt": 1, "hex": "02040204030401030401030405"},
       {"op": "reply", "status": 100, "items": [["int", 5], ["int", -1], ["int", 1], ["text", "C"], ["int", 4],
        ["int", 10], ["int", 0], ["int", 1], ["text", "C"], ["text", "T"], ["text", "S"], ["text", ""],
        ["text", ""]]},)";

std::string moreResults(int seq, const std::string& items, int status = 0) {
    return R"({"op": "expect", "type": "MR", "seq": )" + std::to_string(seq) + R"(, "hex": "030401"},
              {"op": "reply", "status": )" + std::to_string(status) + R"(, "items": [)" + items + "]},";
}

TEST_F(CursorProcedureCall, SeveralResultsOneAfterTheOther) {
    const std::string secondSet = R"(["int", -1], ["int", 1], ["text", "D"], ["int", 12], ["int", 20], ["int", 0],
        ["int", 1], ["text", "D"], ["text", "T"], ["text", "S"], ["text", ""], ["text", ""])";
    ASSERT_NO_FATAL_FAILURE(start(kSeveralResults + moreResults(9, R"(["int", 3])") +
                                  moreResults(11, secondSet, 100) + moreResults(13, R"(["int", -2])") + kDisconnect));
    std::unique_ptr<Variable> first;
    ASSERT_NO_THROW(first = callproc(L"{call p(?)}", {Variable::new_integer(5)})) << server->verdict();
    ASSERT_EQ(first->get_type(), Variable::BOOL);
    EXPECT_EQ(first->get_int64(), 1);
    ASSERT_EQ(cursor->columns.size(), 1u);
    EXPECT_EQ(cursor->columns[0]->name, L"C");
    EXPECT_NE(cursor->rsRow, nullptr);
    EXPECT_TRUE(cursor->fetchDone);

    // An update count: none, and the count as rowcount.
    std::unique_ptr<Variable> r(cursor->nextset());
    EXPECT_TRUE(r->is_none());
    EXPECT_EQ(cursor->rowcount, 3);
    // A further result set replaces the columns.
    r.reset(cursor->nextset());
    ASSERT_EQ(r->get_type(), Variable::BOOL);
    ASSERT_EQ(cursor->columns.size(), 1u);
    EXPECT_EQ(cursor->columns[0]->name, L"D");
    EXPECT_EQ(cursor->resultSetsCount, 1);
    // The end, and nothing more is asked after it.
    r.reset(cursor->nextset());
    EXPECT_TRUE(r->is_none());
    EXPECT_TRUE(cursor->mrsDone);
    EXPECT_EQ(cursor->rowcount, -1);
    r.reset(cursor->nextset());
    EXPECT_TRUE(r->is_none());
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

TEST_F(CursorProcedureCall, AnUnknownResultKindIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start(kSeveralResults + moreResults(9, R"(["int", -7])") + kDisconnect));
    std::unique_ptr<Variable> first = callproc(L"{call p(?)}", {Variable::new_integer(5)});
    EXPECT_EQ(zorvo_test::messageOf([&] { delete cursor->nextset(); }),
              L"<COMMUNICATION ERROR> Invalid Message received; Details: Invalid result type value");
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
    // Before any result there is no next one.
    CursorPtr fresh(new Cursor(connection.get()));
    std::unique_ptr<Variable> none(fresh->nextset());
    EXPECT_TRUE(none->is_none());
}

TEST_F(CursorProcedureCall, ArgumentsAreCheckedBeforeAnythingIsSent) {
    ASSERT_NO_FATAL_FAILURE(start(kDisconnect));
    const auto withArgs = [&](Variable* args) {
        std::unique_ptr<Variable> owned(args);
        return errorOf([&] { delete cursor->callproc(owned.get()); });
    };
    EXPECT_EQ(errorOf([&] { cursor->callproc(nullptr); }), ERROR_INTERNAL);
    EXPECT_EQ(withArgs(array({})), ERROR_INTERNAL);
    EXPECT_EQ(withArgs(array({Variable::new_integer(1)})), ERROR_BAD_ARG);
    EXPECT_EQ(withArgs(array({Variable::new_string(L"{call p(?)}"), Variable::new_integer(1)})), ERROR_BAD_ARG);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

}  // namespace

namespace {

// One INTEGER column "C" in the form of a column description.
const char* kOneColumn = R"(["int", 1], ["text", "C"], ["int", 4], ["int", 10], ["int", 0], ["int", 1], ["text", "C"],
    ["text", "T"], ["text", "S"], ["text", ""], ["text", ""])";

std::string reply(int status, const std::string& items, int seq = -1) {
    return R"({"op": "reply", "status": )" + std::to_string(status) +
           (seq < 0 ? std::string() : R"(, "seq": )" + std::to_string(seq)) + R"(, "items": [)" + items + "]},";
}

std::string expectType(const char* type, int seq, const std::string& items = "") {
    return R"({"op": "expect", "type": ")" + std::string(type) + R"(", "seq": )" + std::to_string(seq) +
           (items.empty() ? std::string() : R"(, "items": [)" + items + "]") + "},";
}

// The rows of an ARRAY of one-column rows as text: "1|2|3".
std::string rowsOf(const Variable* rows) {
    std::string out;
    for (size_t r = 0; r < rows->get_length(); ++r)
        out += (r ? "|" : "") + std::to_string(rows->get_array_item(r)->get_array_item(0)->get_int64());
    return out;
}

}  // namespace

// A procedure that returns rows: "SQ" gives the output values, then its
// rows in a second reply to the same request; the next block is asked for
// with "SF" and a cut-short fetch is refused.
TEST_F(CursorProcedureCall, AProcedureReturningRows) {
    const std::string prepare = R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
                                reply(0, R"(["int", 1], )" + std::string(kOneColumn) +
                                             R"(, ["int", 1], ["int", 4], ["int", 10], ["int", 0], ["int", 1],
                                             ["text", "A"], ["int", 0])");
    struct Case {
        const char* name;
        std::string last;  // the reply to "SF"
        std::string rows;  // fetchall, or the error message
    };
    const Case cases[] = {
        {"all rows", reply(100, R"(["int", 3])"), "1|2|3"},
        {"rows gone", R"({"op": "reply", "status": 404},)", "Unable to fetch more data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(prepare + expectType("SQ", 7) + reply(0, R"(["int", 5])") +
                                      reply(0, R"(["int", 1], ["int", 2])", 7) + expectType("SF", 9) + c.last +
                                      kDisconnect));
        std::unique_ptr<Variable> r;
        ASSERT_NO_THROW(r = callproc(L"{call p(?)}", {Variable::new_integer(5)})) << server->verdict();
        ASSERT_EQ(r->get_type(), Variable::ARRAY);
        ASSERT_EQ(r->get_length(), 1u);
        EXPECT_EQ(r->get_array_item(0)->get_int64(), 5);
        EXPECT_EQ(cursor->rowcount, -1);
        std::string got;
        const std::wstring message = zorvo_test::messageOf([&] {
            std::unique_ptr<Variable> rows(cursor->fetchall());
            got = rowsOf(rows.get());
        });
        got += std::string(message.begin(), message.end());
        EXPECT_NE(got.find(c.rows), std::string::npos) << got;
        connection->disconnect();
        EXPECT_TRUE(server->passed()) << server->verdict();
        cursor.reset();
        connection.reset(Connection::createConnection());
        server.reset();
    }
}

// An output of type -51 is a result set: it is opened with "FR" (int 0),
// its further blocks asked for with "FR" (int 1), and its rows stand in
// the result as one item.
TEST_F(CursorProcedureCall, AResultSetReturnedAsAnOutput) {
    ASSERT_NO_FATAL_FAILURE(start(
        R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
        reply(0, R"(["int", 0], ["int", 1], ["int", -51], ["int", 0], ["int", 0], ["int", 1], ["text", "R"],
                 ["int", 0])") +
        expectType("SU", 7) + reply(0, R"(["oref", "7"], ["int", 0])") +
        expectType("FR", 9, R"(["oref", "7"], ["int", 0])") +
        reply(0, std::string(kOneColumn) + R"(, ["int", 1], ["int", 2])") +
        expectType("FR", 11, R"(["oref", "7"], ["int", 1])") + reply(100, R"(["int", 3])") + kDisconnect));
    std::unique_ptr<Variable> r;
    ASSERT_NO_THROW(r = callproc(L"{call p(?)}", {Variable::new_none()})) << server->verdict();
    ASSERT_EQ(r->get_type(), Variable::ARRAY);
    ASSERT_EQ(r->get_length(), 1u);
    EXPECT_EQ(rowsOf(r->get_array_item(0)), "1|2|3");
    EXPECT_TRUE(cursor->spReturnResultSetType);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}
