// Error codes, the message table and message composition.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "CoreException.h"
#include "SQLException.h"
#include "zorvocore/CoreObject.h"

using namespace zorvo;

namespace {

// Makes the text and the value from one token, so the name looked up in the reference file cannot
// drift from the enumerator it stands for.
#define ZORVO_CODE(name) {#name, name}
const std::map<std::string, ErrorCode> enumerators = {
    ZORVO_CODE(ERROR_NO_ERROR), ZORVO_CODE(ERROR_GENERAL), ZORVO_CODE(ERROR_SYSTEM),
    ZORVO_CODE(ERROR_INTERNAL), ZORVO_CODE(ERROR_SERVER_TIMEOUT), ZORVO_CODE(ERROR_SHARED_CON_ERROR),
    ZORVO_CODE(ERROR_FAILED_TO_CONNECT), ZORVO_CODE(ERROR_FAILED_TO_ACCEPT), ZORVO_CODE(ERROR_FAILED_TO_SEND),
    ZORVO_CODE(ERROR_FAILED_TO_RECEIVE), ZORVO_CODE(ERROR_FAILED_TO_LISTEN), ZORVO_CODE(ERROR_SERVER_DISCONNECT),
    ZORVO_CODE(ERROR_LINK_FAILURE), ZORVO_CODE(ERROR_CONNECTION_CLOSED), ZORVO_CODE(ERROR_CURSOR_CLOSED),
    ZORVO_CODE(ERROR_BAD_ARG), ZORVO_CODE(ERROR_LARGE_ARG), ZORVO_CODE(ERROR_EMPTY_ARG),
    ZORVO_CODE(ERROR_BAD_POS_ARG), ZORVO_CODE(ERROR_UNTERM_ARG), ZORVO_CODE(ERROR_NUM),
    ZORVO_CODE(ERROR_DOUBLE), ZORVO_CODE(ERROR_FLOAT), ZORVO_CODE(ERROR_DECIMAL_OVERFLOW),
    ZORVO_CODE(ERROR_NAN_TO_INT), ZORVO_CODE(ERROR_INF_TO_INT), ZORVO_CODE(ERROR_ENCODING),
    ZORVO_CODE(ERROR_OLD_PROTOCOL), ZORVO_CODE(ERROR_8BIT_SERVER), ZORVO_CODE(ERROR_UNIMPL),
    ZORVO_CODE(ERROR_UNSUPPORTED), ZORVO_CODE(ERROR_UNKNOWN), ZORVO_CODE(ERROR_NOT_LIST),
    ZORVO_CODE(ERROR_WRONG_INDEX), ZORVO_CODE(ERROR_UNKNOWN_TYPE), ZORVO_CODE(ERROR_UNKNOWN_ARG),
    ZORVO_CODE(ERROR_END_OF_LIST), ZORVO_CODE(ERROR_UNDEFINED_LIST), ZORVO_CODE(ERROR_COMP_DOUBLE),
    ZORVO_CODE(ERROR_MESSAGE_TYPE), ZORVO_CODE(ERROR_MESSAGE_INVALID), ZORVO_CODE(ERROR_MESSAGE_SEQ),
    ZORVO_CODE(ERROR_MESSAGE_TOO_LARGE), ZORVO_CODE(ERROR_BUFFER_TOO_SMALL), ZORVO_CODE(ERROR_MEMORY_NREALLOC),
    ZORVO_CODE(ERROR_SQL), ZORVO_CODE(ERROR_PARAMETER), ZORVO_CODE(ERROR_SQL_STATEMENT),
    ZORVO_CODE(ERROR_USAGE),
};
#undef ZORVO_CODE

}  // namespace

// The whole table, code, enumerator and text, against the reference data.
TEST(CoreException, MessageTableMatchesTheReference) {
    // The directory macro has to be a string literal here, since it is joined to the file name at
    // compile time.
    std::ifstream in(ZORVO_TEST_DATA_DIR "/error_messages.tsv");
    ASSERT_TRUE(in);
    const auto& table = errorCodeDescription();
    size_t rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string code, name, text;
        std::getline(fields, code, '\t');
        std::getline(fields, name, '\t');
        // Read without a tab delimiter, so the text runs to the end of the line.
        std::getline(fields, text);
        SCOPED_TRACE(line);
        ++rows;
        // Stops the test for a name without an enumerator, since at() on the next line would
        // throw.
        ASSERT_EQ(enumerators.count(name), 1u);
        const ErrorCode value = enumerators.at(name);
        EXPECT_EQ(static_cast<int>(value), std::stoi(code));
        ASSERT_EQ(table.count(value), 1u);
        EXPECT_EQ(std::wstring(table.at(value)), widenBytes(text));
        // An exception made from a code alone has the table text as its whole message.
        EXPECT_EQ(CoreException(value).wwhat(), widenBytes(text));
    }
    // The loop goes from the file to the two maps, so it cannot see an entry that the file lacks.
    // Equal sizes close that gap: a new code has to be added to the file, the table and the map
    // above, and this count raised.
    EXPECT_EQ(rows, 49u);
    EXPECT_EQ(table.size(), rows);
    EXPECT_EQ(enumerators.size(), rows);
    EXPECT_EQ(sizeof(ErrorCode), 4u);
}

TEST(CoreException, Composition) {
    struct Case {
        CoreException e;
        ErrorCode code;
        const wchar_t* message;
    };
    // With a code, the message is the table text, and "; Details: " follows whenever a details
    // argument is given, even an empty one. A code outside the table, such as 999, borrows the
    // text of the general error but is still returned by code(). Text without a code becomes the
    // whole message under ERROR_GENERAL. Narrow text is widened byte by byte, so C3 A9 gives two
    // characters and not one.
    const Case cases[] = {
        {CoreException(), ERROR_GENERAL, L""},
        {CoreException(ERROR_NO_ERROR), ERROR_NO_ERROR, L"<NO ERROR> No error"},
        {CoreException(ERROR_SQL, std::wstring(L"x")), ERROR_SQL, L"<SQL ERROR>; Details: x"},
        {CoreException(ERROR_BAD_ARG, std::wstring()), ERROR_BAD_ARG,
         L"<ARGUMENT ERROR> Bad argument given; Details: "},
        {CoreException(static_cast<ErrorCode>(999)), static_cast<ErrorCode>(999),
         L"<GENERAL ERROR> General error"},
        {CoreException(static_cast<ErrorCode>(1048), std::string("d")), static_cast<ErrorCode>(1048),
         L"<GENERAL ERROR> General error; Details: d"},
        {CoreException(std::string("plain")), ERROR_GENERAL, L"plain"},
        {CoreException(L"wide"), ERROR_GENERAL, L"wide"},
        {CoreException("\xC3\xA9"), ERROR_GENERAL, L"\u00C3\u00A9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.code(), c.code);
        EXPECT_EQ(c.e.wwhat(), c.message);
        // The narrow what() is empty in each case; a handler has to use wwhat() to get the text.
        EXPECT_STREQ(c.e.what(), "");
    }
}

TEST(CoreException, SqlExceptionCarriesItsCodeAndIsACoreException) {
    try {
        // The server's number, -30, is kept apart from the core code, which is ERROR_SQL. Catching
        // by reference to the base keeps the whole object, so the cast below can still reach the
        // number.
        throw SQLException(-30, std::wstring(L"Table not found"));
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_SQL);
        EXPECT_EQ(e.wwhat(), L"<SQL ERROR>; Details: Table not found");
        EXPECT_EQ(dynamic_cast<const SQLException&>(e).getSqlCode(), -30);
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(CoreException, CopyAndAssignment) {
    CoreException a(ERROR_NUM, std::wstring(L"abc"));
    CoreException b(a);
    CoreException c;
    // c already holds a general error with an empty message, so the assignment has to replace both
    // the code and the text.
    c = a;
    EXPECT_EQ(b.code(), ERROR_NUM);
    EXPECT_EQ(c.wwhat(), a.wwhat());
}

namespace {
// Reports its own destruction through the caller's counter, which must outlive the object. The
// counter can still be read when the object is gone.
struct Counted : CoreObject {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};
}  // namespace

TEST(CoreObject, LastReferenceDeletes) {
    int deleted = 0;
    // Has to come from new, because the last decrement deletes the object. The creator starts with
    // one reference, so the count goes 1, 2, 1 and then 0.
    auto* o = new Counted(&deleted);
    EXPECT_EQ(o->reference_count(), 1);
    o->increment_reference_count();
    o->decrement_reference_count();
    EXPECT_EQ(deleted, 0);
    // Gives up the creator's reference. From here on o dangles, and just the counter may be read.
    o->decrement_reference_count();
    EXPECT_EQ(deleted, 1);
}
