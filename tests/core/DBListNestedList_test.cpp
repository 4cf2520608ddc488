// Lists inside list items: a TAVOLIST value written as one byte item, and
// byte items decoded into TAVOList values by MetaType.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CoreException.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "DBList.h"
#include "ListItem.h"
#include "TAVOList.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// A list holding the given encoded items, owned by the returned value.
std::unique_ptr<Variable> listValue(const char* hex, bool compactDouble = false) {
    std::vector<byte> bytes = fromHex(hex);
    auto* list = new TAVOList(bytes.data(), bytes.size(), Unicode, compactDouble);
    // The list is not released here, since its reference passes to the returned Variable.
    return std::unique_ptr<Variable>(Variable::new_tavolist_TRANSFER(list));
}

// Steps onto the single item and then decodes it by the given type. The local bytes end with the
// call while the result lives on, so this helper suits values that do not borrow from the list.
std::unique_ptr<Variable> decode(const char* itemHex, MetaType type) {
    std::vector<byte> bytes = fromHex(itemHex);
    ListItem it(bytes.data(), bytes.size());
    DBList::getListElement(&it);
    return std::unique_ptr<Variable>(DBList::get(type, &it, Unicode, false));
}

}  // namespace

TEST(DBListNestedList, ValueIsWrittenAsOneByteItem) {
    struct Case {
        const char* list;
        const char* item;
    };
    // The six list bytes get a two-byte prefix: length 08, which counts the prefix too, and type
    // 01. An empty list leaves only the prefix, 0201, the same bytes as a null item.
    const Case cases[] = {
        {"030401030402", "0801030401030402"},
        {"", "0201"},
    };
    for (const Case& c : cases) {
        auto value = listValue(c.list);
        byte buffer[64] = {};
        size_t offset = 0;
        DBList::set(value.get(), buffer, offset, Unicode, false);
        EXPECT_EQ(toHex(buffer, offset), c.item) << c.list;
    }
}

TEST(DBListNestedList, CompactDoubleListIntoPlainWriterFailsAndWritesNothing) {
    auto value = listValue("0408803F", true);
    byte buffer[64] = {};
    // Starts at 3 and not 0, so that an offset left alone can be told from one that was reset.
    size_t offset = 3;
    EXPECT_EQ(errorOf([&] { DBList::set(value.get(), buffer, offset, Unicode, false); }), ERROR_COMP_DOUBLE);
    EXPECT_EQ(offset, 3u);
    offset = 0;
    // The same list goes through once the writer allows compact doubles: four bytes plus the
    // prefix make a length of 06.
    DBList::set(value.get(), buffer, offset, Unicode, true);
    EXPECT_EQ(toHex(buffer, offset), "06010408803F");
}

TEST(DBListNestedList, DecodesByMetaType) {
    auto nested = decode("0801030401030402", NULLABLE_TAVOLIST);
    ASSERT_EQ(nested->get_type(), Variable::TAVOLIST);
    const auto* list = static_cast<const TAVOList*>(nested->get_core_object());
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(list->toString(), L"$lb(1,2)");
    // The one reference is the one held by the Variable, so deleting nested also frees the list.
    EXPECT_EQ(list->reference_count(), 1);

    // 0201 may mean null or an empty list, and the requested type decides: the nullable one gives
    // NONE, the non-null one a list without items.
    EXPECT_EQ(decode("0201", NULLABLE_TAVOLIST)->get_type(), Variable::NONE);
    auto empty = decode("0201", NON_NULL_TAVOLIST);
    ASSERT_EQ(empty->get_type(), Variable::TAVOLIST);
    EXPECT_EQ(static_cast<const TAVOList*>(empty->get_core_object())->count(), 0u);
}

TEST(DBListNestedList, BytesThatAreNoListFail) {
    // The payload is FF 05. Its first byte announces an item far longer than the single byte that
    // follows, so it cannot be walked as a list.
    EXPECT_EQ(errorOf([] { decode("0401FF05", NON_NULL_TAVOLIST); }), ERROR_NOT_LIST);
}
