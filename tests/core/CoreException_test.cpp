// Error codes, the message table and message composition.

#include <gtest/gtest.h>

#include "CoreException.h"
#include "SQLException.h"
#include "zorvocore/CoreObject.h"

using namespace zorvo;

TEST(CoreException, TableHasFortyNineContiguousEntries) {
    const auto& table = errorCodeDescription();
    EXPECT_EQ(table.size(), 49u);
    EXPECT_EQ(table.count(ERROR_NO_ERROR), 1u);
    for (int code = 1000; code <= 1047; ++code)
        EXPECT_EQ(table.count(static_cast<ErrorCode>(code)), 1u) << code;
}

TEST(CoreException, Composition) {
    struct Case {
        CoreException e;
        ErrorCode code;
        const wchar_t* message;
    };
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
        EXPECT_STREQ(c.e.what(), "");
    }
}

TEST(CoreException, SqlExceptionCarriesItsCodeAndIsACoreException) {
    try {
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
    c = a;
    EXPECT_EQ(b.code(), ERROR_NUM);
    EXPECT_EQ(c.wwhat(), a.wwhat());
}

namespace {
struct Counted : CoreObject {
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    int* deleted;
};
}  // namespace

TEST(CoreObject, LastReferenceDeletes) {
    int deleted = 0;
    auto* o = new Counted(&deleted);
    EXPECT_EQ(o->reference_count(), 1);
    o->increment_reference_count();
    o->decrement_reference_count();
    EXPECT_EQ(deleted, 0);
    o->decrement_reference_count();
    EXPECT_EQ(deleted, 1);
}
