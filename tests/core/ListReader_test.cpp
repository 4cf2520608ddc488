// ListReader: stepping through items with bounds checks, undefined items,
// nested lists and output-parameter lists, and the typed readers.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CoreException.h"
#include "HexText.h"
#include "ListReader.h"

using namespace zorvo;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

template <typename F>
ErrorCode errorOf(F&& f) {
    try {
        f();
    } catch (const CoreException& e) {
        return e.code();
    }
    return ERROR_NO_ERROR;
}

// A reader over its own copy of `hex`, kept alive with it.
struct HexList {
    explicit HexList(const std::string& hex, TAVOLocale locale = Unicode)
        : bytes(fromHex(hex)), reader(bytes.data(), bytes.size(), locale) {}
    std::vector<byte> bytes;
    ListReader reader;
};

}  // namespace

TEST(ListReader, StepsThroughItemsToTheEnd) {
    HexList l("01" "0201" "030401" "0501616263");
    ListReader& r = l.reader;
    EXPECT_FALSE(r.isEnd());
    r.next();
    EXPECT_TRUE(r.isUndefined());
    EXPECT_EQ(r.getOffset(), 1);
    r.next();
    EXPECT_FALSE(r.isUndefined());
    EXPECT_EQ(r.getOffset(), 3);
    r.next();
    r.next();
    EXPECT_EQ(r.getOffset(), 11);
    EXPECT_TRUE(r.isEnd());
    EXPECT_FALSE(r.isPastLastItem());
    EXPECT_EQ(errorOf([&] { r.next(); }), ERROR_END_OF_LIST);
    EXPECT_EQ(r.getOffset(), 11);
}

TEST(ListReader, TruncatedItemsFailWithoutMoving) {
    for (const char* hex : {"0501616263" "05", "0501616263" "0401", "0501616263" "000500", "0501616263" "00000000000000"}) {
        SCOPED_TRACE(hex);
        HexList l(hex);
        l.reader.next();
        EXPECT_EQ(errorOf([&] { l.reader.next(); }), ERROR_END_OF_LIST);
        EXPECT_EQ(l.reader.getOffset(), 5);
    }
}

TEST(ListReader, NextUnlessUndefined) {
    HexList l("030401" "01" "0201");
    ListReader& r = l.reader;
    r.nextUnlessUndefined();
    try {
        r.nextUnlessUndefined();
        ADD_FAILURE();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_UNDEFINED_LIST);
        EXPECT_NE(e.wwhat().find(L"Output/Default parameter not assigned a value."), std::wstring::npos);
    }
    // A null item that closes the list is an item, not the end.
    r.nextUnlessUndefined();
    try {
        r.nextUnlessUndefined();
        ADD_FAILURE();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_END_OF_LIST);
        EXPECT_NE(e.wwhat().find(L"No more data"), std::wstring::npos);
    }
}

TEST(ListReader, MoveToEnd) {
    HexList l("030401" "030402");
    l.reader.moveToEnd();
    EXPECT_TRUE(l.reader.isEnd());
    EXPECT_EQ(l.reader.getOffset(), 6);
    EXPECT_EQ(l.reader.getBufferSize(), 6u);
    EXPECT_EQ(errorOf([&] { l.reader.next(); }), ERROR_END_OF_LIST);
}

TEST(ListReader, InnerListIsAnOwnedCopy) {
    std::unique_ptr<ListReader> inner;
    {
        HexList l("0201" "07" "01" "030401" "0201");  // null, then a list of two items
        EXPECT_EQ(l.reader.getInnerList(Unicode), nullptr);
        inner.reset(l.reader.getInnerList(iso8859_1));
        EXPECT_TRUE(l.reader.isEnd());
    }
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->getBufferSize(), 5u);
    inner->next();
    EXPECT_EQ(inner->getOffset(), 3);
    inner->next();
    EXPECT_TRUE(inner->isEnd());
}

TEST(ListReader, OutputParameterListCopiesTheItemsSteppedOver) {
    HexList l("030401" "030402" "01" "030403");
    ListReader& r = l.reader;
    r.next();
    const int begin = r.getOffset();
    r.next();
    r.next();
    std::unique_ptr<ListReader> out(r.getOutputParameterList(begin, false));
    EXPECT_EQ(out->getBufferSize(), 4u);
    std::unique_ptr<ListReader> withNull(r.getOutputParameterList(begin, true));
    EXPECT_EQ(withNull->getBufferSize(), 7u);
    withNull->next();
    EXPECT_EQ(withNull->getOffset(), 3);
    withNull->next();
    EXPECT_EQ(errorOf([&] { withNull->nextUnlessUndefined(); }), ERROR_UNDEFINED_LIST);
    EXPECT_TRUE(withNull->isEnd());
}

TEST(ListReader, OutputParameterListBounds) {
    HexList l("030401");
    l.reader.next();
    EXPECT_EQ(errorOf([&] { delete l.reader.getOutputParameterList(-1, false); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { delete l.reader.getOutputParameterList(4, false); }), ERROR_INTERNAL);
    std::unique_ptr<ListReader> empty(l.reader.getOutputParameterList(3, false));
    EXPECT_TRUE(empty->isEnd());
}
