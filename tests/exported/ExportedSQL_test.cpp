// The SQL operations of the exported interface through the shared library,
// as a binding calls them: the code range, handles of the wrong class or
// none at every entry point (ERROR_BAD_ARG and a null result instead of a
// crash), and cursors against the scripted fake server: every fetch
// operation, the row functions with their argument errors, procedure calls
// with several results, and a closed cursor.

#include <gtest/gtest.h>
#include <signal.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "ServerSession.h"
#include "zorvocore/zorvocore.h"

using namespace zorvo;

namespace {

using Owned = std::unique_ptr<Variable>;

int lastCode() {
    const ErrorDescriptor* e = zorvocore_getLastError();
    return e != nullptr ? e->errorCode : 0;
}

TEST(ExportedSQL, HandlesOfTheWrongClassAreRefused) {
    // A free-standing list is a core object of another class.
    Owned list(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NULLABLE_VARIANT, nullptr, nullptr));
    ASSERT_NE(list, nullptr);
    CoreObject* other = list->get_core_object();
    for (CoreObject* handle : {static_cast<CoreObject*>(nullptr), other}) {
        for (int code = NEW_CURSOR; code <= SET_NAMED_PARAMSTYLE; ++code) {
            SCOPED_TRACE(code);
            EXPECT_EQ(zorvocore_executeDBAPI(static_cast<DBAPICode>(code), handle, nullptr), nullptr);
            EXPECT_EQ(lastCode(), ERROR_BAD_ARG);
        }
        Owned index(Variable::new_integer(0L));
        EXPECT_EQ(zorvocore_executeDBAPI_fetchvalue(handle, index.get()), nullptr);
        EXPECT_EQ(lastCode(), ERROR_BAD_ARG);
        EXPECT_EQ(zorvocore_executeDBAPI_dataRowLength(handle), nullptr);
        EXPECT_EQ(lastCode(), ERROR_BAD_ARG);
    }
}

TEST(ExportedSQL, ACodeOutsideTheTableLeavesTheLastError) {
    Owned list(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NULLABLE_VARIANT, nullptr, nullptr));
    EXPECT_EQ(zorvocore_executeDBAPI(NEW_CURSOR, list->get_core_object(), nullptr), nullptr);
    ASSERT_EQ(lastCode(), ERROR_BAD_ARG);
    for (int code : {-1, 15, 1000}) {
        EXPECT_EQ(zorvocore_executeDBAPI(static_cast<DBAPICode>(code), nullptr, nullptr), nullptr);
        EXPECT_EQ(lastCode(), ERROR_BAD_ARG);  // still the previous call's
    }
}

}  // namespace

// ---- Cursors against the scripted fake server ----

namespace {

using exported_test::expectFailure;
using exported_test::narrow;

// A new ARRAY value holding `items` (taken over; null leaves a slot empty).
Variable* array(std::initializer_list<Variable*> items) {
    Variable* a = Variable::new_array(items.size());
    size_t i = 0;
    for (Variable* v : items) {
        if (v != nullptr) a->set_array_item(i, v);
        ++i;
    }
    return a;
}

Variable* integer(long v) { return Variable::new_integer(v); }
Variable* text(const wchar_t* s) { return Variable::new_string(s); }

// A value as text: none, numbers and texts as they are, an ARRAY in
// brackets, a row as "row".
std::string show(const Variable* v) {
    if (v == nullptr) return "null";
    switch (v->get_type()) {
    case Variable::NONE: return "none";
    case Variable::CORE_OBJECT: return v->get_core_object() != nullptr ? "row" : "no row";
    case Variable::ARRAY: {
        std::string out = "[";
        for (size_t i = 0; i < v->get_length(); ++i) out += (i ? "," : "") + show(v->get_array_item(i));
        return out + "]";
    }
    default: return narrow(v->toString());
    }
}

// One column in the form of a column description: name, type, precision,
// scale, nullable, label, table, schema, catalog, flags.
std::string column(const char* name, int type, int precision, int nullable) {
    return R"(["text", ")" + std::string(name) + R"("], ["int", )" + std::to_string(type) + R"(], ["int", )" +
           std::to_string(precision) + R"(], ["int", 0], ["int", )" + std::to_string(nullable) + R"(], ["text", ")" +
           name + R"("], ["text", "Person"], ["text", "Sample"], ["text", ""], ["text", ""])";
}

const char* kEnd = R"({"op": "expect", "type": "DC", "seq": 0, "length": 0}, {"op": "expect_eof"})";

class ExportedCursor : public ::testing::Test {
protected:
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }

    // Logs in to a server running `script` (after the login) and opens a
    // cursor on the connection.
    void open(const std::string& script) {
        session = std::make_unique<exported_test::Session>(exported_test::LoginSteps().steps() + "," + script);
        ASSERT_TRUE(session->ok()) << session->why();
        cursorValue.reset(zorvocore_executeDBAPI(NEW_CURSOR, session->connection.get(), nullptr));
        ASSERT_NE(cursorValue, nullptr);
        ASSERT_EQ(cursorValue->get_type(), Variable::CORE_OBJECT);
        cursor = cursorValue->get_core_object();
    }

    // The operation's result; `arguments` (taken over) are freed after it.
    Owned run(DBAPICode code, Variable* arguments = nullptr) {
        Owned owned(arguments);
        return Owned(zorvocore_executeDBAPI(code, cursor, owned.get()));
    }

    // Drops the cursor and disconnects; the script must have run to its
    // end.
    void finish() {
        cursorValue.reset();
        cursor = nullptr;
        Owned done(zorvocore_executeTAVOConnection(session->connection.get(), TAVOConnectionCode::DISCONNECT, nullptr));
        EXPECT_TRUE(session->server.passed()) << session->server.verdict();
    }

    std::unique_ptr<exported_test::Session> session;
    Owned cursorValue;
    CoreObject* cursor = nullptr;
};

// A query whose rows come in two blocks (the second asked for with "FD"
// while the first is read), read with every fetch operation: one row and
// its values by index, name and slice, a few rows, scrolling back and
// forward, the rest, and nothing past the end.
TEST_F(ExportedCursor, FetchingAndScrollingAQuery) {
    ASSERT_NO_FATAL_FAILURE(open(
        R"({"op": "expect", "type": "PP", "seq": 5, "stmt": 1},
           {"op": "reply", "items": [["int", 2], )" + column("ID", 4, 10, 0) + ", " + column("Name", 12, 50, 1) +
        R"(, ["int", 0], ["int", 0]]},
           {"op": "expect", "type": "PQ", "seq": 7, "stmt": 1},
           {"op": "reply", "items": [["int", 1], ["str", "Ann"], ["int", 2], ["str", "Bo"], ["int", 3], ["str", "Cy"]]},
           {"op": "expect", "type": "FD", "seq": 9, "stmt": 1, "length": 0},
           {"op": "reply", "status": 100, "items": [["int", 4], ["str", "Di"], ["int", 5], ["null"]]},)" +
        kEnd));
    // No result yet.
    for (DBAPICode code : {FETCHONE, FETCHALL})
        expectFailure(run(code).release(), ERROR_USAGE, L"did not return a result set");
    expectFailure(run(FETCHMANY, integer(1)).release(), ERROR_USAGE, L"did not return a result set");
    expectFailure(run(SCROLL, array({integer(1)})).release(), ERROR_USAGE, L"did not return a result set");

    EXPECT_EQ(show(run(EXECUTE, array({text(L"SELECT ID, Name FROM Sample.Person")})).get()), "-1");
    EXPECT_EQ(show(run(DESCRIPTION).get()), "[[ID,4,none,none,10,0,0],[Name,12,none,none,50,0,1]]");
    EXPECT_EQ(show(run(ROWCOUNT).get()), "-1");

    Owned first = run(FETCHONE);
    ASSERT_EQ(show(first.get()), "row");
    CoreObject* row = first->get_core_object();
    Owned length(zorvocore_executeDBAPI_dataRowLength(row));
    EXPECT_EQ(show(length.get()), "2");
    struct Value {
        const char* name;
        Variable* arguments;
        std::string value;  // or the end of the error message
    };
    const Value values[] = {
        {"index", array({integer(0)}), "1"},
        {"index from the end", array({integer(-1)}), "Ann"},
        {"wide name", array({text(L"Name")}), "Ann"},
        {"8-bit name", array({Variable::new_string("ID")}), "1"},
        {"UTF-16 name", array({Variable::new_string(u"Name")}), "Ann"},
        {"slice", array({array({integer(0), integer(2), integer(1), integer(2)})}), "[1,Ann]"},
        {"slice backwards", array({array({integer(1), integer(-1), integer(-1), integer(2)})}), "[Ann,1]"},
        {"index past the row", array({integer(2)}), "Column index 2 is out of range"},
        {"unknown name", array({text(L"Age")}), "Column does not exist"},
        {"no arguments", nullptr, "Invalid argument type"},
        {"an index not in an ARRAY", integer(0), "Invalid argument type"},
        {"empty ARRAY", array({}), "Invalid argument type"},
        {"empty first slot", array({nullptr}), "Invalid argument type"},
        {"a double", array({Variable::new_double(1.0)}), "Invalid argument type"},
        {"slice of three", array({array({integer(0), integer(2), integer(1)})}), "Invalid argument type"},
        {"slice with a double", array({array({integer(0), integer(2), integer(1), Variable::new_double(2)})}),
         "Invalid argument type"},
        {"slice with an empty slot", array({array({integer(0), nullptr, integer(1), integer(2)})}),
         "Invalid argument type"},
    };
    for (const Value& v : values) {
        SCOPED_TRACE(v.name);
        Owned arguments(v.arguments);
        Owned got(zorvocore_executeDBAPI_fetchvalue(row, arguments.get()));
        if (got != nullptr) {
            EXPECT_EQ(show(got.get()), v.value);
        } else {
            EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_BAD_ARG);
            const std::string message = narrow(zorvocore_getLastError()->errorMessage);
            EXPECT_NE(message.find(v.value), std::string::npos) << message;
        }
    }

    EXPECT_EQ(show(run(FETCHMANY, integer(2)).get()), "[[2,Bo],[3,Cy]]");
    EXPECT_EQ(show(run(FETCHMANY, integer(0)).get()), "[]");
    expectFailure(run(FETCHMANY).release(), ERROR_INTERNAL, L"null pointer exception");
    expectFailure(run(FETCHMANY, text(L"2")).release(), ERROR_BAD_ARG, L"only 'int' accepted");
    expectFailure(run(FETCHMANY, Variable::new_double(2)).release(), ERROR_BAD_ARG, L"only 'int' accepted");

    // Scrolling: back to rows already read, forward into the second block.
    const auto scrolledTo = [&](Variable* arguments) {
        Owned r = run(SCROLL, arguments);
        if (r == nullptr || r->get_type() != Variable::CORE_OBJECT || r->get_core_object() == nullptr)
            return show(r.get());
        Owned id(zorvocore_executeDBAPI_fetchvalue(r->get_core_object(), Owned(array({integer(0)})).get()));
        return show(id.get());
    };
    EXPECT_EQ(scrolledTo(array({integer(1), text(L"absolute")})), "1");
    EXPECT_EQ(scrolledTo(array({integer(1)})), "2");
    EXPECT_EQ(scrolledTo(array({integer(2), text(L"relative")})), "4");
    EXPECT_EQ(scrolledTo(array({integer(-1)})), "3");
    struct Bad {
        Variable* arguments;
        const wchar_t* details;
    };
    const Bad bad[] = {
        {nullptr, L"Incorrect number of arguments"},
        {integer(1), L"Incorrect number of arguments"},
        {array({}), L"Incorrect number of arguments"},
        {array({integer(1), text(L"absolute"), text(L"x")}), L"Incorrect number of arguments"},
        {array({text(L"1")}), L"only 'int' accepted"},
        {array({integer(1), text(L"sideways")}), L"use 'relative' or 'absolute'"},
        {array({integer(-1), text(L"absolute")}), L"are not allowed."},
    };
    for (const Bad& b : bad) expectFailure(run(SCROLL, b.arguments).release(), ERROR_BAD_ARG, b.details);

    EXPECT_EQ(show(run(FETCHALL).get()), "[[4,Di],[5,none]]");
    // Past the end: no row, and no more exchanges.
    EXPECT_EQ(show(run(FETCHONE).get()), "none");
    EXPECT_EQ(show(run(FETCHMANY, integer(3)).get()), "none");
    EXPECT_EQ(show(run(FETCHALL).get()), "none");
    EXPECT_EQ(scrolledTo(array({integer(1)})), "none");
    // The stored rows stay reachable; before the first one is an error.
    EXPECT_EQ(scrolledTo(array({integer(5), text(L"absolute")})), "5");
    expectFailure(run(SCROLL, array({integer(-20)})).release(), ERROR_SYSTEM, L"lies before the first row");
    EXPECT_EQ(show(run(ROWCOUNT).get()), "-1");
    // The row fetched first outlives the fetching.
    Owned id(zorvocore_executeDBAPI_fetchvalue(row, Owned(array({integer(1)})).get()));
    EXPECT_EQ(show(id.get()), "Ann");

    // A closed cursor answers only its state; a row of it reads no more.
    EXPECT_EQ(show(run(CLOSE).get()), "none");
    EXPECT_EQ(show(run(IS_CLOSED).get()), "true");
    EXPECT_EQ(show(run(ROWCOUNT).get()), "-1");
    EXPECT_EQ(show(run(CLOSE).get()), "none");
    for (DBAPICode code : {FETCHONE, FETCHALL, DESCRIPTION, NEXTSET})
        expectFailure(run(code).release(), ERROR_CURSOR_CLOSED, L"Cursor closed");
    expectFailure(run(EXECUTE, array({text(L"SELECT 1")})).release(), ERROR_CURSOR_CLOSED, L"Cursor closed");
    expectFailure(zorvocore_executeDBAPI_fetchvalue(row, Owned(array({integer(1)})).get()), ERROR_CURSOR_CLOSED,
                  L"DataRow is inaccessible and/or Cursor is closed");
    finish();
    // The row outlives its cursor too.
    expectFailure(zorvocore_executeDBAPI_fetchvalue(row, Owned(array({integer(1)})).get()), ERROR_CURSOR_CLOSED,
                  L"DataRow is inaccessible and/or Cursor is closed");
    expectFailure(zorvocore_executeDBAPI_dataRowLength(row), ERROR_CURSOR_CLOSED,
                  L"DataRow is inaccessible and/or Cursor is closed");
}

// Procedure calls: argument errors before anything is sent; an update
// procedure's output values and count; a procedure with several results
// (a result set, an update count, the end) walked with NEXTSET.
TEST_F(ExportedCursor, CallingProcedures) {
    const std::string parameter = R"(["int", 10], ["int", 0], ["int", 1])";
    ASSERT_NO_FATAL_FAILURE(open(
        R"({"op": "expect", "type": "SP", "seq": 5, "stmt": 1, "items": [["text", "p"]]},
           {"op": "reply", "items": [["int", 0], ["int", 2],
               ["int", 12], )" + parameter + R"(, ["text", "A"], ["int", 0],
               ["int", 12], )" + parameter + R"(, ["text", "B"], ["int", 0]]},
           {"op": "expect", "type": "SU", "seq": 7, "stmt": 1,
            "items": [["int", 0], ["int", 0], ["int", 0], ["int", 1], ["int", 2], ["int", 5], ["undef"]]},
           {"op": "reply", "items": [["int", 5], ["wstr", "out"], ["int", 1]]},
           {"op": "expect", "type": "SP", "seq": 9, "stmt": 2, "items": [["text", "q"]]},
           {"op": "reply", "items": [["int", -1], ["int", 1],
               ["int", 4], )" + parameter + R"(, ["text", "A"], ["int", 0]]},
           {"op": "expect", "type": "MS", "seq": 11, "stmt": 2,
            "items": [["int", 0], ["int", 0], ["int", 1], ["int", 1], ["int", 5]]},
           {"op": "reply", "status": 100, "items": [["int", 5], ["int", -1], ["int", 1], )" + column("C", 4, 10, 1) +
        R"(, ["int", 1], ["int", 2]]},
           {"op": "expect", "type": "MR", "seq": 13, "stmt": 2, "items": [["int", 1]]},
           {"op": "reply", "items": [["int", 3]]},
           {"op": "expect", "type": "MR", "seq": 15, "stmt": 2, "items": [["int", 1]]},
           {"op": "reply", "items": [["int", -2]]},)" +
        kEnd));
    expectFailure(run(CALLPROC).release(), ERROR_INTERNAL, L"null pointer exception");
    expectFailure(run(CALLPROC, array({integer(1)})).release(), ERROR_BAD_ARG, L"Invalid SQL string type");
    expectFailure(run(CALLPROC, array({text(L"{call p(?)}"), integer(1)})).release(), ERROR_BAD_ARG,
                  L"Provide parameters in a list format");

    EXPECT_EQ(show(run(CALLPROC, array({text(L"{call p(?, ?)}"), array({integer(5), Variable::new_none()})})).get()),
              "[5,out]");
    EXPECT_EQ(show(run(ROWCOUNT).get()), "1");
    EXPECT_EQ(show(run(DESCRIPTION).get()), "none");
    EXPECT_EQ(show(run(NEXTSET).get()), "none");

    EXPECT_EQ(show(run(CALLPROC, array({text(L"{call q(?)}"), array({integer(5)})})).get()), "true");
    EXPECT_EQ(show(run(DESCRIPTION).get()), "[[C,4,none,none,10,0,1]]");
    EXPECT_EQ(show(run(FETCHALL).get()), "[[1],[2]]");
    EXPECT_EQ(show(run(NEXTSET).get()), "none");  // an update count
    EXPECT_EQ(show(run(ROWCOUNT).get()), "3");
    EXPECT_EQ(show(run(NEXTSET).get()), "none");  // the end
    EXPECT_EQ(show(run(ROWCOUNT).get()), "-1");
    EXPECT_EQ(show(run(NEXTSET).get()), "none");  // nothing more is asked
    finish();
}

}  // namespace
