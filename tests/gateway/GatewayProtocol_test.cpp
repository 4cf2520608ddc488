// The gateway's control-request bodies read from bytes, and the thread's
// context connections with their counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "ErrorOf.h"
#include "GatewayBody.h"
#include "GatewayContext.h"
#include "GatewayProtocol.h"
#include "ListReader.h"
#include "ListWriter.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// CONNECT up to and including the protocol version.
void connectHead(ListWriter& w, int unicode, const char* locale, int version,
                 const std::vector<std::wstring>& packages = {}) {
    // Items have no names on the wire, so this order must match the order in which
    // GatewayProtocol::readConnect takes them. A reordered or missing item shifts every later one.
    w.set(0);
    w.set(unicode);
    w.set(locale);
    w.set(std::wstring(L"4711"));
    w.set(std::wstring(L"USER"));
    // The count comes from the vector, so it agrees with the names that follow. A test that needs
    // a false count has to write its items by hand.
    w.set(static_cast<int>(packages.size()));
    for (const std::wstring& p : packages) w.set(p);
    w.set(true);
    w.set(false);
    w.set(version);
}

// Exceptions from the reader pass through to the caller, which lets the failure tests wrap this
// helper in errorOf.
GatewayProtocol::ConnectRequest readConnect(const std::function<void(ListWriter&)>& items) {
    return readBody(items, [](ListReader& r) { return GatewayProtocol::readConnect(r); });
}

TEST(GatewayConnectRequest, ABodyEndingAfterTheVersionKeepsTheDefaults) {
    const auto request = readConnect([](ListWriter& w) { connectHead(w, 1, "UNICODE", 70, {L"a", L"b"}); });
    EXPECT_TRUE(request.unicode);
    EXPECT_EQ(request.jobNumber, L"4711");
    EXPECT_EQ(request.ns, L"USER");
    EXPECT_EQ(request.packages, (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_TRUE(request.disableOutputRedirect);
    EXPECT_EQ(request.protocolVersion, 70);
    // The version as sent stays in protocolVersion, while the version to be used is lowered: 70
    // becomes 69. A lower one such as 65 is kept, as the next test shows.
    EXPECT_EQ(request.usedProtocolVersion(), 69);
    EXPECT_EQ(request.installDir, L"");
    EXPECT_FALSE(request.wantsSharedMemory());
    EXPECT_FALSE(request.compactDouble);
    EXPECT_EQ(request.locale(), Unicode);
}

TEST(GatewayConnectRequest, TheOptionalItemsAreReadWhenPresent) {
    const auto request = readConnect([](ListWriter& w) {
        connectHead(w, 0, "Latin1", 65);
        // The items after the version are positional too: installation directory, host text,
        // compact-double flag. A host text can only be sent after something in the directory's
        // place.
        w.set(std::wstring(L""));
        w.set(std::wstring(L"SHM|a|b|CHAN|x"));
        w.set(true);
    });
    EXPECT_EQ(request.usedProtocolVersion(), 65);
    EXPECT_EQ(request.hostText, L"SHM|a|b|CHAN|x");
    EXPECT_TRUE(request.wantsSharedMemory());
    EXPECT_TRUE(request.compactDouble);
    EXPECT_EQ(request.locale(), Latin1);
}

TEST(GatewayConnectRequest, TheLocaleComesFromTheUnicodeFlagOrTheName) {
    // The flag wins over the name: with 1, "Latin1" still gives Unicode. With 0 the name decides,
    // and an unknown name falls back to Unicode instead of failing.
    struct Case {
        int unicode;
        const char* name;
        TAVOLocale locale;
    } cases[] = {{1, "Latin1", Unicode}, {0, "Latin1", Latin1}, {0, "CP1251", CP1251}, {0, "NoSuchSet", Unicode}};
    for (const Case& c : cases) {
        const auto request = readConnect([&](ListWriter& w) { connectHead(w, c.unicode, c.name, 69); });
        EXPECT_EQ(request.locale(), c.locale) << c.name;
    }
}

// A package count beyond the body fails at the first missing name; it is
// never used to size anything.
TEST(GatewayConnectRequest, AHugePackageCountFailsWithoutAllocating) {
    EXPECT_EQ(errorOf([] {
                  readConnect([](ListWriter& w) {
                      w.set(0);
                      w.set(1);
                      w.set("UNICODE");
                      w.set(std::wstring(L"1"));
                      w.set(std::wstring(L"NS"));
                      // The cast comes before the shift because 1 << 40 does not fit an int; this
                      // relies on a 64-bit long.
                      w.set(static_cast<long>(1) << 40);
                  });
              }),
              ERROR_END_OF_LIST);
    // Items before the version have no defaults, so a body that stops among them is an error,
    // unlike one that stops right after the version.
    EXPECT_EQ(errorOf([] { readConnect([](ListWriter& w) { w.set(0); }); }), ERROR_END_OF_LIST);
}

TEST(GatewayPackagesRequest, TheCountTextGivesTheNumberAndTheSystemMark) {
    // The number, not the names present, decides how many are read: "1:system" with two names
    // loads only pkg0, and "0" leaves its one name unread. A negative count loads none and is no
    // error.
    struct Case {
        const wchar_t* count;
        int names;  // names in the body
        size_t loaded;
        bool system;
    } cases[] = {{L"3:system", 3, 3, true}, {L"2", 2, 2, false}, {L"0", 1, 0, false}, {L"-4", 0, 0, false},
                 {L"1:system", 2, 1, true}};
    for (const Case& c : cases) {
        const auto request = readBody(
            [&](ListWriter& w) {
                w.set(std::wstring(c.count));
                for (int i = 0; i < c.names; ++i) w.set(L"pkg" + std::to_wstring(i));
            },
            [](ListReader& r) { return GatewayProtocol::readLoadPackages(r); });
        EXPECT_EQ(request.names.size(), c.loaded) << std::wstring(c.count).c_str();
        EXPECT_EQ(request.system, c.system) << std::wstring(c.count).c_str();
        // Calling front() on an empty vector is undefined, and the "0" and "-4" cases load
        // nothing.
        if (!request.names.empty()) {
            EXPECT_EQ(request.names.front(), L"pkg0");
        }
    }
}

TEST(GatewayPackagesRequest, ACountThatIsNotANumberFailsAsStoiDoes) {
    auto read = [](const wchar_t* count) {
        readBody([&](ListWriter& w) { w.set(std::wstring(count)); },
                 [](ListReader& r) { return GatewayProtocol::readLoadPackages(r); });
    };
    // These are standard exceptions, not CoreException, so they are checked by type and not
    // through errorOf. ":system" has no digits before the colon, and 99999999999 is beyond a
    // 32-bit int.
    EXPECT_THROW(read(L"x"), std::invalid_argument);
    EXPECT_THROW(read(L":system"), std::invalid_argument);
    EXPECT_THROW(read(L"99999999999"), std::out_of_range);
    // Here the number is valid but no name follows, so the failure comes from the list reader.
    EXPECT_EQ(errorOf([&] { read(L"2"); }), ERROR_END_OF_LIST);
}

TEST(GatewayShutdownRequest, OnlyATrueItemStopsTheListener) {
    auto stop = [](const std::function<void(ListWriter&)>& items) {
        return readBody(items, [](ListReader& r) { return GatewayProtocol::readShutdownStop(r); });
    };
    EXPECT_TRUE(stop([](ListWriter& w) { w.set(true); }));
    EXPECT_FALSE(stop([](ListWriter& w) { w.set(false); }));
    // A missing item reads as false, not as an end-of-list error, so callers of readShutdownStop
    // cannot tell the two apart.
    EXPECT_FALSE(stop([](ListWriter&) {}));
}

// An 8-bit error text goes out as its bytes, so a non-ASCII byte cannot make
// the error reply itself fail.
TEST(GatewayErrorReply, AnyBytesOfAnEightBitErrorTextGoOut) {
    BufferWriter wire(Unicode, false);
    // 0xE9 followed by a space is not valid UTF-8, so decoding this text as UTF-8 on the way out
    // would fail.
    GatewayProtocol::writeErrorReply(wire, std::string("bad \xE9 text"));
    ListReader reader(wire.getDataBuffer(), static_cast<size_t>(wire.dataSize()), Unicode);
    EXPECT_EQ(reader.getAsciiString(), "bad \xE9 text");
    // Bytes 12 and 13 of the message hold the two-letter type, and "Y5" marks an error reply. They
    // lie in the header, outside the data buffer read above.
    EXPECT_EQ(wire.getMessageBuffer()[12], 'Y');
    EXPECT_EQ(wire.getMessageBuffer()[13], '5');
}

// ---- GatewayContext ----

struct Released {
    // Connections are counted, so the pointer gives back its own reference and leaves those held
    // by the context alone.
    void operator()(Connection* c) const { c->decrement_reference_count(); }
};
using ConnectionPtr = std::unique_ptr<Connection, Released>;

TEST(GatewayContextTest, SettingCountsAndReturnsThePreviousConnection) {
    ConnectionPtr a(Connection::createConnection()), b(Connection::createConnection());
    // A new connection starts with one reference, the test's own; the context adds the second.
    EXPECT_EQ(GatewayContext::set_connection(a.get()), nullptr);
    EXPECT_EQ(a->reference_count(), 2);
    // set_connection does not release the connection it replaces. Its reference passes to the
    // caller through the return value, so ignoring a non-null result leaks it.
    Connection* previous = GatewayContext::set_connection(b.get());
    EXPECT_EQ(previous, a.get());
    EXPECT_EQ(a->reference_count(), 2) << "the previous one is the caller's to release";
    previous->decrement_reference_count();
    EXPECT_EQ(b->reference_count(), 2);
    EXPECT_EQ(GatewayContext::current_connection(), b.get());

    // The output slot counts separately and releases what it replaces by itself: a goes from 1 to
    // 2 and back to 1, b from 2 to 3.
    GatewayContext::set_output_connection(a.get());
    GatewayContext::set_output_connection(b.get());
    EXPECT_EQ(a->reference_count(), 1) << "the previous output connection is released";
    EXPECT_EQ(b->reference_count(), 3);

    // Cleanup gives back both the context's references to b, 3 down to 1, leaving the one that the
    // test's pointer releases at the end.
    GatewayContext::cleanup();
    EXPECT_EQ(b->reference_count(), 1);
    EXPECT_EQ(GatewayContext::current_connection(), nullptr);
    EXPECT_EQ(GatewayContext::current_output_connection(), nullptr);
    EXPECT_EQ(GatewayContext::get_connection(), nullptr);
    EXPECT_EQ(GatewayContext::get_output_connection(), nullptr);
}

}  // namespace
