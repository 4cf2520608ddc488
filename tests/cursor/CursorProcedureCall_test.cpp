// Procedure calls through the scripted fake server: "SP" then "SU" with the
// procedure parameters (an output sent as the undefined item), the output
// values and the update count in the reply, the value callproc returns, and
// a second call of the same text served from the prepared-statement cache.

#include <gtest/gtest.h>

#include <cstdlib>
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

    // What `run` returns, or the message of the error it throws.
    template <typename F>
    static std::string textOrError(F&& run) {
        std::string got;
        const std::wstring message = zorvo_test::messageOf([&] { got = run(); });
        return got + std::string(message.begin(), message.end());
    }

    // The end of one case of a table: the script ran to its end; a fresh
    // connection for the next case.
    void endCase() {
        connection->disconnect();
        EXPECT_TRUE(server->passed()) << server->verdict();
        cursor.reset();
        connection.reset(Connection::createConnection());
        server.reset();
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
        const std::string got = textOrError([&] {
            std::unique_ptr<Variable> rows(cursor->fetchall());
            return rowsOf(rows.get());
        });
        EXPECT_NE(got.find(c.rows), std::string::npos) << got;
        endCase();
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

namespace {

// A returned value as text: none, a number, 'text' (8-bit or wide), or the
// hex of bytes with " bytes".
std::string valueText(const Variable* v) {
    if (v == nullptr) return "null";
    switch (v->get_type()) {
    case Variable::NONE: return "none";
    case Variable::INT64: return std::to_string(v->get_int64());
    case Variable::CCHARS: return "'" + std::string(v->get_char_buffer(), v->get_length()) + "'";
    case Variable::WCHARS: {
        const std::wstring w = v->get_wstring();
        return "'" + std::string(w.begin(), w.end()) + "'";
    }
    case Variable::BYTES: return zorvo_test::toHex(v->get_bytes(), v->get_length()) + " bytes";
    default: return "type " + std::to_string(v->get_type());
    }
}

// The items of an ARRAY value joined by '|'.
std::string itemsText(const Variable* a) {
    if (a == nullptr || a->get_type() != Variable::ARRAY) return valueText(a);
    std::string out;
    for (size_t i = 0; i < a->get_length(); ++i) out += (i ? "|" : "") + valueText(a->get_array_item(i));
    return out;
}

// One parameter entry of a procedure description: SQL type, precision 0,
// scale 0, nullable, the server's name, the ignored int.
std::string procedureParameter(int type, const char* name) {
    return R"(["int", )" + std::to_string(type) + R"(], ["int", 0], ["int", 0], ["int", 1], ["text", ")" + name +
           R"("], ["int", 0])";
}

}  // namespace

// Outputs of SQL types -4 (binary) and -1 (character) are stream references:
// each is read with "SS" (its size) and "JS" (its bytes) after the call, in
// parameter order. No stream (403) and a null output are none; a stream
// that does not match its size fails the call.
TEST_F(CursorProcedureCall, StreamOutputsAreReadAfterTheCall) {
    const std::string prepare = R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1, "items": [["text", "p"]]},)" +
                                reply(0, R"(["int", 0], ["int", 2], )" + procedureParameter(-4, "B") + ", " +
                                             procedureParameter(-1, "C"));
    // Both outputs go as the undefined item: int 0 x3, one set of two.
    const std::string call =
        expectType("SU", 7, R"(["int", 0], ["int", 0], ["int", 0], ["int", 1], ["int", 2], ["undef"], ["undef"])");
    const auto size = [](int seq, const char* oref, const std::string& answer) {
        return expectType("SS", seq, R"(["oref", ")" + std::string(oref) + R"("])") + answer;
    };
    const auto bytes = [](int seq, const char* oref, int n, const char* hex) {
        return expectType("JS", seq,
                          R"(["oref", ")" + std::string(oref) + R"("], ["int", )" + std::to_string(n) + "]") +
               R"({"op": "reply", "hex": ")" + hex + R"("},)";
    };
    struct Case {
        const char* name;
        std::string outputs;  // the items of the "SU" reply
        std::string streams;  // the stream exchanges that follow
        std::string result;   // the callproc value, or the error's message
    };
    const Case cases[] = {
        // "héllö": five characters in seven UTF-8 bytes.
        {"both streams", R"(["oref", "7"], ["oref", "8"], ["int", 0])",
         size(9, "7", reply(0, R"(["int", 3])")) + bytes(11, "7", 3, "00FF10") +
             size(13, "8", reply(0, R"(["int", 5])")) + bytes(15, "8", 5, "68C3A96C6CC3B6"),
         "00FF10 bytes|'h\xC3\xA9ll\xC3\xB6'"},
        {"no stream, and a null output", R"(["oref", "7"], ["null"], ["int", 0])",
         size(9, "7", R"({"op": "reply", "status": 403},)"), "none|none"},
        {"a binary stream cut short", R"(["oref", "7"], ["oref", "8"], ["int", 0])",
         size(9, "7", reply(0, R"(["int", 3])")) + bytes(11, "7", 3, "00FF"),
         "Binary stream length mismatch: Expected 3, received 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(start(prepare + call + reply(0, c.outputs) + c.streams + kDisconnect));
        const std::string got = textOrError([&] {
            std::unique_ptr<Variable> r = callproc(L"{call p(?, ?)}", {Variable::new_none(), Variable::new_none()});
            return itemsText(r.get());
        });
        EXPECT_NE(got.find(c.result), std::string::npos) << got;
        EXPECT_EQ(cursor->rowcount, 0);
        endCase();
    }
}

// A call the server has dropped (404 on "SQ" or "SU") is sent again
// directly: "DS" under a new statement id with the call text and the same
// parameters; its reply holds the procedure description, the output values
// and what follows them (the update count, or the rows in a second reply).
// So it goes for a call just prepared ("SP"), one prepared from the cache,
// and one after such a resend (the cache keeps its first entry).
TEST_F(CursorProcedureCall, ADroppedCallIsSentAgainDirectly) {
    const std::string parameters = R"(["int", 0], ["int", 0], ["int", 0], ["int", 1], ["int", 1], ["int", 5])";
    const std::string description = R"(["int", 1], ["int", 4], ["int", 10], ["int", 0], ["int", 1], ["text", "A"],
                                       ["int", 0])";
    struct Case {
        const char* name;
        const char* call;       // "SQ" or "SU"
        std::string procedure;  // the description in the "SP" and "DS" replies
        bool query;
    };
    const Case cases[] = {
        {"a query", "SQ", R"(["int", 1], )" + std::string(kOneColumn) + ", " + description, true},
        {"an update", "SU", R"(["int", 0], )" + description, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expectCall = R"({"op": "expect", "type": ")" + std::string(c.call) + R"(", "seq": )";
        // The "DS" reply: the description and output value 5, then the
        // update count `n` or, in a second reply, the rows `n` and `n` + 1.
        const auto resent = [&](int seq, int n) {
            const std::string head = c.procedure + R"(, ["int", 5])";
            if (!c.query) return reply(0, head + R"(, ["int", )" + std::to_string(n) + "]");
            return reply(0, head) +
                   reply(100, R"(["int", )" + std::to_string(n) + R"(], ["int", )" + std::to_string(n + 1) + "]", seq);
        };
        const auto dropped = [&](int seq, int newStatement, int n) {
            return expectCall + std::to_string(seq) + R"(, "stmt": 1, "items": [)" + parameters +
                   R"(]}, {"op": "reply", "status": 404},)" + R"({"op": "expect", "type": "DS", "seq": )" +
                   std::to_string(seq + 2) + R"(, "stmt": )" + std::to_string(newStatement) +
                   R"(, "items": [["text", "p"], )" + parameters + "]}," + resent(seq + 2, n);
        };
        ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
                                      reply(0, c.procedure) + dropped(7, 2, 1) + dropped(11, 3, 3) +
                                      dropped(15, 4, 5) + kDisconnect));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            std::unique_ptr<Variable> r;
            ASSERT_NO_THROW(r = callproc(L"{call p(?)}", {Variable::new_integer(5)})) << server->verdict();
            EXPECT_EQ(itemsText(r.get()), "5");
            EXPECT_EQ(cursor->statementID, i + 2);
            const int n = 2 * i + 1;
            if (c.query) {
                EXPECT_EQ(cursor->rowcount, -1);
                std::unique_ptr<Variable> rows(cursor->fetchall());
                EXPECT_EQ(rowsOf(rows.get()), std::to_string(n) + "|" + std::to_string(n + 1));
            } else {
                EXPECT_EQ(cursor->rowcount, n);
            }
        }
        endCase();
    }
}

// EXEC with named arguments: the arguments are data of the request, never
// SQL. callproc prepares the named procedure ("SP" with its name alone),
// takes the procedure's parameter list, binds each argument to the
// parameter of its name (any case) and sends the bound values in the
// procedure's order (lifted literals go as their text, an argument without
// a value as null). Marker arguments take the caller's values in order, None
// or a missing value making an output. A parameter that no argument names
// is refused before the call is sent.
TEST_F(CursorProcedureCall, ExecWithNamedArguments) {
    const std::string head = R"(["int", 0], ["int", 0], ["int", 0], ["int", 1], ["int", 2])";
    struct Case {
        const char* name;
        const wchar_t* text;
        std::vector<const char*> values;  // the caller's: a number or "none"
        int kind;            // of the procedure: 0 an update, 1 returns rows
        std::string call;    // the steps after "SP"
        std::string result;  // callproc's value and then the rows, or the error
        int64_t rowcount;
    };
    const Case cases[] = {
        {"an update", L"exec s.p @b = 'x', @a = 1", {}, 0,
         expectType("SU", 7, head + R"(, ["str", "1"], ["str", "x"])") +
             reply(0, R"(["int", 1], ["text", "x"], ["int", 1])"),
         "1|'x'", 1},
        {"a query, with an output argument", L"EXECUTE s.p @A = 1, @b", {}, 1,
         expectType("SQ", 7, head + R"(, ["str", "1"], ["null"])") + reply(0, R"(["int", 1], ["text", "out"])") +
             reply(100, R"(["int", 7], ["int", 8])", 7),
         "1|'out' rows 7|8", -1},
        {"markers", L"exec s.p @b = ?, @a = ?", {"none", "7"}, 0,
         expectType("SU", 7, head + R"(, ["int", 7], ["undef"])") +
             reply(0, R"(["int", 7], ["text", "out"], ["int", 1])"),
         "7|'out'", 1},
        {"a marker without a value", L"exec s.p @a = ?, @b = ?", {"7"}, 0,
         expectType("SU", 7, head + R"(, ["int", 7], ["undef"])") +
             reply(0, R"(["int", 7], ["text", "out"], ["int", 1])"),
         "7|'out'", 1},
        {"a parameter no argument names", L"exec s.p @a = 1", {}, 0, "",
         "<PARAMETER ERROR>; Details: No such parameter: B", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string columns = c.kind == 1 ? std::string(kOneColumn) + ", " : std::string();
        const std::string procedure = R"(["int", )" + std::to_string(c.kind) + "], " + columns + R"(["int", 2], )" +
                                      procedureParameter(4, "A") + ", " + procedureParameter(12, "B");
        ASSERT_NO_FATAL_FAILURE(
            start(R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1, "items": [["text", "s.p"]]},)" +
                  reply(0, procedure) + c.call + kDisconnect));
        std::vector<Variable*> values;
        for (const char* v : c.values)
            values.push_back(std::string(v) == "none" ? Variable::new_none() : Variable::new_integer(std::atol(v)));
        std::unique_ptr<Variable> args(values.empty() ? array({Variable::new_string(c.text)})
                                                      : array({Variable::new_string(c.text), array(values)}));
        const std::string got = textOrError([&] {
            std::unique_ptr<Variable> r(cursor->callproc(args.get()));
            if (c.kind != 1) return itemsText(r.get());
            std::unique_ptr<Variable> rows(cursor->fetchall());
            return itemsText(r.get()) + " rows " + rowsOf(rows.get());
        });
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(cursor->rowcount, c.rowcount);
        endCase();
    }
}

// execute of the same EXEC text prepares it ("PP" with the procedure's
// name) and runs nothing: only callproc runs a call.
TEST_F(CursorProcedureCall, ExecuteOfAnExecTextOnlyPreparesIt) {
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "expect", "type": "PP", "seq": 5, "stmt": 1, "items": [["int", 1],
                                      ["text", "s.p"], ["int", 0]]},)" +
                                  reply(0, R"(["int", 0], ["int", 0])") + kDisconnect));
    std::unique_ptr<Variable> args(array({Variable::new_string(L"exec s.p @a = 1")}));
    std::unique_ptr<Variable> r;
    ASSERT_NO_THROW(r.reset(cursor->execute(args.get()))) << server->verdict();
    EXPECT_EQ(itemsText(r.get()), "-1");
    EXPECT_EQ(cursor->statementType, CALL);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// Several results whose row blocks come in more than one reply: "MS" (and
// "MR") with status 0 are followed at once by "MD" for the next block
// (read ahead while the first is decoded). A block still on the wire when
// the next result is asked for is read in and dropped first, and no further
// "MD" follows it.
TEST_F(CursorProcedureCall, SeveralResultsInSeveralBlocks) {
    const std::string prepare =
        R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
        reply(0, R"(["int", -1], ["int", 1], )" + procedureParameter(4, "A"));
    const std::string nextBlock = R"({"op": "expect", "type": "MD", "stmt": 1, "length": 0, "seq": )";
    ASSERT_NO_FATAL_FAILURE(start(
        prepare + expectType("MS", 7, R"(["int", 0], ["int", 0], ["int", 1], ["int", 1], ["int", 5])") +
        reply(0, R"(["int", 5], ["int", -1], )" + std::string(kOneColumn) + R"(, ["int", 1], ["int", 2])") +
        nextBlock + "9}," + reply(100, R"(["int", 3])") +
        // The second result set: its first block with "MR", one more by "MD".
        moreResults(11, R"(["int", -1], )" + std::string(kOneColumn) + R"(, ["int", 4])") + nextBlock + "13}," +
        reply(100, R"(["int", 5], ["int", 6])") +
        // The third is left unread: its "MD" block is drained by the next "MR".
        moreResults(15, R"(["int", -1], )" + std::string(kOneColumn) + R"(, ["int", 7])") + nextBlock + "17}," +
        reply(0, R"(["int", 8])") + moreResults(19, R"(["int", -2])") + kDisconnect));
    std::unique_ptr<Variable> r;
    ASSERT_NO_THROW(r = callproc(L"{call p(?)}", {Variable::new_integer(5)})) << server->verdict();
    ASSERT_EQ(r->get_type(), Variable::BOOL);
    EXPECT_EQ(r->get_int64(), 1);
    std::unique_ptr<Variable> rows(cursor->fetchall());
    EXPECT_EQ(rowsOf(rows.get()), "1|2|3");

    r.reset(cursor->nextset());
    ASSERT_EQ(r->get_type(), Variable::BOOL);
    rows.reset(cursor->fetchall());
    EXPECT_EQ(rowsOf(rows.get()), "4|5|6");

    r.reset(cursor->nextset());
    ASSERT_EQ(r->get_type(), Variable::BOOL);
    r.reset(cursor->nextset());
    EXPECT_TRUE(r->is_none());
    EXPECT_TRUE(cursor->mrsDone);
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}

// A stream output of a call that returns rows: the next row block, already
// asked for ("SF"), is read in before the stream's exchanges and kept, so
// the rows after the output values are all there.
TEST_F(CursorProcedureCall, AStreamOutputBesideRowsInSeveralBlocks) {
    ASSERT_NO_FATAL_FAILURE(start(
        R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1},)" +
        reply(0, R"(["int", 1], )" + std::string(kOneColumn) + R"(, ["int", 1], )" + procedureParameter(-1, "C")) +
        expectType("SQ", 7) + reply(0, R"(["oref", "7"])") + reply(0, R"(["int", 1], ["int", 2])", 7) +
        expectType("SF", 9) + reply(100, R"(["int", 3])") + expectType("SS", 11, R"(["oref", "7"])") +
        reply(0, R"(["int", 2])") + expectType("JS", 13, R"(["oref", "7"], ["int", 2])") +
        R"({"op": "reply", "hex": "6869"},)" + kDisconnect));
    std::unique_ptr<Variable> r;
    ASSERT_NO_THROW(r = callproc(L"{call p(?)}", {Variable::new_none()})) << server->verdict();
    EXPECT_EQ(itemsText(r.get()), "'hi'");
    std::unique_ptr<Variable> rows(cursor->fetchall());
    EXPECT_EQ(rowsOf(rows.get()), "1|2|3");
    connection->disconnect();
    EXPECT_TRUE(server->passed()) << server->verdict();
}
