// The SQL operations of the exported interface through the shared library:
// the code range, and handles of the wrong class or none at every entry
// point, which fail with ERROR_BAD_ARG and a null result instead of a crash.

#include <gtest/gtest.h>

#include <memory>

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
