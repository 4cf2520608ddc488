// ListReader: stepping through items with bounds checks, undefined items,
// nested lists and output-parameter lists, and the typed readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CoreException.h"
#include "CoreOption.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "ListReader.h"
#include "TAVOList.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// A reader over its own copy of `hex`, kept alive with it.
struct HexList {
    explicit HexList(const std::string& hex, TAVOLocale locale = Unicode)
        : bytes(fromHex(hex)), reader(bytes.data(), bytes.size(), locale) {}
    // Must stay declared before the reader: members are initialised in this order, and the reader
    // is built from the pointer and size of these bytes.
    std::vector<byte> bytes;
    ListReader reader;
};

}  // namespace

TEST(ListReader, StepsThroughItemsToTheEnd) {
    // The literals are split at item borders. The items take 1, 2, 3 and 5 bytes, which gives the
    // offsets 1, 3, 6 and 11 below.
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
    // Standing at the end after the last item is not yet being past it.
    EXPECT_FALSE(r.isPastLastItem());
    EXPECT_EQ(errorOf([&] { r.next(); }), ERROR_END_OF_LIST);
    EXPECT_EQ(r.getOffset(), 11);
}

TEST(ListReader, TruncatedItemsFailWithoutMoving) {
    // Each tail after the first complete item breaks off early. For example, 05 promises five
    // bytes and is alone, and 0401 promises four and has two.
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
        // The undefined item is consumed although the call throws; otherwise the next call would
        // meet it again instead of the null item. Running out of items, by contrast, leaves the
        // offset alone.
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
        // The inner item is 7 bytes long: length, type and 5 bytes of content. The null item in
        // front yields no reader but is still stepped over.
        HexList l("0201" "07" "01" "030401" "0201");  // null, then a list of two items
        EXPECT_EQ(l.reader.getInnerList(Unicode), nullptr);
        inner.reset(l.reader.getInnerList(iso8859_1));
        EXPECT_TRUE(l.reader.isEnd());
    }
    // The outer list and its buffer are gone by now, so the inner reader can only work on bytes of
    // its own. Its offsets count from its own start.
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
    // Offset 3 marks the start of the range. The two steps that follow move to offset 7, so the
    // copy holds the 4 bytes 030402 and 01.
    const int begin = r.getOffset();
    r.next();
    r.next();
    std::unique_ptr<ListReader> out(r.getOutputParameterList(begin, false));
    EXPECT_EQ(out->getBufferSize(), 4u);
    // Asking for a leading null adds 3 bytes in front of the same range, which the first step then
    // passes. The source reader is not changed by the first copy.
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
    // The start must lie between 0 and the current offset, here 3. A start equal to the offset is
    // allowed and gives an empty list. The delete frees the reader should a call unexpectedly
    // succeed.
    EXPECT_EQ(errorOf([&] { delete l.reader.getOutputParameterList(-1, false); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { delete l.reader.getOutputParameterList(4, false); }), ERROR_INTERNAL);
    std::unique_ptr<ListReader> empty(l.reader.getOutputParameterList(3, false));
    EXPECT_TRUE(empty->isEnd());
}

TEST(ListReader, TypedReaders) {
    HexList l("030401" "0205" "0A08000000000000F03F" "0406FE7D" "0501616263" "0406FE7D" "0402AC20" "0501616263"
              "0201" "030401" "0A08000000000000F87F");
    // Each typed reader takes the next item, so the calls must stay in the order of the items
    // above.
    ListReader& r = l.reader;
    EXPECT_EQ(r.getInt(), 1);
    EXPECT_EQ(r.getSize(), SIZE_MAX);  // -1 as the same 64 bits
    EXPECT_EQ(r.getDouble(), 1.0);
    int exponent = 0;
    EXPECT_EQ(r.getDecimal(exponent), 125);
    EXPECT_EQ(exponent, -2);
    EXPECT_EQ(r.getAsciiString(), "abc");
    // The item is the decimal 125 with exponent -2, and reading it as text gives 1.25.
    EXPECT_EQ(r.getWideString(), L"1.25");
    EXPECT_EQ(r.getUnicodeString(), u"\u20AC");
    EXPECT_EQ(r.getCOREF().val, "abc");
    EXPECT_FALSE(r.getBool());
    EXPECT_TRUE(r.getBool());
    EXPECT_TRUE(r.getBool());  // NaN counts as true
    EXPECT_TRUE(r.isEnd());
}

TEST(ListReader, NumbersThatDoNotFitAreErrors) {
    // 1 * 10^127 has no 64-bit integer (nor size); an infinite double no
    // decimal; the text 99999999999999999999 no size.
    HexList l("0406" "7F01" "0406" "7F01" "0A08000000000000F07F" "1601" "3939393939393939393939393939393939393939");
    // A failed conversion still consumes its item. That is why the four calls each meet a new item
    // and the reader ends at the end of the list.
    EXPECT_EQ(errorOf([&] { l.reader.getInt(); }), ERROR_NUM);
    EXPECT_EQ(errorOf([&] { l.reader.getSize(); }), ERROR_NUM);
    int exponent = 0;
    EXPECT_EQ(errorOf([&] { l.reader.getDecimal(exponent); }), ERROR_NUM);
    EXPECT_EQ(errorOf([&] { l.reader.getSize(); }), ERROR_NUM);
    EXPECT_TRUE(l.reader.isEnd());
}

TEST(ListReader, DecodesIntoVariables) {
    HexList l("0501616263" "0201" "030405" "0201");
    std::unique_ptr<Variable> text(l.reader.get());
    EXPECT_EQ(text->m_iType, Variable::CCHARS);
    EXPECT_EQ(text->get_string(), "abc");
    // The requested type decides what a null item becomes: no value for a nullable integer, and
    // the integer 0 for a non-null one.
    std::unique_ptr<Variable> none(l.reader.getVariable(NULLABLE_INTEGER));
    EXPECT_EQ(none->m_iType, Variable::NONE);
    std::unique_ptr<Variable> five(l.reader.getVariable(NON_NULL_INTEGER));
    EXPECT_EQ(five->m_iData, 5);
    std::unique_ptr<Variable> zero(l.reader.getVariable(NON_NULL_INTEGER));
    EXPECT_EQ(zero->m_iType, Variable::INT64);
    EXPECT_EQ(zero->m_iData, 0);

    // Reading at an offset also moves the reader. The item at 7 is 3 bytes long, so the position
    // goes back from 12 to 10.
    std::unique_ptr<Variable> again(l.reader.getAtOffset(7));
    EXPECT_EQ(again->m_iData, 5);
    EXPECT_EQ(l.reader.getOffset(), 10);
    EXPECT_EQ(errorOf([&] { delete l.reader.getAtOffset(-1); }), ERROR_END_OF_LIST);
    // The list is 12 bytes long, so 13 lies beyond its end.
    EXPECT_EQ(errorOf([&] { delete l.reader.getAtOffset(13); }), ERROR_END_OF_LIST);
}

TEST(ListReader, BytesAreAlwaysTheCallersOwn) {
    for (bool borrow : {false, true}) {
        SCOPED_TRACE(borrow);
        // The option is global, so it is switched off again after the loop. With either setting
        // the returned bytes must lie outside the list's buffer, because the caller frees them.
        CoreOption::set_BORROW_BUFFER_ELEMENTS(borrow);
        HexList l("0501616263" "0402AC20" "0201");
        size_t len = 0;
        // Starts as the opposite of the first expected value, so the reader has to set it.
        bool unicode = true;
        std::unique_ptr<byte[]> text(l.reader.getBytes(len, unicode));
        EXPECT_EQ(toHex(text.get(), len), "616263");
        EXPECT_FALSE(unicode);
        EXPECT_TRUE(text.get() < l.bytes.data() || text.get() >= l.bytes.data() + l.bytes.size());
        std::unique_ptr<byte[]> wide(l.reader.getBytes(len, unicode));
        EXPECT_EQ(toHex(wide.get(), len), "AC20");
        EXPECT_TRUE(unicode);
        std::unique_ptr<byte[]> null(l.reader.getBytes(len, unicode));
        EXPECT_EQ(len, 0u);
    }
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
}

TEST(ListReader, ObjectReferenceVariantsFillTheRecord) {
    // An 8-bit and a UTF-16 object reference, then a plain text item.
    HexList l("04193132" "061A31003200" "0501616263" "04193132");
    ListReader& r = l.reader;
    WOREF w;
    EXPECT_EQ(r.getAsciiString(w), "12");
    EXPECT_EQ(w.val, L"12");
    UOREF u;
    // The record and the returned variable both receive the reference, and the variable's kind
    // tells it from plain text.
    std::unique_ptr<Variable> v(r.get(false, u));
    EXPECT_EQ(v->m_iType, Variable::WCHARS_OREF);
    EXPECT_EQ(u.val, u"12");
    // Plain text is returned as usual, but it must not overwrite a record that an earlier
    // reference may have filled.
    WOREF untouched{L"keep"};
    EXPECT_EQ(r.getWideString(untouched), L"abc");
    EXPECT_EQ(untouched.val, L"keep");
    size_t len = 0;
    bool unicode = false;
    UOREF u2;
    std::unique_ptr<byte[]> bytes(r.getBytes(len, unicode, u2));
    EXPECT_EQ(u2.val, u"12");
    EXPECT_EQ(errorOf([&] { r.getWOREF(); }), ERROR_END_OF_LIST);
}

TEST(ListReader, NestedListsBecomeTAVOLists) {
    // A nested list (1, "abc"), a null item, bytes that are not a list.
    HexList l("0A01" "030401" "0501616263" "0201" "0401" "0501");
    // Lists are counted references, so the tests give them back by lowering the count instead of
    // deleting them. A new list starts at 1, and one release balances it.
    auto release = [](TAVOList* list) { list->decrement_reference_count(); };
    std::unique_ptr<TAVOList, decltype(release)> nested(l.reader.getList(), release);
    EXPECT_EQ(nested->count(), 2u);
    EXPECT_EQ(toHex(nested->data(), nested->size()), "0304010501616263");
    EXPECT_EQ(nested->getCharSet(), Unicode);
    EXPECT_FALSE(nested->isCompactDoubleEnabled());
    EXPECT_EQ(nested->reference_count(), 1);
    // A null item gives an empty list here, whereas getInnerList gives a null pointer.
    std::unique_ptr<TAVOList, decltype(release)> empty(l.reader.getList(), release);
    EXPECT_EQ(empty->count(), 0u);
    // The content 0501 promises five bytes but has only two, so it cannot be read as a list.
    EXPECT_EQ(errorOf([&] { release(l.reader.getList()); }), ERROR_NOT_LIST);
}

TEST(ListReader, NestedListTextIsLatin1EvenFromAnEightBitServer) {
    // In ISO 8859-15 the byte A4 is the euro sign; the nested list reads it
    // as U+00A4, since nested lists always follow the Unicode-server rules.
    HexList l("0301A4" "0501" "0301A4", iso8859_15);
    EXPECT_EQ(l.reader.getWideString(), L"\u20AC");  // the outer list uses the locale
    auto release = [](TAVOList* list) { list->decrement_reference_count(); };
    std::unique_ptr<TAVOList, decltype(release)> nested(l.reader.getList(), release);
    // Positions in the list start at 1, so this is its only item.
    std::unique_ptr<Variable> text(nested->get(1, NULLABLE_STRING));
    EXPECT_EQ(text->get_wstring(), L"\u00A4");
}
