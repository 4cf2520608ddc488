// The catch pattern of the exported interface as a helper, and the option
// that only the library itself can read back (the reference threshold).

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "Connection.h"
#include "ExportBoundary.h"
#include "SQLException.h"
#include "zorvocore/zorvocore.h"

using namespace zorvo;

TEST(ExportBoundary, SuccessReturnsTheResultAndLeavesTheRecord) {
    std::thread([] {
        // Fills the record with recognisable values, so a successful call that cleared or replaced
        // a part of it would show up below.
        coreLastError = ErrorDescriptor{ERROR_NUM, -7, L"earlier"};
        EXPECT_EQ(guarded(-1, [] { return 5; }), 5);
        int runs = 0;
        // This form takes no fallback, as the callable returns nothing.
        guarded([&] { ++runs; });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(coreLastError.errorCode, ERROR_NUM);
        EXPECT_EQ(coreLastError.sqlcode, -7);
        EXPECT_EQ(coreLastError.errorMessage, L"earlier");
    }).join();
}

// The steps share one record and depend on their order: the SQL code -104 stored first must
// survive the later failures, which replace only the error code and the message.
TEST(ExportBoundary, FailuresAreStoredInOrder) {
    std::thread([] {
        // SQLException before CoreException: the SQL code is kept.
        EXPECT_EQ(guarded(false, []() -> bool { throw SQLException(-104, std::string("syntax")); }), false);
        EXPECT_EQ(coreLastError.errorCode, ERROR_SQL);
        EXPECT_EQ(coreLastError.sqlcode, -104);
        EXPECT_EQ(coreLastError.errorMessage, L"<SQL ERROR>; Details: syntax");

        guarded([] { throw CoreException(ERROR_USAGE); });
        EXPECT_EQ(coreLastError.errorCode, ERROR_USAGE);
        EXPECT_EQ(coreLastError.sqlcode, -104);
        EXPECT_EQ(coreLastError.errorMessage, L"<USAGE ERROR>");

        // A standard exception is stored as a system error with its own text, and the caller gets
        // the fallback, here a null pointer.
        Variable* none = guarded(nullptr, []() -> Variable* { throw std::out_of_range("index 3"); });
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(coreLastError.errorCode, ERROR_SYSTEM);
        EXPECT_EQ(coreLastError.errorMessage, L"index 3");

        // A thrown value that is no exception object still does not escape. Its text is not used;
        // a fixed message is stored.
        guarded([] { throw "a C string"; });
        EXPECT_EQ(coreLastError.errorCode, ERROR_UNKNOWN);
        EXPECT_EQ(coreLastError.errorMessage, L"<SUPPORT ERROR> Unknown error occured");
        EXPECT_EQ(coreLastError.sqlcode, -104);
    }).join();
}

TEST(ExportBoundary, RequireValue) {
    std::unique_ptr<Variable> v(Variable::new_integer(1));
    // Comparing addresses shows that the result refers to the same object and is not a copy.
    EXPECT_EQ(&requireValue(v.get()), v.get());
    try {
        requireValue(nullptr);
        FAIL();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_BAD_ARG);
    }
}

TEST(ExportBoundary, ClosedReferenceThreshold) {
    // The threshold is a static member, so this check relies on no earlier test leaving another
    // value behind.
    EXPECT_EQ(Connection::closed_proxy_update_threshold, 100u);
    std::unique_ptr<Variable> three(Variable::new_integer(3));
    zorvocore_setCoreOption(CLOSED_PROXY_UPDATE_THRESHOLD, three.get());
    EXPECT_EQ(Connection::closed_proxy_update_threshold, 3u);
    // -1 ends up as the same 64 bits read without a sign, which is the largest possible threshold.
    std::unique_ptr<Variable> all(Variable::new_integer(-1));
    zorvocore_setCoreOption(CLOSED_PROXY_UPDATE_THRESHOLD, all.get());
    EXPECT_EQ(Connection::closed_proxy_update_threshold, UINT64_MAX);
    // Puts the starting value back for whatever runs later in the same process.
    Connection::closed_proxy_update_threshold = 100;
}
