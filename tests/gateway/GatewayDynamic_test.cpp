// The gateway's dynamic execution against the fake server playing the TAVO
// server's side: constructing host objects, methods, properties, the utility
// methods, the collection pseudo-methods with their whole-collection
// transfers, and the gateway's own "Y9", "YG" and "YH" requests in the middle
// of a request. The test host checks every reference count at the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Connection.h"
#include "CoreException.h"
#include "ExtensionCallback.h"
#include "Device.h"
#include "FakeServer.h"
#include "Gateway.h"
#include "GatewayRun.h"
#include "TAVO.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// ---- Script pieces ----

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// The error reply's text item for an error the gateway raises.
std::string errorItem(const CoreException& e) { return R"(["text", )" + quoted(narrow(e.wwhat())) + "]"; }

std::string step(const char* op, const std::string& type, int seq, const std::string& items) {
    return std::string(R"({"op": ")") + op + R"(", "type": ")" + type + R"(", "seq": )" + std::to_string(seq) +
           R"(, "items": [)" + items + "]},\n";
}

// A dynamic request: no closed references unless `closed` lists some.
std::string request(const std::string& type, int seq, const std::string& items, const std::string& closed = R"(["int", 0])") {
    return step("request", type, seq, closed + (items.empty() ? "" : ", " + items));
}

// The reply of a dynamic request: the items, then the two undefined items.
std::string replied(const std::string& type, int seq, const std::string& items) {
    return step("expect", type, seq, items + (items.empty() ? "" : ", ") + R"(["undef"], ["undef"])");
}

// "YU" answered with a value item ("value" and the item, then "end").
std::string methodReply(int seq, const std::string& value) {
    return replied("YU", seq, R"(["str", "value"], )" + value + R"(, ["str", "end"])");
}

std::string errorReply(int seq, const std::string& text) { return step("expect", "Y5", seq, text); }

// The gateway's "Y9" for a host object the server does not know yet, at the
// connection's own sequence number, answered with `oref`.
std::string newObject(int seq, int oref) {
    return step("expect", "Y9", seq, R"(["int", 1], ["str", "%Net.Remote.Object"])") +
           R"({"op": "reply", "type": "Y9", "items": [["wstr", ")" + std::to_string(oref) + R"("]]},)" + "\n";
}

std::string connectItems() {
    return R"(["int", 0], ["int", 1], ["str", "UNICODE"], ["wstr", "4711"], ["wstr", "USER"], ["int", 0], )"
           R"(["int", 0], ["int", 0], ["int", 70])";
}

std::string conversation(const std::string& steps) {
    return "[" + step("request", "Y0", 2, connectItems()) +
           step("expect", "Y0", 2, R"(["int", 69], ["int", 69], ["int", 0], ["text", "srv"])") + steps +
           R"({"op": "request", "type": "Y4", "seq": 98},
              {"op": "expect", "type": "Y4", "seq": 98, "length": 0},
              {"op": "expect_eof"}])";
}

std::vector<unsigned char> fillPattern(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return bytes;
}

std::string pointerText(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return text;
}

class GatewayDynamicTest : public HostScenario {
protected:
    void SetUp() override {
        HostScenario::SetUp();
        signal(SIGPIPE, SIG_IGN);
        unsetenv("TAVO_GATEWAY_PASSPHRASE");
    }

    // Runs the conversation's steps against a new gateway; the worker's
    // clean-up (which hands every registered object back) has run when
    // this returns.
    void converse(const std::string& steps) {
        GatewayRun gateway;
        ASSERT_TRUE(gateway.listening());
        FakeServer::Options options;
        options.connect = "127.0.0.1:" + std::to_string(gateway.port());
        options.timeout = 30;
        FakeServer peer(conversation(steps), options);
        ASSERT_TRUE(peer.started()) << peer.verdict();
        EXPECT_TRUE(peer.passed());
        EXPECT_TRUE(gateway.stop());
    }

    // Factory.get(i) hands out objects[i] (one reference for the core).
    void defineFactory(std::vector<HostObject*> objects) {
        host.defineMethod(L"Factory", L"get", [objects](TestHost& h, HostObject*, const Variable& args) -> Variable* {
            const Variable* index = args.get_array_item(0);
            if (index == nullptr || index->get_type() != Variable::INT64) return nullptr;
            return h.objectForCore(objects.at(static_cast<size_t>(index->get_int64())));
        });
    }
    // The request that shows objects[index] to the server as `oref`, with
    // its "Y9" at `y9seq`.
    std::string expose(int seq, int index, int y9seq, int oref) {
        return request("YU", seq, R"(["wstr", "Factory"], ["wstr", "get"], ["int", 1], ["int", )" +
                                      std::to_string(index) + "]") +
               newObject(y9seq, oref) +
               replied("YU", seq, R"(["str", "object"], ["oref", ")" + std::to_string(oref) + R"("], ["str", "end"])");
    }
};

// A constructed object is registered under the server's reference and
// found by it; methods and properties reach it with the reply bytes of each
// request, and each signature is asked of the host once.
TEST_F(GatewayDynamicTest, ConstructMethodsAndPropertiesWithSignaturesAskedOnce) {
    host.defineClass(L"Demo.Point");
    host.defineMethod(L"Demo.Point", L"sum", [](TestHost& h, HostObject* self, const Variable& args) -> Variable* {
        long long total = 0;
        for (size_t i = 0; self != nullptr && i < h.listSize(self); ++i) total += h.listItem(self, i)->get_int64();
        for (size_t i = 0; i < args.get_length(); ++i) total += args.get_array_item(i)->get_int64();
        return Variable::new_integer(total);
    });
    // Two parameter types for three arguments: the third is a variant.
    std::mutex seenLock;
    std::vector<int> seen;
    host.defineMethod(L"Demo.Point", L"mix", [&](TestHost&, HostObject* self, const Variable& args) -> Variable* {
        std::lock_guard<std::mutex> guard(seenLock);
        for (size_t i = 0; i < args.get_length(); ++i) seen.push_back(args.get_array_item(i)->get_type());
        seen.push_back(args.get_array_item(2)->get_pointer() == self);
        return Variable::new_string(L"r");
    });
    host.scriptMeta(GET_META_METHOD, L"Demo.Point", L"mix", 3,
                    owned(Variable::new_array(2, Variable::new_metatype(NULLABLE_STRING),
                                              Variable::new_array(2, Variable::new_metatype(NULLABLE_STRING),
                                                                  Variable::new_metatype(NULLABLE_INTEGER)))));

    converse(request("YA", 4, R"(["int", 42], ["wstr", "Demo.Point"], ["int", 2], ["int", 3], ["int", 4])") +
             R"({"op": "expect", "type": "YA", "seq": 4, "hex": "0501656E640101"},)" + "\n" +
             request("YU", 6, R"(["wstr", "42@Demo.Point"], ["wstr", "sum"], ["int", 0])") +
             methodReply(6, R"(["int", 7])") +
             request("YU", 8, R"(["wstr", "42"], ["wstr", "sum"], ["int", 0])") + methodReply(8, R"(["int", 7])") +
             request("YU", 10, R"(["wstr", "42"], ["wstr", "sum"], ["int", 1], ["int", 10])") +
             methodReply(10, R"(["int", 17])") +
             request("YU", 12, R"(["wstr", "42"], ["wstr", "mix"], ["int", 3], ["int", 5], ["str", "7"], ["oref", "42"])") +
             methodReply(12, R"(["text", "r"])") +
             request("YB", 14, R"(["wstr", "42"], ["wstr", "label"], ["wstr", "p1"])") + replied("YB", 14, "") +
             request("YV", 16, R"(["wstr", "42"], ["wstr", "label"])") +
             replied("YV", 16, R"(["str", "value"], ["text", "p1"])") +
             // The server closes 42 first: the request then names nothing.
             request("YU", 18, R"(["wstr", "42"], ["wstr", "sum"], ["int", 0])", R"(["int", 1], ["int", 42])") +
             errorReply(18, errorItem(CoreException(ERROR_BAD_ARG, L"Invalid Classname or OREF"))));

    EXPECT_EQ(host.metaCalls(GET_META_CONSTRUCTOR, L"Demo.Point", L"", 2), 1);
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Demo.Point", L"sum", 0), 1);
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Demo.Point", L"sum", 1), 1);
    EXPECT_EQ(host.metaCalls(GET_META_PROPERTY, L"Demo.Point", L"label", -1), 1);
    EXPECT_EQ(seen, (std::vector<int>{Variable::WCHARS, Variable::INT64, Variable::EXT_OBJECT, 1}));
    EXPECT_EQ(host.calls(EXECUTE_CONSTRUCTOR), 1);
}

// Every failure is a "Y5" reply with the request's sequence number, and the
// conversation goes on.
TEST_F(GatewayDynamicTest, FailuresAreErrorRepliesAndServingGoesOn) {
    host.defineClass(L"Demo.Point");
    struct Case {
        const char* type;
        std::string items;
        std::string error;
    };
    const Case cases[] = {
        {"YV", R"(["null"], ["wstr", "p"])", errorItem(CoreException(ERROR_BAD_ARG, L"Classname or OREF cannot be null"))},
        {"YV", R"(["wstr", "77@Demo.Point"], ["wstr", "p"])", errorItem(CoreException(ERROR_BAD_ARG, L"Invalid Classname or OREF"))},
        {"YV", R"(["wstr", "42"], ["null"])", errorItem(CoreException(std::wstring(L"Property name cannot be null")))},
        {"YB", R"(["wstr", "42"], ["null"], ["int", 1])", errorItem(CoreException(std::wstring(L"Property name cannot be null")))},
        {"YU", R"(["wstr", "42"], ["null"], ["int", 0])", errorItem(CoreException(ERROR_BAD_ARG, L"Method name cannot be null"))},
        {"YU", R"(["wstr", "42"], ["wstr", "%len"], ["int", 1], ["int", 0])", errorItem(CoreException(ERROR_BAD_ARG, L"Method not found: %len(1)"))},
        {"YU", R"(["wstr", "Demo.Point"], ["wstr", "%get"], ["int", 1], ["int", 0])", errorItem(CoreException(ERROR_BAD_ARG, L"Method not found: %get(1)"))},
        {"YU", R"(["wstr", "42"], ["wstr", "%getall"], ["int", 0])", errorItem(CoreException(ERROR_BAD_ARG, L"Method not found: %getall(0)"))},
        {"YU", R"(["wstr", "42"], ["wstr", "%setall"], ["int", 1], ["int", 5])", errorItem(CoreException(ERROR_BAD_ARG, L"Argument is invalid"))},
        {"YU", R"(["wstr", "42"], ["wstr", "%setall"], ["int", 1], ["oref", "9@%Library.Other"])", errorItem(CoreException(ERROR_BAD_ARG, L"Argument is invalid"))},
        {"YU", R"(["wstr", "42"], ["wstr", "nope"], ["int", 0])", R"(["text", "Method not found: Demo.Point.nope"])"},
        {"YU", R"(["wstr", "42"], ["wstr", "sum"], ["int", 1000000], ["int", 1])", errorItem(CoreException(ERROR_BAD_ARG, L"Invalid argument count 1000000"))},
        {"YU", R"(["wstr", "42"], ["wstr", "sum"], ["int", 2], ["int", 1])", errorItem(CoreException(ERROR_END_OF_LIST, std::string("No more data")))},
        {"YA", R"(["int", 43], ["wstr", "No.Such"], ["int", 0])", R"(["text", "Class not found: No.Such"])"},
    };
    std::string steps = request("YA", 4, R"(["int", 42], ["wstr", "Demo.Point"], ["int", 0])") +
                        replied("YA", 4, R"(["str", "end"])");
    int seq = 6;
    for (const Case& c : cases) {
        steps += request(c.type, seq, c.items) + errorReply(seq, c.error);
        seq += 2;
    }
    host.defineMethod(L"Demo.Point", L"ok", [](TestHost&, HostObject*, const Variable&) { return Variable::new_bool(true); });
    steps += request("YU", seq, R"(["wstr", "42"], ["wstr", "ok"], ["int", 0])") + methodReply(seq, R"(["int", 1])");
    converse(steps);
    EXPECT_EQ(host.calls(EXECUTE_CONSTRUCTOR), 2);
}

// A host object the server does not know goes out as "object" with the
// reference of a "Y9" asked on the same connection; castAs shows it under a
// second reference with another type, a property's object value goes under
// the property's class name, dumpProxyMaps shows all three, and
// flushClosedTAVOObjects releases the pending references at once.
TEST_F(GatewayDynamicTest, UtilityMethodsAndObjectResults) {
    HostObject* thing = host.newObject(L"Demo.Thing");
    HostObject* peer = host.newObject(L"Demo.Peer");
    {
        const VariablePtr value(TestHost::objectValue(peer));
        host.setProperty(thing, L"peer", *value);
    }
    // The property holds a reference of its value: that is the baseline.
    host.takeProblems();
    // A property's class name is the type its object value is shown under.
    host.scriptMeta(GET_META_PROPERTY, L"Demo.Thing", L"peer", -1,
                    owned(Variable::new_metatype(NULLABLE_VARIANT, Variable::new_string(L"Demo.Peer"))));
    defineFactory({thing});
    const std::string p = pointerText(thing);
    converse(expose(4, 0, 1, 500) +
             request("YU", 6, R"(["wstr", "**Utility**"], ["wstr", "castAs"], ["int", 3], ["oref", "500"], ["wstr", "Other"], ["int", 501])") +
             methodReply(6, R"(["int", 1])") + request("YV", 30, R"(["wstr", "500"], ["wstr", "peer"])") +
             newObject(3, 502) + replied("YV", 30, R"(["str", "object"], ["oref", "502"])") +
             request("YU", 8, R"(["wstr", "**Utility**"], ["wstr", "dumpProxyMaps"], ["int", 0])") +
             methodReply(8, R"(["text", )" +
                                quoted("NetRemoteObjectMap:500 = " + p + ",501 = " + p + " as Other,502 = " +
                                       pointerText(peer) + " as Demo.Peer\nTAVOObjectMap:\nPendingReleaseList:500,500,502") +
                                "]") +
             request("YU", 10, R"(["wstr", "**Utility**"], ["wstr", "getGatewayThreadCount"], ["int", 0])") +
             methodReply(10, R"(["int", 1])") +
             request("YU", 12, R"(["wstr", "**Utility**"], ["wstr", "flushClosedTAVOObjects"], ["int", 0])") +
             R"({"op": "expect", "sysio": 11, "seq": 5, "items": [["str", "%Net.Remote.Gateway"], ["str", "%ReleaseObjects"], ["int", 1], ["text", ",500,500,502"]]},
                {"op": "reply", "status": 51712, "items": [["wstr", "500"]]},)" +
             "\n" + methodReply(12, R"(["int", 1])"));
    EXPECT_EQ(host.addedCount(thing), 2);
    EXPECT_EQ(host.removedCount(thing), 2);
    EXPECT_EQ(host.addedCount(peer), 1);
}

// "%getall" of byte streams in chunks of at most 3,000,000 bytes, of a mixed
// list with an object element (its own "Y9" in the middle of the reply), and
// "%len", "%get", "%set" on that list; stream kinds without a transfer fail.
TEST_F(GatewayDynamicTest, WholeCollectionsGoToTheServer) {
    HostObject* stream = host.newObject(L"Demo.Blob", CollectionType::BYTE_STREAM);
    host.setBytes(stream, fillPattern(7'000'000));
    HostObject* empty = host.newObject(L"Demo.Blob", CollectionType::BYTE_STREAM);
    HostObject* member = host.newObject(L"Demo.Member");
    HostObject* bag = host.newObject(L"Demo.Bag", CollectionType::MIXED_LIST);
    {
        const VariablePtr five(Variable::new_integer(5));
        const VariablePtr object(TestHost::objectValue(member));
        host.setList(bag, {five.get(), object.get()});
    }
    HostObject* text = host.newObject(L"Demo.Text", CollectionType::CHAR_STREAM);
    HostObject* odd = host.newObject(L"Demo.Odd", static_cast<CollectionType>(7));
    defineFactory({stream, empty, bag, text, odd});
    // The bag holds a reference of its member: that is the member's baseline.
    host.takeProblems();

    converse(expose(4, 0, 1, 600) + request("YU", 6, R"(["wstr", "600"], ["wstr", "%getall"], ["int", 0])") +
             replied("YU", 6, R"(["str", "bstream"], ["int", 7000000], ["fill", 3000000, 0], ["fill", 3000000, 3000000], ["fill", 1000000, 6000000], ["str", "end"])") +
             expose(8, 1, 3, 601) + request("YU", 10, R"(["wstr", "601"], ["wstr", "%getall"], ["int", 0])") +
             replied("YU", 10, R"(["str", "bstream"], ["int", 0], ["str", "end"])") +
             expose(12, 2, 5, 602) + request("YU", 14, R"(["wstr", "602"], ["wstr", "%getall"], ["int", 0])") +
             newObject(7, 603) +
             replied("YU", 14, R"(["str", "mlist"], ["int", 2], ["null"], ["int", 5], ["str", "obj"], ["int", 603], ["str", "end"])") +
             request("YU", 16, R"(["wstr", "602"], ["wstr", "%len"], ["int", 0])") + methodReply(16, R"(["int", 2])") +
             request("YU", 18, R"(["wstr", "602"], ["wstr", "%get"], ["int", 1], ["int", 0])") +
             methodReply(18, R"(["int", 5])") +
             request("YU", 20, R"(["wstr", "602"], ["wstr", "%set"], ["int", 2], ["int", 0], ["int", 99])") +
             methodReply(20, R"(["int", 5])") +
             expose(22, 3, 9, 604) + request("YU", 24, R"(["wstr", "604"], ["wstr", "%getall"], ["int", 0])") +
             errorReply(24, errorItem(CoreException(ERROR_UNIMPL, L"Collection CHAR_STREAM not implemented yet"))) +
             expose(26, 4, 11, 605) + request("YU", 28, R"(["wstr", "605"], ["wstr", "%getall"], ["int", 0])") +
             errorReply(28, errorItem(CoreException(ERROR_UNSUPPORTED, L"Collection type not supported"))));

    using Ranges = std::vector<std::pair<int64_t, int64_t>>;
    EXPECT_EQ(host.ranges(stream), (Ranges{{0, 3'000'000}, {3'000'000, 3'000'000}, {6'000'000, 1'000'000}}));
    EXPECT_TRUE(host.ranges(empty).empty());
    EXPECT_EQ(host.listItem(bag, 0)->get_int64(), 99);
}

// Lists of data and lists of objects name their kind; an object element is
// sent as its reference, shown to the server with its own "Y9".
TEST_F(GatewayDynamicTest, ListKindsNameTheirContent) {
    HostObject* member = host.newObject(L"Demo.Member");
    HostObject* values = host.newObject(L"Demo.Bag", CollectionType::DATATYPE_LIST);
    HostObject* objects = host.newObject(L"Demo.Bag", CollectionType::OBJECT_LIST);
    {
        const VariablePtr one(Variable::new_integer(1)), a(Variable::new_string(L"a")),
            object(TestHost::objectValue(member));
        host.setList(values, {one.get(), a.get()});
        host.setList(objects, {object.get()});
    }
    // The list holds a reference of its member: that is the baseline.
    host.takeProblems();
    defineFactory({values, objects});
    converse(expose(4, 0, 1, 610) + request("YU", 6, R"(["wstr", "610"], ["wstr", "%getall"], ["int", 0])") +
             replied("YU", 6, R"(["str", "vlist"], ["int", 2], ["int", 1], ["text", "a"], ["str", "end"])") +
             expose(8, 1, 3, 611) + request("YU", 10, R"(["wstr", "611"], ["wstr", "%getall"], ["int", 0])") +
             newObject(5, 612) + replied("YU", 10, R"(["str", "olist"], ["int", 1], ["int", 612], ["str", "end"])"));
    EXPECT_EQ(host.addedCount(member), 1);
}

// "%setall" fills host collections from server objects fetched with "YG"
// and "YH" at the connection's own sequence numbers: a list of 10 into a
// host list of 4 stores 4, streams arrive in chunks; an "error" answer and
// an empty chunk fail the request.
TEST_F(GatewayDynamicTest, ServerCollectionsFillHostCollections) {
    HostObject* list = host.newObject(L"Demo.Bag", CollectionType::DATATYPE_LIST);
    {
        std::vector<VariablePtr> values;
        std::vector<const Variable*> raw;
        for (int i = 0; i < 4; ++i) raw.push_back((values.emplace_back(Variable::new_integer(i)), values.back().get()));
        host.setList(list, raw);
    }
    HostObject* blob = host.newObject(L"Demo.Blob", CollectionType::BYTE_STREAM);
    HostObject* text = host.newObject(L"Demo.Text", CollectionType::CHAR_STREAM);
    defineFactory({list, blob, text});
    std::string tenElements = R"(["wstr", "ok"], ["int", 10])";
    for (int i = 10; i < 20; ++i) tenElements += R"(, ["int", )" + std::to_string(i) + "]";
    auto setall = [](int seq, int oref, const std::string& server) {
        return request("YU", seq, R"(["wstr", ")" + std::to_string(oref) + R"("], ["wstr", "%setall"], ["int", 1], ["oref", ")" + server + R"("])");
    };
    auto answered = [](const char* type, int seq, const std::string& server, const std::string& items) {
        return step("expect", type, seq, R"(["text", ")" + server + R"("])") +
               R"({"op": "reply", "type": ")" + type + R"(", "items": [)" + items + "]},\n";
    };
    converse(expose(4, 0, 1, 700) + setall(6, 700, "800@%Library.ListOfDataTypes") +
             answered("YG", 3, "800@%Library.ListOfDataTypes", tenElements) + methodReply(6, R"(["any"])") +
             expose(8, 1, 5, 701) + setall(10, 701, "801@%Library.GlobalBinaryStream") +
             answered("YH", 7, "801@%Library.GlobalBinaryStream", R"(["wstr", "ok"], ["int", 7], ["bytes", "01020304"], ["bytes", "050607"])") +
             methodReply(10, R"(["any"])") +
             expose(12, 2, 9, 702) + setall(14, 702, "802@%Library.GlobalCharacterStream") +
             answered("YH", 11, "802@%Library.GlobalCharacterStream", R"(["wstr", "ok"], ["int", 5], ["wstr", "h\u00e9l"], ["wstr", "lo"])") +
             methodReply(14, R"(["any"])") +
             setall(16, 701, "803@%Library.GlobalBinaryStream") +
             answered("YH", 13, "803@%Library.GlobalBinaryStream", R"(["wstr", "error"], ["wstr", "no such stream"])") +
             errorReply(16, R"(["text", "no such stream"])") +
             setall(18, 701, "804@%Library.GlobalBinaryStream") +
             answered("YH", 15, "804@%Library.GlobalBinaryStream", R"(["wstr", "ok"], ["int", 4], ["null"], ["bytes", "01"])") +
             errorReply(18, errorItem(CoreException(ERROR_MESSAGE_INVALID, L"empty stream chunk at offset 0 of 4"))));

    ASSERT_EQ(host.listSize(list), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(host.listItem(list, i)->get_int64(), 10 + i);
    EXPECT_EQ(host.bytes(blob), (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(host.chars(text), L"h\u00e9llo");
}

// A server request in the middle of a client's native request is served by
// the calling thread's gateway on the client connection: its "Y9" takes the
// connection's next odd number, its reply the request's even one, and the
// native reply follows.
TEST_F(GatewayDynamicTest, ARequestInTheMiddleOfAClientExchange) {
    HostObject* thing = host.newObject(L"Demo.Thing");
    defineFactory({thing});
    FakeServer server(R"([{"op": "expect", "sysio": 21, "seq": 1},)" +
                      request("YU", 2, R"(["wstr", "Factory"], ["wstr", "get"], ["int", 1], ["int", 0])") +
                      newObject(3, 900) +
                      replied("YU", 2, R"(["str", "object"], ["oref", "900"], ["str", "end"])") +
                      R"({"op": "reply", "seq": 1, "status": 51712, "items": [["int", 1]]},
                         {"op": "expect_eof"}])");
    ASSERT_TRUE(server.started()) << server.verdict();
    Connection::threadGatewayMaker.store([](Connection& c) {
        return Connection::ThreadGatewayPtr(new Gateway(&c, nullptr, nullptr, nullptr),
                                            [](StreamGateway* g) { delete static_cast<Gateway*>(g); });
    });
    auto* device = new Device(L"127.0.0.1", server.port(), nullptr);
    device->setTimeout(10);
    device->connect();
    Connection* connection = new Connection(device, nullptr);
    TAVO* tavo = connection->createTavo();
    const VariablePtr level(tavo->execute(GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(level->get_int64(), 1);
    EXPECT_EQ(host.calls(INITIALIZE_THREAD_DATA), 1);
    // Closing hands the object shown as 900 back.
    tavo->decrement_reference_count();
    connection->decrement_reference_count();
    Connection::threadGatewayMaker.store(nullptr);
    EXPECT_TRUE(server.passed()) << server.verdict();
    EXPECT_EQ(host.removedCount(thing), 1);
}

// Answers from a script for some codes, in order, the rest from the test
// host: for answers the test host never gives.
std::mutex s_scriptLock;
std::map<int, std::vector<VariablePtr>> s_scripted;

Variable* scriptedHost(ExtensionCallbackCode code, Variable* first, Variable* second) {
    {
        std::lock_guard<std::mutex> guard(s_scriptLock);
        auto it = s_scripted.find(code);
        if (it != s_scripted.end() && !it->second.empty()) {
            Variable* answer = it->second.front().release();
            it->second.erase(it->second.begin());
            return answer;
        }
    }
    return TestHost::callback(code, first, second);
}

void script(ExtensionCallbackCode code, Variable* answer) {
    std::lock_guard<std::mutex> guard(s_scriptLock);
    s_scripted[code].emplace_back(answer);
}

// Installs scriptedHost for a test and checks that every answer was used.
struct ScriptedAnswers {
    ScriptedAnswers() {
        std::lock_guard<std::mutex> guard(s_scriptLock);
        s_scripted.clear();
    }
    void install() { ExtensionCallback::functionPointer_extensionCallback.store(&scriptedHost); }
    ~ScriptedAnswers() {
        std::lock_guard<std::mutex> guard(s_scriptLock);
        for (const auto& [code, answers] : s_scripted) EXPECT_TRUE(answers.empty()) << "code " << code;
    }
};

// A constructor must answer a host object with a pointer; a result that is
// neither data, a list nor a host object cannot be sent.
TEST_F(GatewayDynamicTest, AnswersThatCannotBeSentFailTheRequest) {
    host.defineClass(L"Demo.Point");
    ScriptedAnswers answers;
    script(EXECUTE_CONSTRUCTOR, Variable::new_integer(5));
    script(EXECUTE_CONSTRUCTOR, Variable::new_extension_object(nullptr));
    script(EXECUTE_METHOD, Variable::new_array(1, Variable::new_integer(1)));
    answers.install();
    const std::string invalid = errorItem(CoreException(std::wstring(L"Invalid object returned by EXECUTE_CONSTRUCTOR")));
    converse(request("YA", 4, R"(["int", 42], ["wstr", "Demo.Point"], ["int", 0])") + errorReply(4, invalid) +
             request("YA", 6, R"(["int", 42], ["wstr", "Demo.Point"], ["int", 0])") + errorReply(6, invalid) +
             request("YA", 8, R"(["int", 42], ["wstr", "Demo.Point"], ["int", 0])") +
             replied("YA", 8, R"(["str", "end"])") +
             request("YU", 10, R"(["wstr", "42"], ["wstr", "pair"], ["int", 0])") +
             errorReply(10, errorItem(CoreException(ERROR_UNKNOWN_ARG, L"result of type 16 is neither data nor a host object"))));
    host.install();
}

TEST_F(GatewayDynamicTest, RangeAnswersMustBeBytesOfAtMostTheCountAsked) {
    HostObject* stream = host.newObject(L"Demo.Blob", CollectionType::BYTE_STREAM);
    host.setBytes(stream, fillPattern(10));
    defineFactory({stream});
    const std::vector<unsigned char> bytes = fillPattern(10);
    ScriptedAnswers answers;
    script(GET_RANGE_DATA, Variable::new_integer(5));
    script(GET_RANGE_DATA, Variable::new_bytes_COPY(bytes.data(), 0));
    script(GET_RANGE_DATA, Variable::new_bytes_COPY(fillPattern(11).data(), 11));
    script(GET_RANGE_DATA, Variable::new_bytes_COPY(bytes.data(), 4));
    script(GET_RANGE_DATA, Variable::new_string(reinterpret_cast<const char*>(bytes.data()) + 4, 6));
    host.failNext(GET_RANGE_DATA, owned(Variable::new_string(L"range refused")));
    answers.install();
    auto getall = [](int seq) { return request("YU", seq, R"(["wstr", "600"], ["wstr", "%getall"], ["int", 0])"); };
    converse(expose(4, 0, 1, 600) + getall(6) +
             errorReply(6, errorItem(CoreException(ERROR_GENERAL, L"GET_RANGE_DATA answered a value of type 2 at offset 0"))) +
             getall(8) +
             errorReply(8, errorItem(CoreException(ERROR_GENERAL, L"GET_RANGE_DATA answered 0 bytes at offset 0 for 10 asked"))) +
             getall(10) +
             errorReply(10, errorItem(CoreException(ERROR_GENERAL, L"GET_RANGE_DATA answered 11 bytes at offset 0 for 10 asked"))) +
             getall(12) +
             replied("YU", 12, R"(["str", "bstream"], ["int", 10], ["fill", 4, 0], ["fill", 6, 4], ["str", "end"])") +
             // The host's own answers again: a failure is its text, then
             // the whole stream in one chunk.
             getall(14) + errorReply(14, R"(["text", "range refused"])") + getall(16) +
             replied("YU", 16, R"(["str", "bstream"], ["int", 10], ["fill", 10, 0], ["str", "end"])"));
    host.install();
}

}  // namespace
