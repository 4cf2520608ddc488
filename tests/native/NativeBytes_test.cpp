// Native access on bytes: object reference digits, the "Y9" and release
// bodies and replies, the argument rules, the decoding of results by type,
// the by-reference box, and the registries with the test host (no server).

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "Connection.h"
#include "CoreOption.h"
#include "ExtensionCallback.h"
#include "ErrorOf.h"
#include "HexText.h"
#include "ListReader.h"
#include "NativeProtocol.h"
#include "TAVO.h"
#include "TAVOList.h"
#include "TAVOReference.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::HostObject;
using zorvo_test::messageOf;
using zorvo_test::owned;
using zorvo_test::TestHost;
using zorvo_test::VariablePtr;

namespace {

// A body written by `write`, as hex and as a reader over its own copy.
struct Body {
    // Each test body is written by the same BufferWriter that production code uses. The "XX"
    // message type lands in the header, not in the data: the expected hex strings hold none of it,
    // and dataSize() is still 0 after it is written.
    explicit Body(const std::function<void(BufferWriter&)>& write) {
        BufferWriter w(Unicode, false);
        w.writeMessageType(reinterpret_cast<const byte*>("XX"));
        write(w);
        bytes.assign(w.getDataBuffer(), w.getDataBuffer() + w.dataSize());
        if (bytes.empty()) bytes.push_back(0);  // a reader needs a buffer; the list ends before it
        // Taken from the writer and not from bytes.size(), which would count the padding byte of
        // an empty body as data and make the reader see an item that isn't there.
        end = static_cast<size_t>(w.dataSize());
    }
    // Here `end` is computed from `bytes` in the initializer list, which works because `bytes` is
    // declared before `end`; swapping the two members would read an unconstructed vector. The
    // padding byte is added afterwards, so `end` stays 0 for an empty string.
    explicit Body(const std::string& hex) : bytes(zorvo_test::fromHex(hex)), end(bytes.size()) {
        if (bytes.empty()) bytes.push_back(0);
    }
    std::string hex() const { return zorvo_test::toHex(bytes.data(), end); }
    // Each call makes a new reader that starts at the first item. It works on this object's
    // `bytes`, so keep the Body alive for as long as the reader is in use.
    ListReader reader() { return ListReader(bytes.data(), end, Unicode); }
    std::vector<byte> bytes;
    size_t end;
};

// Deleter for unique_ptr on reference-counted core objects: it drops the one reference the creator
// holds instead of calling delete, so an object that something else still holds lives on.
struct Released {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

// A pointer as the registry dump shows it.
std::wstring pointerText(const void* p) {
    // Room for "0x", the 16 hex digits of a 64-bit pointer and the terminator, 19 characters. The
    // text is plain ASCII, so it can be widened character by character below.
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return std::wstring(text, text + std::strlen(text));
}

TEST(NativeProtocol, ObjectReferenceDigitsAreStrict) {
    // The limits sit close together on purpose. 18446744073709551615 is 2^64 - 1 and passes, and
    // one more is refused, so overflow has to be detected among 20-digit numbers too. Leading
    // zeros are fine in "00042", but 21 characters are refused even though their value would be 1.
    struct Case {
        const wchar_t* text;
        uint64_t value;  // 0 with valid false: refused
        // A flag of its own is needed because 0 is also a legal result, for the text "0".
        bool valid;
    } cases[] = {
        {L"0", 0, true},
        {L"7", 7, true},
        {L"00042", 42, true},
        {L"4294967296", 4294967296ULL, true},  // beyond the 32 bits a stoi would allow
        {L"18446744073709551615", UINT64_MAX, true},
        {L"18446744073709551616", 0, false},
        {L"99999999999999999999", 0, false},
        {L"000000000000000000001", 0, false},  // 21 digits
        {L"", 0, false},
        {L"12x", 0, false},
        {L"x12", 0, false},
        {L"-1", 0, false},
        {L"+1", 0, false},
        {L" 1", 0, false},
        {L"1 ", 0, false},
        {L"1\u0660", 0, false},  // a digit of another script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        if (c.valid) {
            EXPECT_EQ(NativeProtocol::parseOref(c.text), c.value);
        } else {
            EXPECT_EQ(errorOf([&] { NativeProtocol::parseOref(c.text); }), ERROR_MESSAGE_INVALID);
        }
    }
    // The message must quote the refused text, so that a bad reply can be recognised from the
    // error alone.
    EXPECT_NE(messageOf([] { NativeProtocol::parseOref(L"12x"); }).find(L"\"12x\""), std::wstring::npos);
}

TEST(NativeProtocol, NewObjectRequestAndReplies) {
    // Items start with a length byte that counts itself and the type byte. So 030401 is three
    // bytes, type 04, value 1, and the class name of 18 characters gets the length 0x14, which is
    // 20, with type 01.
    Body request([](BufferWriter& w) { NativeProtocol::writeNewObjectRequest(w); });
    // 1, then "%Net.Remote.Object" as 8-bit text.
    EXPECT_EQ(request.hex(), "030401" "1401" + zorvo_test::toHex(reinterpret_cast<const byte*>("%Net.Remote.Object"), 18));

    Body good([](BufferWriter& w) { w.set(std::wstring(L"123")); });
    ListReader r1 = good.reader();
    EXPECT_EQ(NativeProtocol::readNewObjectReply(r1), 123u);

    // A failed creation is told apart by its first item, the word "error". The second item then
    // becomes the exception's text unchanged, under ERROR_GENERAL.
    Body refused([](BufferWriter& w) {
        w.set(std::wstring(L"error"));
        w.set(std::wstring(L"<CLASS DOES NOT EXIST>"));
    });
    ListReader r2 = refused.reader();
    const CoreException e = zorvo_test::thrown([&] { NativeProtocol::readNewObjectReply(r2); });
    EXPECT_EQ(e.code(), ERROR_GENERAL);
    EXPECT_EQ(e.wwhat(), L"<CLASS DOES NOT EXIST>");

    Body junk([](BufferWriter& w) { w.set(std::wstring(L"12x")); });
    ListReader r3 = junk.reader();
    EXPECT_EQ(errorOf([&] { NativeProtocol::readNewObjectReply(r3); }), ERROR_MESSAGE_INVALID);
    // With no item at all the call must still fail rather than return a reference of 0; which
    // error it gives is left open here.
    Body empty("");
    ListReader r4 = empty.reader();
    EXPECT_NE(errorOf([&] { NativeProtocol::readNewObjectReply(r4); }), ERROR_NO_ERROR);
}

TEST(NativeProtocol, ReleaseRequestAndReply) {
    // The last number is the largest 64-bit value, so a signed conversion on the way to the text
    // would show up as a minus sign.
    Body request([](BufferWriter& w) { NativeProtocol::writeReleaseRequest(w, {7, 8, 18446744073709551615ULL}); });
    // The release goes out as an ordinary class method call: class, method, the argument count 1,
    // then one text argument. In that text a comma stands before each number, the first one
    // included.
    Body expected([](BufferWriter& w) {
        w.set("%Net.Remote.Gateway");
        w.set("%ReleaseObjects");
        w.set(1);
        w.set(std::wstring(L",7,8,18446744073709551615"));
    });
    EXPECT_EQ(request.hex(), expected.hex());

    // The reply's list is stricter than the request's: commas may only separate numbers, so ",5",
    // which has the request's form, is refused here. One bad entry refuses the whole reply, and
    // "5,,7" does not yield the 5 and the 7.
    struct Case {
        const wchar_t* text;  // null: a reply without an item
        std::vector<uint64_t> closed;
        bool valid;
    } cases[] = {
        {nullptr, {}, true},
        {L"", {}, true},
        {L"5", {5}, true},
        {L"5,7,9", {5, 7, 9}, true},
        {L"5,,7", {}, false},
        {L",5", {}, false},
        {L"5,", {}, false},
        {L"5;7", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? testing::PrintToString(std::wstring(c.text)) : "no item");
        // A reply without an item and a reply with an empty text are different bytes but both mean
        // that no reference was closed.
        Body reply([&](BufferWriter& w) {
            if (c.text) w.set(std::wstring(c.text));
        });
        ListReader r = reply.reader();
        if (c.valid) {
            EXPECT_EQ(NativeProtocol::readReleaseReply(r), c.closed);
        } else {
            EXPECT_EQ(errorOf([&] { NativeProtocol::readReleaseReply(r); }), ERROR_MESSAGE_INVALID);
        }
    }
}

// A connection that never connects: the registries and the codec work on
// it without a server, as long as no new server object is needed.
class NativeOnBytes : public zorvo_test::HostScenario {
protected:
    // Destroying the connection hands back what its registries hold.
    void TearDown() override {
        // Must come before the base class's TearDown. Destroying the connection makes host calls
        // for the entries still registered, and the host checks at the end of the test that each
        // was handed back.
        connection.reset();
        HostScenario::TearDown();
    }
    // The fixture is built anew for each test, so every test starts with empty registries and an
    // empty release queue, and can compare exact counts.
    std::unique_ptr<Connection, Released> connection{Connection::createConnection()};
};

TEST_F(NativeOnBytes, ArgumentsThatAreNeitherDataNorHostObjectsAreRefused) {
    HostObject* object = host.newObject(L"Thing");
    std::unique_ptr<TAVOReference, Released> box(new TAVOReference(nullptr, NONE));
    VariablePtr nested(Variable::new_tavoreference(box.get()));
    // `outer` is a box whose value is itself a by-reference value, which gives the "box in a box"
    // row. A box directly in the argument list is fine, as RequestBodies shows.
    std::unique_ptr<TAVOReference, Released> outer(new TAVOReference(nested.get(), NONE));
    std::unique_ptr<TAVOList, Released> list(new TAVOList(Unicode, false));
    // The two errors separate two cases. ERROR_UNKNOWN_ARG is for values that cannot be an
    // argument of this kind at all, such as an array, which is refused in both modes.
    // ERROR_UNSUPPORTED is for a host object or a box used as a global's subscript.
    struct Case {
        const char* what;
        Variable* value;
        bool global;
        ErrorCode error;
    } cases[] = {
        {"array", Variable::new_array(1, Variable::new_integer(1)), false, ERROR_UNKNOWN_ARG},
        {"array, global", Variable::new_array(1, Variable::new_integer(1)), true, ERROR_UNKNOWN_ARG},
        {"core object", Variable::new_core_object(connection.get()), false, ERROR_UNKNOWN_ARG},
        {"metatype", Variable::new_metatype(NULLABLE_STRING), false, ERROR_UNKNOWN_ARG},
        {"box in a box", Variable::new_tavoreference(outer.get()), false, ERROR_UNKNOWN_ARG},
        {"host object, global", TestHost::objectValue(object), true, ERROR_UNSUPPORTED},
        {"box, global", Variable::new_tavoreference(box.get()), true, ERROR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table holds plain pointers, so each value gets its owner here and is freed at the
        // end of its pass.
        const VariablePtr value(c.value);
        BufferWriter w(Unicode, false);
        w.writeMessageType(reinterpret_cast<const byte*>("XX"));
        EXPECT_EQ(errorOf([&] { TAVO::writeArgument(*connection, w, value.get(), c.global); }), c.error);
        // The value has to be checked before anything is written. A half-written item would be
        // left in the message if the caller went on using the writer.
        EXPECT_EQ(w.dataSize(), 0);
    }
    // The full text joins the general text of the error code and the detail with "; Details: ".
    // Taking the first part from errorText keeps the test independent of its wording.
    EXPECT_EQ(messageOf([&] {
                  BufferWriter w(Unicode, false);
                  const VariablePtr v(TestHost::objectValue(object));
                  TAVO::writeArgument(*connection, w, v.get(), true);
              }),
              std::wstring(errorText(ERROR_UNSUPPORTED)) + L"; Details: Object as global subscript not supported");
    // None of them reached the host's reference counting.
    EXPECT_EQ(host.calls(INCREF), 0);
    EXPECT_EQ(host.calls(ADDED_TO_OBJECT_REGISTRY), 0);
}

TEST_F(NativeOnBytes, RequestBodies) {
    HostObject* proxy = host.newObject(L"%Proxy");
    // This puts a reference in the release queue before the bodies are written. As the rows
    // compare the complete hex, they also show that writeBody does not put the queue into the
    // body.
    connection->registry_TAVOObject_remove_by_oref(1);  // nothing to remove, but queued
    // The integer is a temporary that is freed at the end of this statement, so the box has to
    // hold a value of its own.
    std::unique_ptr<TAVOReference, Released> box(new TAVOReference(owned(Variable::new_integer(5)).get(), NONE));
    std::unique_ptr<TAVOList, Released> list(new TAVOList(Unicode, false));
    list->add(owned(Variable::new_integer(2)).get());
    // The argument count depends on what is passed: null arguments write no count, while an empty
    // array writes 0204, the integer 0 without value bytes. Values in `post` follow without a
    // count. A box sets 0x20 in the type byte, so integer 5 goes as 032405 instead of 030405. A
    // list is wrapped whole: 0501 around the item 030402.
    struct Case {
        const char* what;
        bool global;
        Variable *primary, *secondary, *args, *post;
        std::string hex;
    } cases[] = {
        // X(1): the name, the count 1, the subscript 1.
        {"global node", true, Variable::new_string("X"), nullptr, Variable::new_integer(1), nullptr,
         "030158" "030401" "030401"},
        {"no arguments", true, Variable::new_string("X"), nullptr, nullptr, nullptr, "030158"},
        {"empty argument array", true, Variable::new_string("X"), nullptr, Variable::new_array(0), nullptr,
         "030158" "0204"},
        {"post values without a count", true, Variable::new_string("X"), nullptr,
         Variable::new_array(2, Variable::new_integer(1), Variable::new_none()),
         Variable::new_array(1, Variable::new_string("v")), "030158" "030402" "030401" "0201" "030176"},
        {"class method with a box and a list", false, Variable::new_string("C"), Variable::new_string("m"),
         Variable::new_array(2, Variable::new_tavoreference(box.get()), Variable::new_tavolist(list.get())), nullptr,
         "030143" "03016D" "030402" "032405" "0501030402"},
        {"unknown object primary goes as 0", false, TestHost::objectValue(proxy), Variable::new_string("m"), nullptr,
         nullptr, "031930" "03016D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These take over the row's raw pointers and free them after the pass; an absent part
        // stays null and is handed to writeBody as null.
        const VariablePtr primary(c.primary), secondary(c.secondary), args(c.args), post(c.post);
        Body body([&](BufferWriter& w) {
            TAVO::writeBody(*connection, w, c.global, primary.get(), secondary.get(), args.get(), post.get());
        });
        EXPECT_EQ(body.hex(), c.hex);
    }
}

TEST_F(NativeOnBytes, ResultsByType) {
    // The option is static and so shared by all tests in the process. Setting it here keeps the
    // result from depending on which test ran before.
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    // An empty expectedText means that only the type is compared, as for bytes and dates. The type
    // asked for decides the result: 7 read as a string gives the text "7", and a null gives NONE
    // for a nullable string but empty text for a non-null one. For variants the item itself
    // decides: wide text gives WCHARS, 8-bit text gives RAWBYTES.
    struct Case {
        const char* what;
        MetaType type;
        std::function<void(BufferWriter&)> reply;
        Variable::Type expectedType;
        std::wstring expectedText;
    } cases[] = {
        {"NONE reads nothing", NONE, [](BufferWriter& w) { w.set(5); }, Variable::NONE, L""},
        {"no item gives NONE", NULLABLE_INTEGER, [](BufferWriter&) {}, Variable::NONE, L""},
        {"no item, variant", NULLABLE_VARIANT, [](BufferWriter&) {}, Variable::NONE, L""},
        {"bool", NULLABLE_BOOL, [](BufferWriter& w) { w.set(1); }, Variable::BOOL, L"true"},
        {"bytes", NULLABLE_BYTES, [](BufferWriter& w) { w.set("ab"); }, Variable::BYTES, L""},
        {"integer", NULLABLE_INTEGER, [](BufferWriter& w) { w.set("42"); }, Variable::INT64, L"42"},
        {"double", NULLABLE_DOUBLE, [](BufferWriter& w) { w.set(1.5); }, Variable::DOUBLE, L"1.5"},
        {"decimal", NULLABLE_DECIMAL, [](BufferWriter& w) { w.set(int64_t{125}, -2); }, Variable::DECIMAL, L"decimal(125E-2)"},
        {"string", NULLABLE_STRING, [](BufferWriter& w) { w.set(7); }, Variable::WCHARS, L"7"},
        {"null string", NULLABLE_STRING, [](BufferWriter& w) { w.setNull(); }, Variable::NONE, L""},
        {"non-null string", NON_NULL_STRING, [](BufferWriter& w) { w.setNull(); }, Variable::CCHARS, L""},
        {"list", NULLABLE_TAVOLIST, [](BufferWriter& w) { w.set("\x03\x04\x01"); }, Variable::TAVOLIST, L""},
        {"variant wide text", NULLABLE_VARIANT, [](BufferWriter& w) { w.set(std::wstring(L"h\u0101")); },
         Variable::WCHARS, L"h\u0101"},
        {"variant 8-bit text", NULLABLE_VARIANT, [](BufferWriter& w) { w.set("ab"); }, Variable::RAWBYTES, L""},
        {"variant integer", NON_NULL_VARIANT, [](BufferWriter& w) { w.set(-3); }, Variable::INT64, L"-3"},
        {"undefined", NULLABLE_INTEGER, [](BufferWriter& w) { w.setUndefined(); }, Variable::NONE, L""},
        {"date", DATE, [](BufferWriter& w) { w.set(67000); }, Variable::DATE, L""},
        {"time", TIME, [](BufferWriter& w) { w.set(3661); }, Variable::TIME, L""},
        {"time stamp", DATETIME, [](BufferWriter& w) { w.set("2024-05-06 07:08:09"); }, Variable::DATETIME, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body body(c.reply);
        ListReader r = body.reader();
        const VariablePtr result(TAVO::readReply(*connection, r, false, c.type, nullptr));
        // Stops the test on a null result, as the checks below dereference it. "Nothing there" is
        // reported as a NONE variable, not as a null pointer.
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->get_type(), c.expectedType);
        if (!c.expectedText.empty()) {
            EXPECT_EQ(result->toString(), c.expectedText);
        }
    }
    // None of the replies above carried an object reference, so reading them must not have queued
    // anything for release.
    EXPECT_EQ(connection->pendingReleaseCount(), 0u);
}

TEST_F(NativeOnBytes, TupleIsANameAndAVariant) {
    Body body([](BufferWriter& w) {
        w.set("Name");
        w.set(1.5);
    });
    ListReader r = body.reader();
    const VariablePtr result(TAVO::readReply(*connection, r, false, TUPLE, nullptr));
    ASSERT_EQ(result->get_type(), Variable::ARRAY);
    // Both the type and the length are asserted, not just expected, because the lines below index
    // into the array.
    ASSERT_EQ(result->get_length(), 2u);
    EXPECT_EQ(result->get_array_item(0)->get_string(), "Name");
    EXPECT_EQ(result->get_array_item(1)->get_type(), Variable::DOUBLE);
    Body empty("");
    ListReader e = empty.reader();
    // An empty reply still gives a tuple with both places, each filled with NONE, so a caller can
    // index 0 and 1 without looking at the length first.
    const VariablePtr none(TAVO::readReply(*connection, e, false, TUPLE, nullptr));
    EXPECT_TRUE(none->get_array_item(0)->is_none());
    EXPECT_TRUE(none->get_array_item(1)->is_none());
}

TEST_F(NativeOnBytes, ReferencesInRepliesBecomeObjectsOrAreReleased) {
    HostObject* shown = host.newObject(L"Thing");
    const VariablePtr shownValue(TestHost::objectValue(shown));
    connection->registry_NetRemoteObject_insert(42, shownValue.get(), nullptr);
    // One reference from newObject and one taken by the registry. The variable made by objectValue
    // does not count: in AFailingHostRegistersNothing the count is 1 while such a variable exists.
    EXPECT_EQ(host.refCount(shown), 2);
    EXPECT_EQ(host.addedCount(shown), 1);

    // A variant OREF of a registered host object: the object, one more host
    // reference for the caller, the reference queued.
    {
        Body body([](BufferWriter& w) { w.set(COREF{"42"}); });
        ListReader r = body.reader();
        const zorvo::ExtensionVariablePtr result(TAVO::readReply(*connection, r, false, NULLABLE_VARIANT, nullptr));
        EXPECT_EQ(result->get_type(), Variable::EXT_OBJECT);
        EXPECT_EQ(result->get_pointer(), shown);
        EXPECT_EQ(host.refCount(shown), 3);
    }
    // Reference 42 was already registered, so the one that came with the reply is surplus and is
    // queued. The registry entry itself stays.
    EXPECT_EQ(connection->pendingReleaseCount(), 1u);

    // An unknown reference: a new proxy, registered, not queued.
    void* proxy;
    {
        Body body([](BufferWriter& w) { w.set(WOREF{L"77"}); });
        ListReader r = body.reader();
        const zorvo::ExtensionVariablePtr result(TAVO::readReply(*connection, r, false, NON_NULL_VARIANT, nullptr));
        ASSERT_EQ(host.proxies().size(), 1u);
        proxy = result->get_pointer();
        EXPECT_EQ(proxy, host.proxies()[0]);
        EXPECT_EQ(host.property(host.proxies()[0], L"oref")->toString(), L"77");
        EXPECT_EQ(host.refCount(host.proxies()[0]), 1);  // the caller's; the created value's went back
        EXPECT_EQ(connection->registry_TAVOObject_get_oref_from_object(proxy), 77u);
        // Still 1: the registry now keeps 77 for the new proxy, so this reference must not be
        // released. Queuing it would let the server close an object the proxy still stands for.
        EXPECT_EQ(connection->pendingReleaseCount(), 1u);
        // Its reference again: the same proxy, queued this time.
        Body again([](BufferWriter& w) { w.set(COREF{"77"}); });
        ListReader r2 = again.reader();
        const zorvo::ExtensionVariablePtr second(TAVO::readReply(*connection, r2, false, NULLABLE_VARIANT, nullptr));
        EXPECT_EQ(second->get_pointer(), proxy);
        EXPECT_EQ(connection->pendingReleaseCount(), 2u);
    }
    // Both replies with 77 were served by a single creation; the second found the proxy in the
    // registry.
    EXPECT_EQ(host.calls(CREATE_TAVOOBJECT), 1);

    // Where no variant was asked, the reference's text is the value and the
    // reference is released.
    {
        Body body([](BufferWriter& w) { w.set(COREF{"99"}); });
        ListReader r = body.reader();
        const VariablePtr result(TAVO::readReply(*connection, r, false, NULLABLE_STRING, nullptr));
        EXPECT_EQ(result->toString(), L"99");
        // No registry entry was made for 99, so nothing else would ever give it back; queuing it
        // at once is what prevents a leak on the server.
        EXPECT_EQ(connection->pendingReleaseCount(), 3u);
    }
    // Being queued and being registered are independent: 42 and 77 appear in their map and in the
    // release list as well. The list keeps the order in which the references were queued.
    EXPECT_EQ(connection->dump_proxy_maps(), L"NetRemoteObjectMap:42 = " + pointerText(shown) +
                                                  L"\nTAVOObjectMap:77 = " + pointerText(proxy) +
                                                  L"\nPendingReleaseList:42,77,99");
    // Junk digits are refused, in both kinds of result.
    for (MetaType type : {NULLABLE_VARIANT, NULLABLE_STRING}) {
        Body body([](BufferWriter& w) { w.set(COREF{"12x"}); });
        ListReader r = body.reader();
        // The delete frees the result if readReply should return one where an error is expected.
        // Nothing is queued for the junk text either, as the count at the end of the test shows.
        EXPECT_EQ(errorOf([&] { delete TAVO::readReply(*connection, r, false, type, nullptr); }), ERROR_MESSAGE_INVALID);
    }
    // The host closes the proxy.
    connection->registry_TAVOObject_remove_by_oref(77);
    // 0 is the answer for a pointer that is not registered.
    EXPECT_EQ(connection->registry_TAVOObject_get_oref_from_object(proxy), 0u);
    // Three were queued before, 42, 77 and 99, and the removal adds 77 a second time. The queue
    // keeps duplicates because each entry stands for one reference received.
    EXPECT_EQ(connection->pendingReleaseCount(), 4u);
}

TEST_F(NativeOnBytes, ObjectRegistryLookupsByPointerAndType) {
    HostObject* a = host.newObject(L"A");
    HostObject* b = host.newObject(L"B");
    const VariablePtr va(TestHost::objectValue(a)), vb(TestHost::objectValue(b));
    const VariablePtr typeT(Variable::new_string("T")), typeU(Variable::new_string("U"));
    // The references go in as 30, 20, 10, so that a lookup returning the first or the last one
    // inserted would not pass as the lowest.
    connection->registry_NetRemoteObject_insert(30, va.get(), typeT.get());
    connection->registry_NetRemoteObject_insert(20, va.get(), nullptr);
    connection->registry_NetRemoteObject_insert(10, va.get(), typeT.get());
    connection->registry_NetRemoteObject_insert(15, vb.get(), nullptr);
    // Already registered: stays as it was, no host call.
    connection->registry_NetRemoteObject_insert(15, va.get(), typeU.get());
    // Three entries for one object cost three ADDED calls: the host is told per reference, not per
    // object. The ignored insert under 15 adds none.
    EXPECT_EQ(host.addedCount(a), 3);
    EXPECT_EQ(host.addedCount(b), 1);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(15), b);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(16), nullptr);
    // A null pointer means the reference is unknown, while a known entry without a type gives a
    // NONE variable, as for 20 below. The caller owns the variable it gets, hence owned().
    EXPECT_EQ(connection->registry_NetRemoteObject_get_type_from_oref(16), nullptr);
    EXPECT_EQ(owned(connection->registry_NetRemoteObject_get_type_from_oref(30))->get_string(), "T");
    EXPECT_TRUE(owned(connection->registry_NetRemoteObject_get_type_from_oref(20))->is_none());

    // Lowest reference first, by type; no "Y9" is needed for these.
    EXPECT_EQ(connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(va.get(), typeT.get()), 10u);
    // A null type matches only entries registered without a type. The object's lowest reference is
    // 10, but that entry has type T, so the answer is 20.
    EXPECT_EQ(connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(va.get(), nullptr), 20u);
    EXPECT_EQ(connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(vb.get(), nullptr), 15u);
    // Entries are listed by ascending reference whatever the order of insertion, and " as T"
    // appears only where a type was given.
    EXPECT_EQ(connection->dump_proxy_maps(),
              L"NetRemoteObjectMap:10 = " + pointerText(a) + L" as T,15 = " + pointerText(b) + L",20 = " +
                  pointerText(a) + L",30 = " + pointerText(a) + L" as T\nTAVOObjectMap:\nPendingReleaseList:");
    connection->registry_NetRemoteObject_remove_by_oref(10);
    connection->registry_NetRemoteObject_remove_by_oref(10);  // unknown now: no call
    EXPECT_EQ(host.removedCount(a), 1);
    // With 10 gone the next lowest entry of type T takes over, so the lookup follows the current
    // entries and not an earlier answer.
    EXPECT_EQ(connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(va.get(), typeT.get()), 30u);
    // A type nobody registered needs a new server object: this connection
    // cannot ask for one.
    EXPECT_EQ(errorOf([&] { connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(va.get(), typeU.get()); }),
              ERROR_CONNECTION_CLOSED);
    // Closing hands back each remaining entry once (checked by the host at
    // the end of the test).
}

TEST_F(NativeOnBytes, AFailingHostRegistersNothing) {
    HostObject* a = host.newObject(L"A");
    const VariablePtr va(TestHost::objectValue(a));
    // ADDED fails after INCREF: the reference goes back, nothing is kept.
    host.failNext(ADDED_TO_OBJECT_REGISTRY, owned(Variable::new_string(L"host says no")));
    EXPECT_EQ(messageOf([&] { connection->registry_NetRemoteObject_insert(42, va.get(), nullptr); }), L"host says no");
    EXPECT_EQ(host.refCount(a), 1);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(42), nullptr);
    // INCREF is the first call of a registration, so when it fails ADDED is not sent at all. The
    // zero below covers the first attempt too, as the host does not count an ADDED that it failed.
    host.failNext(INCREF, owned(Variable::new_string(L"no count")));
    EXPECT_EQ(messageOf([&] { connection->registry_NetRemoteObject_insert(42, va.get(), nullptr); }), L"no count");
    EXPECT_EQ(host.addedCount(a), 0);
    // A proxy the host cannot make: the error, nothing registered.
    host.failNext(CREATE_TAVOOBJECT, owned(Variable::new_string(L"no proxy")));
    EXPECT_EQ(messageOf([&] { connection->registry_map_oref_to_object(77); }), L"no proxy");
    // The release list is empty as well: a failed creation for 77 does not queue the reference.
    EXPECT_EQ(connection->dump_proxy_maps(), L"NetRemoteObjectMap:\nTAVOObjectMap:\nPendingReleaseList:");
    // The release of a host object the server closed while DECREF fails
    // still sends REMOVED, and the error passes on.
    connection->registry_NetRemoteObject_insert(42, va.get(), nullptr);
    host.failNext(DECREF, owned(Variable::new_string(L"busy")));
    // Removal makes two host calls, and a failure of DECREF must not skip REMOVED or leave the
    // entry behind. The error is reported only after the entry is gone.
    EXPECT_EQ(messageOf([&] { connection->registry_NetRemoteObject_remove_by_oref(42); }), L"busy");
    EXPECT_EQ(host.removedCount(a), 1);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(42), nullptr);
    // The host kept the reference it failed to give back; the test drops it.
    EXPECT_EQ(host.refCount(a), 2);
    // One reference is from newObject, the other is the one DECREF refused to take back. Dropping
    // it by hand balances the host's counts before the end of the test.
    ExtensionCallback::callAndDiscard(DECREF, va.get());
}

// A host that, once, runs `nested` in the middle of its answer to `code`,
// as another thread could between the registry's lookup and its change
// (the registry lock is not held across host calls).
struct Interleaving {
    // The members are static because the host callback is a plain function pointer and cannot
    // carry any state of its own.
    static inline ExtensionCallbackCode code;
    static inline std::function<void()> nested;
    static Variable* callback(ExtensionCallbackCode c, Variable* first, Variable* second) {
        if (c == code && nested) {
            // The function is taken out and cleared before it runs. The nested call sends the same
            // code to this callback, and would start itself again without end if `nested` were
            // still set. The explicit reset is needed because a moved-from std::function is not
            // guaranteed to be empty.
            const std::function<void()> run = std::move(nested);
            nested = nullptr;
            run();
        }
        // The host answers the outer call only after the nested one has finished, so the nested
        // call wins the race each time and the test needs no threads.
        return TestHost::callback(c, first, second);
    }
};

TEST_F(NativeOnBytes, RegistryChangesThatRaceKeepOneEntryAndBalancedCounts) {
    ExtensionCallback::functionPointer_extensionCallback.store(&Interleaving::callback);
    // Two proxies made for one reference: the first registered serves both
    // callers, the other goes back to the host.
    void* inner = nullptr;
    Interleaving::code = CREATE_TAVOOBJECT;
    Interleaving::nested = [&] { inner = connection->registry_map_oref_to_object(77); };
    // The outer call finds no entry for 77 and asks the host for a proxy. Inside that request the
    // nested call runs completely and registers proxies()[0]. The outer call then receives
    // proxies()[1], finds 77 taken, returns the registered proxy with one more count and gives its
    // own back.
    void* outer = connection->registry_map_oref_to_object(77);
    ASSERT_EQ(host.proxies().size(), 2u);
    EXPECT_EQ(outer, inner);
    EXPECT_EQ(inner, host.proxies()[0]);             // the nested call made and registered its proxy first
    EXPECT_EQ(host.refCount(host.proxies()[0]), 2);  // one for each caller
    EXPECT_EQ(host.refCount(host.proxies()[1]), 0);  // the outer call's, given back
    EXPECT_EQ(connection->registry_TAVOObject_get_oref_from_object(inner), 77u);
    // Two callers brought reference 77 but one entry keeps it, so exactly one surplus is queued.
    // The text after the last colon of the dump is the release list.
    EXPECT_EQ(connection->dump_proxy_maps().substr(connection->dump_proxy_maps().rfind(L':') + 1), L"77");
    // registry_map_oref_to_object returns a bare pointer along with a host reference, so each of
    // the two callers' references has to be dropped by hand. The registry holds no count on a
    // proxy.
    for (int i = 0; i < 2; ++i) {
        const VariablePtr v(Variable::new_extension_object(inner));
        ExtensionCallback::callAndDiscard(DECREF, v.get());
    }

    // Two registrations under one reference: one entry, the other handed
    // back at once.
    HostObject* a = host.newObject(L"A");
    const VariablePtr va(TestHost::objectValue(a));
    // The pause is now in INCREF, the first host call of an insert, so the nested insert completes
    // while the outer one is past its lookup but has no entry yet.
    Interleaving::code = INCREF;
    Interleaving::nested = [&] { connection->registry_NetRemoteObject_insert(42, va.get(), nullptr); };
    connection->registry_NetRemoteObject_insert(42, va.get(), nullptr);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(42), a);
    // Both inserts announced the object, so the loser has to send REMOVED and DECREF for its part.
    // That leaves two references: newObject's and the one of the surviving entry.
    EXPECT_EQ(host.addedCount(a), 2);
    EXPECT_EQ(host.removedCount(a), 1);
    EXPECT_EQ(host.refCount(a), 2);
    ExtensionCallback::functionPointer_extensionCallback.store(&TestHost::callback);
}

TEST_F(NativeOnBytes, ByReferenceValuesAreReadBackIntoTheBoxes) {
    std::unique_ptr<TAVOReference, Released> first(new TAVOReference(owned(Variable::new_integer(1)).get(), NONE));
    std::unique_ptr<TAVOReference, Released> second(new TAVOReference(owned(Variable::new_integer(2)).get(), NONE));
    // The plain 9 between the boxes matters: the reply holds no item for it, so "two" must go to
    // the second box and not be used up by the middle argument.
    const VariablePtr args(Variable::new_array(3, Variable::new_tavoreference(first.get()), Variable::new_integer(9),
                                               Variable::new_tavoreference(second.get())));
    // With borrowing on, values read from a reply may point into its buffer, so the boxes have to
    // behave the same in both modes.
    for (bool borrow : {false, true}) {
        SCOPED_TRACE(borrow ? "borrowing" : "copying");
        CoreOption::set_BORROW_BUFFER_ELEMENTS(borrow);
        {
            Body body([](BufferWriter& w) {
                w.set("result");
                w.set("one");
                w.set(std::wstring(L"two"));
            });
            ListReader r = body.reader();
            const VariablePtr result(TAVO::readReply(*connection, r, false, NULLABLE_STRING, args.get()));
            EXPECT_EQ(result->toString(), L"result");
            // The reply's buffer goes away here: the boxes keep their own.
            std::fill(body.bytes.begin(), body.bytes.end(), 0);
        }
        EXPECT_EQ(first->value()->get_string(), "one");
        EXPECT_EQ(second->value()->get_string(), "two");
        // A global call reads nothing back.
        Body body([](BufferWriter& w) { w.set("x"); });
        ListReader r = body.reader();
        // The same arguments with boxes are passed, but as a global call, so "x" must not end up
        // in the first box.
        delete TAVO::readReply(*connection, r, true, NONE, args.get());
        EXPECT_EQ(first->value()->get_string(), "one");
    }
    // Puts the shared option back so that later tests do not run with borrowing on.
    CoreOption::set_BORROW_BUFFER_ELEMENTS(false);
    // A reply that ends early leaves NONE in the boxes it did not reach.
    Body shortReply([](BufferWriter& w) { w.set("result"); });
    ListReader r = shortReply.reader();
    delete TAVO::readReply(*connection, r, false, NULLABLE_STRING, args.get());
    // The box held "one" from the loop above. A short reply has to clear it, or the caller would
    // take the old value for a new one.
    EXPECT_TRUE(first->value()->is_none());
}

TEST(TAVOReferenceBox, ValueAndTypeConversions) {
    // The text "12.5" and the integer type differ on purpose: each conversion then gives a result
    // of its own, such as 12 for the integer and 12.5 for the double.
    std::unique_ptr<TAVOReference, Released> box(new TAVOReference(owned(Variable::new_string("12.5")).get(),
                                                                   NULLABLE_INTEGER));
    // A new object starts with a count of 1, which is the reference that Released drops at the
    // end.
    EXPECT_EQ(box->reference_count(), 1);
    struct Case {
        MetaType type;
        Variable::Type expected;
        std::wstring text;
    } cases[] = {
        {NONE, Variable::INT64, L"12"},  // the box's own type
        {NULLABLE_BOOL, Variable::BOOL, L"true"},
        {NULLABLE_BYTES, Variable::BYTES, L""},
        {NULLABLE_INTEGER, Variable::INT64, L"12"},
        {NULLABLE_DOUBLE, Variable::DOUBLE, L"12.5"},
        {NULLABLE_DECIMAL, Variable::DECIMAL, L"decimal(125E-1)"},
        {NULLABLE_STRING, Variable::CCHARS, L"12.5"},
        {NULLABLE_VARIANT, Variable::CCHARS, L"12.5"},
        {NON_NULL_INTEGER, Variable::CCHARS, L"12.5"},  // 8 to 20 leave the value as it is
        {TIME, Variable::CCHARS, L"12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const VariablePtr v(box->getValue(c.type));
        EXPECT_EQ(v->get_type(), c.expected);
        if (!c.text.empty()) {
            EXPECT_EQ(v->toString(), c.text);
        }
    }
    // The type.
    EXPECT_EQ(owned(box->getType())->get_int64(), NULLABLE_INTEGER);
    // setType and setValue return a NONE variable that the caller has to free, which is why even
    // ignored results go through owned().
    EXPECT_TRUE(owned(box->setType(NONE))->is_none());
    EXPECT_EQ(owned(box->getType())->get_int64(), NONE);
    // The box's type is now NONE too, so there is no conversion left to apply and the 8-bit text
    // comes back as it is. The same request gave the integer 12 before setType.
    EXPECT_EQ(owned(box->getValue(NONE))->get_type(), Variable::CCHARS);  // borrowed as it is
    // SET_VALUE keeps a copy of its own.
    {
        VariablePtr text(Variable::new_string("abc"));
        EXPECT_TRUE(owned(box->setValue(text.get()))->is_none());
        // Changes the source after it was stored; a box that shared the buffer would now read
        // "Xbc".
        text->get_char_buffer()[0] = 'X';
    }
    EXPECT_EQ(box->value()->get_string(), "abc");
    EXPECT_NE(box->value()->get_char_buffer(), nullptr);
    // A value without the conversion asked for is an error, not a null.
    const VariablePtr array(Variable::new_array(1, Variable::new_integer(1)));
    owned(box->setValue(array.get()));
    // An array has no string form here, so getValue must throw. The delete only matters if it
    // returns a value after all.
    EXPECT_EQ(errorOf([&] { delete box->getValue(NULLABLE_STRING); }), ERROR_BAD_ARG);
    // A null value is kept as NONE.
    std::unique_ptr<TAVOReference, Released> empty(new TAVOReference(nullptr, NONE));
    EXPECT_TRUE(empty->value()->is_none());
}

}  // namespace
