// The dynamic-execution request bodies on bytes: the reference a primary
// scope text names, the closed list and the argument count, which must never
// allocate for a count the body cannot hold, and the argument decoding.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "ErrorOf.h"
#include "GatewayBody.h"
#include "ExtensionCallback.h"
#include "GatewayCode.h"
#include "GatewayRequest.h"
#include "ListReader.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

struct ScopeCase {
    const char* name;
    std::function<Variable*()> value;
    GatewayRequest::IOREF oref;
    ErrorCode error;
    const wchar_t* details;
};

class PrimaryScopeTest : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(PrimaryScopeTest, TheDigitsBeforeTheAtSignAreTheReference) {
    const ScopeCase& c = GetParam();
    const std::unique_ptr<Variable> value(c.value());
    if (c.error == ERROR_NO_ERROR) {
        EXPECT_EQ(GatewayRequest::get_oref_from_primary_scope(value.get()), c.oref);
        return;
    }
    const CoreException e = thrown([&] { GatewayRequest::get_oref_from_primary_scope(value.get()); });
    EXPECT_EQ(e.code(), c.error);
    if (c.details != nullptr) {
        EXPECT_EQ(e.wwhat(), CoreException(c.error, std::wstring(c.details)).wwhat());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PrimaryScopeTest,
    ::testing::Values(
        ScopeCase{"DigitsAndClass", [] { return Variable::new_string(L"42@Demo.Point"); }, 42, ERROR_NO_ERROR, nullptr},
        ScopeCase{"DigitsOnly", [] { return Variable::new_string(L"42"); }, 42, ERROR_NO_ERROR, nullptr},
        ScopeCase{"EightBitDigits", [] { return Variable::new_string("9@X"); }, 9, ERROR_NO_ERROR, nullptr},
        ScopeCase{"Utf16Digits", [] { return Variable::new_string(u"7@A"); }, 7, ERROR_NO_ERROR, nullptr},
        ScopeCase{"ClassName", [] { return Variable::new_string(L"Demo.Point"); }, 0, ERROR_NO_ERROR, nullptr},
        ScopeCase{"LetterAmongDigits", [] { return Variable::new_string(L"4x2@Y"); }, 0, ERROR_NO_ERROR, nullptr},
        ScopeCase{"AtSignFirst", [] { return Variable::new_string(L"@Y"); }, 0, ERROR_NO_ERROR, nullptr},
        ScopeCase{"Empty", [] { return Variable::new_string(L""); }, 0, ERROR_NO_ERROR, nullptr},
        ScopeCase{"LargestReference", [] { return Variable::new_string(L"18446744073709551615@Y"); },
                  18446744073709551615ULL, ERROR_NO_ERROR, nullptr},
        ScopeCase{"BeyondSixtyFourBits", [] { return Variable::new_string(L"18446744073709551616@Y"); }, 0,
                  ERROR_MESSAGE_INVALID, nullptr},
        ScopeCase{"None", [] { return Variable::new_none(); }, 0, ERROR_BAD_ARG, L"Classname or OREF cannot be null"},
        ScopeCase{"Null", [] { return nullptr; }, 0, ERROR_BAD_ARG, L"Classname or OREF cannot be null"},
        ScopeCase{"Integer", [] { return Variable::new_integer(42); }, 0, ERROR_BAD_ARG, L"Invalid Classname or OREF"},
        ScopeCase{"Bytes", [] { return Variable::new_bytes_COPY(reinterpret_cast<const unsigned char*>("42"), 2); }, 0,
                  ERROR_BAD_ARG, L"Invalid Classname or OREF"}),
    [](const ::testing::TestParamInfo<ScopeCase>& info) { return std::string(info.param.name); });

TEST(GatewayRequestEndsWith, AnEmptyEndingAlwaysMatches) {
    EXPECT_TRUE(ends_with(L"5@%Library.ListOfObjects", L"@%Library.ListOfObjects"));
    EXPECT_TRUE(ends_with(L"abc", L""));
    EXPECT_TRUE(ends_with(L"", L""));
    EXPECT_FALSE(ends_with(L"bc", L"abc"));
    EXPECT_FALSE(ends_with(L"5@%Library.ListOfObjectsX", L"@%Library.ListOfObjects"));
}

// Counts from the wire: each closed reference and each argument must be
// there, and a count the body cannot hold fails before anything is made.
TEST(GatewayRequestCounts, CountsBeyondTheBodyFailWithoutAllocating) {
    EXPECT_EQ(readBody([](ListWriter& w) { w.set(2); w.set(5); w.set(6); },
                       [](ListReader& r) { return GatewayRequest::readClosedList(r); }),
              (std::vector<GatewayRequest::IOREF>{5, 6}));
    EXPECT_TRUE(readBody([](ListWriter& w) { w.set(-3); }, [](ListReader& r) { return GatewayRequest::readClosedList(r); })
                    .empty());
    EXPECT_EQ(errorOf([] {
                  readBody([](ListWriter& w) { w.set(static_cast<long>(1) << 62); w.set(5); },
                           [](ListReader& r) { return GatewayRequest::readClosedList(r); });
              }),
              ERROR_END_OF_LIST);
    // The bound is the bytes left (every item takes one at least).
    for (long argc : {-1L, 4L, 1L << 40}) {
        EXPECT_EQ(errorOf([argc] {
                      readBody([argc](ListWriter& w) { w.set(argc); w.set(1); },
                               [](ListReader& r) { return GatewayRequest::readArgumentCount(r); });
                  }),
                  ERROR_BAD_ARG)
            << argc;
    }
    EXPECT_EQ(readBody([](ListWriter& w) { w.set(2); w.set(1); w.set(2); },
                       [](ListReader& r) { return GatewayRequest::readArgumentCount(r); }),
              2u);
}

TEST(GatewayRequestHead, EachRequestReadsItsNamesAndCount) {
    const GatewayRequest::Head construct = readBody(
        [](ListWriter& w) { w.set(42); w.set(std::wstring(L"Demo.Point")); w.set(1); w.set(7); },
        [](ListReader& r) { return GatewayRequest::readHead(DYNAMIC_EXECUTE_CONSTRUCTOR, r); });
    EXPECT_EQ(construct.newOref, 42u);
    EXPECT_EQ(construct.primary->toString(), L"Demo.Point");
    EXPECT_EQ(construct.argc, 1u);
    // A method's null scope item is an empty class name; a property's is
    // NONE, which names nothing.
    const GatewayRequest::Head method = readBody([](ListWriter& w) { w.setNull(); w.setNull(); w.set(0); },
                                                 [](ListReader& r) { return GatewayRequest::readHead(DYNAMIC_EXECUTE_METHOD, r); });
    EXPECT_TRUE(method.primary->is_empty_string());
    EXPECT_TRUE(method.member->is_none());
    const GatewayRequest::Head get = readBody([](ListWriter& w) { w.setNull(); w.set(std::wstring(L"p")); },
                                              [](ListReader& r) { return GatewayRequest::readHead(DYNAMIC_EXECUTE_GET, r); });
    EXPECT_TRUE(get.primary->is_none());
}

class GatewayArgumentTest : public HostScenario {};

// Variants turn a reference into the host object (a proxy made by the host
// here) holding a reference for the caller; other types keep the text and
// queue the reference for release; a missing argument is an error, not
// NONE; a NONE type still steps over its item.
TEST_F(GatewayArgumentTest, ReferencesBecomeObjectsOnlyForVariants) {
    const std::unique_ptr<Connection, void (*)(Connection*)> connection(
        new Connection(nullptr, nullptr), [](Connection* c) { c->decrement_reference_count(); });
    BufferWriter body(Unicode, false);
    body.setAsOref(7ULL);
    body.setAsOref(8ULL);
    body.set(5);
    body.set(6);
    std::vector<byte> bytes(body.getDataBuffer(), body.getDataBuffer() + body.dataSize());
    ListReader reader(bytes.data(), bytes.size(), Unicode);

    const std::unique_ptr<Variable> object(GatewayRequest::readArgument(*connection, reader, NULLABLE_VARIANT));
    ASSERT_EQ(object->get_type(), Variable::EXT_OBJECT);
    ASSERT_EQ(host.proxies().size(), 1u);
    EXPECT_EQ(object->get_pointer(), host.proxies()[0]);
    const std::unique_ptr<Variable> text(GatewayRequest::readArgument(*connection, reader, NULLABLE_STRING));
    EXPECT_EQ(text->toString(), L"8");
    EXPECT_EQ(connection->pendingReleaseCount(), 1u);
    const std::unique_ptr<Variable> skipped(GatewayRequest::readArgument(*connection, reader, NONE));
    EXPECT_TRUE(skipped->is_none());
    const std::unique_ptr<Variable> six(GatewayRequest::readArgument(*connection, reader, NULLABLE_INTEGER));
    EXPECT_EQ(six->get_int64(), 6);
    EXPECT_EQ(errorOf([&] { delete GatewayRequest::readArgument(*connection, reader, NULLABLE_VARIANT); }),
              ERROR_END_OF_LIST);
    // The caller gives the object's reference back, as the gateway does.
    ExtensionCallback::callAndDiscard(DECREF, object.get());
    connection->registry_remove_all();
}

}  // namespace
