// The test host, driven through the core's callback frame: its object model
// and, above all, that its end-of-scenario check catches every leak, double
// release and unpaired registry call.
#include "TestHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "CoreException.h"
#include "ErrorOf.h"
#include "ExtensionCallback.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using namespace zorvo_test;

namespace {

// The core's side of one call: arguments owned here, the result deleted by
// the rule of its code.
void call(ExtensionCallbackCode code, Variable* first = nullptr, Variable* second = nullptr) {
    // Ownership is taken before the call, so the arguments are deleted even when the host reports
    // an error and the call throws. A caller that needs a value afterwards has to pass a clone.
    VariablePtr a(first), b(second);
    ExtensionCallback::callAndDiscard(code, a.get(), b.get());
}

// Like call(), but keeps the answer. The arguments are gone once this returns, and when the answer
// is an object, deleting the returned pointer sends the DECREF for it.
ExtensionVariablePtr result(ExtensionCallbackCode code, Variable* first = nullptr, Variable* second = nullptr) {
    VariablePtr a(first), b(second);
    return ExtensionVariablePtr(ExtensionCallback::callExtensionCallback(code, a.get(), b.get()));
}

// Runs the action and gives the text of the exception it throws, so a test can compare the host's
// message directly.
std::wstring hostError(const std::function<void()>& f) { return zorvo_test::thrown(f).wwhat(); }

// What the core does with a new host object it shows to the server and
// later drops: the registry's INCREF and ADDED, the result's DECREF, then
// REMOVED and DECREF.
void showAndForget(HostObject* object) {
    // The count goes up by one and down by one, so the object ends as it started. The DECREF for
    // the result is not among these calls; it comes from the caller's own result pointer. Each
    // call gets a fresh value because call() deletes its argument.
    call(INCREF, TestHost::objectValue(object));
    call(ADDED_TO_OBJECT_REGISTRY, TestHost::objectValue(object));
    call(REMOVED_FROM_OBJECT_REGISTRY, TestHost::objectValue(object));
    call(DECREF, TestHost::objectValue(object));
}

}  // namespace

using TestHostTest = HostScenario;

// Follows the count through a whole life: 1 from the constructor, 2 after INCREF, 1 when the
// result is deleted, 0 after the last DECREF. REMOVED has to come before that last DECREF, since a
// registry call on a dead object is itself reported.
TEST_F(TestHostTest, AConstructedObjectLivesWhileTheCoreHoldsIt) {
    host.defineClass(L"Sample.Person");
    auto made = result(EXECUTE_CONSTRUCTOR, Variable::new_string(L"Sample.Person"),
                       Variable::new_array(2, Variable::new_integer(7), Variable::new_string(L"Ann")));
    ASSERT_EQ(made->get_type(), Variable::EXT_OBJECT);
    // The host's own record of the object, which can still be asked for its count after made is
    // gone and even after the count has reached 0.
    auto* object = static_cast<HostObject*>(made->get_pointer());
    EXPECT_EQ(object->className, L"Sample.Person");
    // The constructor's arguments have become the list items of the new object.
    EXPECT_EQ(host.listSize(object), 2u);
    EXPECT_EQ(host.listItem(object, 1)->get_wstring(), L"Ann");
    EXPECT_EQ(host.refCount(object), 1);
    call(INCREF, TestHost::objectValue(object));
    call(ADDED_TO_OBJECT_REGISTRY, TestHost::objectValue(object));
    made.reset();  // DECREF of the constructor's result
    EXPECT_EQ(host.refCount(object), 1);
    call(REMOVED_FROM_OBJECT_REGISTRY, TestHost::objectValue(object));
    call(DECREF, TestHost::objectValue(object));
    EXPECT_EQ(host.refCount(object), 0);
    EXPECT_THAT(host.problems(), IsEmpty());
}

// Each fault the core could make is reported by the check; takeProblems()
// then lets the scenario end clean.
TEST_F(TestHostTest, TheCheckReportsEveryLeakDoubleReleaseAndUnpairedCall) {
    host.defineClass(L"C");
    auto construct = [&] {
        // A raw pointer on purpose: an ExtensionVariablePtr would send a DECREF on deletion, and
        // the cases need the constructor's reference left open. The temporary arguments live until
        // the end of this statement, long enough for the call.
        Variable* made = ExtensionCallback::callExtensionCallback(
            EXECUTE_CONSTRUCTOR, owned(Variable::new_string(L"C")).get(), owned(Variable::new_array(0)).get());
        auto* object = static_cast<HostObject*>(made->get_pointer());
        delete made;  // plainly: the core keeps the constructor's reference
        return object;
    };
    struct Case {
        const char* name;
        std::function<void()> fault;
        const char* report;
    };
    const Case cases[] = {
        {"result deleted without DECREF", [&] { construct(); }, "has 1 references, expected 0"},
        {"INCREF never given back",
         [&] {
             // newObject starts with one reference that belongs to the test, so the expected count
             // at the end is 1, while a constructed object is expected to end at 0.
             HostObject* o = host.newObject(L"Kept");
             call(INCREF, TestHost::objectValue(o));
         },
         "has 2 references, expected 1"},
        {"DECREF after the last reference",
         [&] {
             HostObject* o = construct();
             // Takes the count from 1 to 0, which is correct; the second DECREF is the fault.
             call(DECREF, TestHost::objectValue(o));
             call(DECREF, TestHost::objectValue(o));
         },
         "DECREF on a dead object"},
        {"the test's own reference released", [&] { call(DECREF, TestHost::objectValue(host.newObject(L"Mine"))); },
         "released by the core past the test's references"},
        {"ADDED without REMOVED",
         [&] { call(ADDED_TO_OBJECT_REGISTRY, TestHost::objectValue(host.newObject(L"Shown"))); },
         "ADDED_TO_OBJECT_REGISTRY 1 times, REMOVED_FROM_OBJECT_REGISTRY 0 times"},
        {"REMOVED without ADDED",
         [&] { call(REMOVED_FROM_OBJECT_REGISTRY, TestHost::objectValue(host.newObject(L"Hidden"))); },
         "REMOVED_FROM_OBJECT_REGISTRY without ADDED_TO_OBJECT_REGISTRY"},
        {"registry call on a dead object",
         [&] {
             HostObject* o = construct();
             call(DECREF, TestHost::objectValue(o));
             // ADDED is followed by its REMOVED, so the pair is balanced and the fault lies in the
             // object being dead.
             call(ADDED_TO_OBJECT_REGISTRY, TestHost::objectValue(o));
             call(REMOVED_FROM_OBJECT_REGISTRY, TestHost::objectValue(o));
         },
         "registry call on a dead object"},
        {"an object the host never made",
         [&] {
             // The address of a plain int. A host that cast it to HostObject without checking
             // would read unrelated memory.
             int stranger = 0;
             call(INCREF, Variable::new_extension_object(&stranger));
         },
         "INCREF with an argument that is not a host object"},
        {"thread data never terminated", [&] { result(INITIALIZE_THREAD); }, "never terminated"},
        {"thread data terminated twice",
         [&] {
             // Deleting data does not end the thread; only TERMINATE_THREAD does. Clones are
             // passed because call() deletes its argument.
             auto data = result(INITIALIZE_THREAD);
             call(TERMINATE_THREAD, data->make_clone_COPY());
             call(TERMINATE_THREAD, data->make_clone_COPY());
         },
         "TERMINATE_THREAD without live thread data"},
        {"a scope that is not a scope",
         [&] { hostError([] { call(EXECUTE_GET_PROPERTY, Variable::new_string(L"C")); }); },
         "property access with a malformed scope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shows that the previous case's problems were taken away completely, so a report found
        // below belongs to this case.
        ASSERT_THAT(host.problems(), IsEmpty());
        c.fault();
        // Taking the problems also clears them, which keeps the fixture's own check at the end
        // from failing over faults made on purpose.
        EXPECT_THAT(host.takeProblems(), ::testing::Contains(HasSubstr(c.report)));
    }
}

// Two conversations open at once must get different data, or ending one could end the other. Each
// is ended with its own value, as the fixture's check requires.
TEST_F(TestHostTest, ThreadDataComesBackWithTerminateThread) {
    auto data = result(INITIALIZE_THREAD);
    auto other = result(INITIALIZE_THREAD);
    EXPECT_NE(data->get_int64(), other->get_int64());
    call(TERMINATE_THREAD, data->make_clone_COPY());
    call(TERMINATE_THREAD, other->make_clone_COPY());
}

// Follows the count of part: 1 from the test, 2 once it is stored as a property, 3 while an answer
// holds it, and 1 again after the property is overwritten.
TEST_F(TestHostTest, PropertiesHoldAReferenceOfTheObjectsTheyStore) {
    HostObject* owner = host.newObject(L"Owner");
    HostObject* part = host.newObject(L"Part");
    call(EXECUTE_SET_PROPERTY, TestHost::scope(L"Owner", owner, L"part"), TestHost::objectValue(part));
    EXPECT_EQ(host.refCount(part), 2);
    {
        auto value = result(EXECUTE_GET_PROPERTY, TestHost::scope(L"Owner", owner, L"part"));
        EXPECT_EQ(value->get_pointer(), part);
        EXPECT_EQ(host.refCount(part), 3);  // the answer's reference, given back when it is deleted
    }
    // Storing the integer replaces the object, and the property's reference must be given back at
    // that moment, not when owner goes away.
    call(EXECUTE_SET_PROPERTY, TestHost::scope(L"Owner", owner, L"part"), Variable::new_integer(5));
    EXPECT_EQ(host.refCount(part), 1);
    EXPECT_EQ(host.property(owner, L"part")->get_int64(), 5);
    // An unknown property is an error with a message, not a NONE value.
    EXPECT_EQ(hostError([&] { result(EXECUTE_GET_PROPERTY, TestHost::scope(L"Owner", owner, L"missing")); }),
              L"Property not found: missing");
}

// A handler is found by class and method name and gets the object from the scope together with the
// argument array. What it returns becomes the answer, and names without a handler fail with a text
// that names them.
TEST_F(TestHostTest, MethodsRunTheirHandlersAndUnknownOnesFail) {
    HostObject* calc = host.newObject(L"Calc");
    host.defineMethod(L"Calc", L"add", [](TestHost&, HostObject* self, const Variable& args) {
        EXPECT_NE(self, nullptr);
        return Variable::new_integer(
            static_cast<long long>(args.get_array_item(0)->get_int64() + args.get_array_item(1)->get_int64()));
    });
    // Deleting an object answer sends a DECREF, so the handler must hand out a reference along
    // with the object, which objectForCore does. A bare objectValue would use up the test's own
    // reference.
    host.defineMethod(L"Calc", L"self",
                      [](TestHost& h, HostObject* self, const Variable&) { return h.objectForCore(self); });
    auto sum = result(EXECUTE_METHOD, TestHost::scope(L"Calc", calc, L"add"),
                      Variable::new_array(2, Variable::new_integer(2), Variable::new_integer(40)));
    EXPECT_EQ(sum->get_int64(), 42);
    auto self = result(EXECUTE_METHOD, TestHost::scope(L"Calc", calc, L"self"), Variable::new_array(0));
    EXPECT_EQ(self->get_pointer(), calc);
    // The scope has no object, as for a call on the class itself; the message is built from the
    // class and method names.
    EXPECT_EQ(
        hostError([&] { result(EXECUTE_METHOD, TestHost::scope(L"Calc", nullptr, L"mul"), Variable::new_array(0)); }),
        L"Method not found: Calc.mul");
    EXPECT_EQ(hostError([&] { result(EXECUTE_CONSTRUCTOR, Variable::new_string(L"Nope"), Variable::new_array(0)); }),
              L"Class not found: Nope");
}

TEST_F(TestHostTest, ListsAnswerLengthElementsAndStores) {
    HostObject* list = host.newObject(L"L", CollectionType::MIXED_LIST);
    HostObject* element = host.newObject(L"E");
    auto five = owned(Variable::new_integer(5));
    auto object = owned(TestHost::objectValue(element));
    // The list is given plain pointers, and five and object stay owned by the test. The list takes
    // its own reference to element, which raises its count from 1 to 2.
    host.setList(list, {five.get(), object.get()});
    EXPECT_EQ(host.refCount(element), 2);
    EXPECT_EQ(result(GET_COLLECTION_TYPE, TestHost::scope(L"L", list, L"%getall"))->get_int64(),
              static_cast<int64_t>(CollectionType::MIXED_LIST));
    EXPECT_EQ(result(GET_COLLECTION_LENGTH, TestHost::scope(L"L", list, L"%len"))->get_int64(), 2);
    // Indexes start at 0, so 1 is the second item, the object.
    EXPECT_EQ(result(GET_INDEX_DATA, TestHost::scope(L"L", list, L"%get"), Variable::new_integer(1))->get_pointer(),
              element);
    // A store passes the index and the new value together in one ARRAY. Overwriting the object
    // gives its reference back, so the count below drops to 1.
    call(SET_INDEX_DATA, TestHost::scope(L"L", list, L"%set"),
         Variable::new_array(2, Variable::new_integer(1), Variable::new_string(L"x")));
    EXPECT_EQ(host.listItem(list, 1)->get_wstring(), L"x");
    EXPECT_EQ(host.refCount(element), 1);
    EXPECT_EQ(hostError([&] {
                  // The list has two items, so index 2 is just past the end. It is refused and
                  // does not append.
                  call(SET_INDEX_DATA, TestHost::scope(L"L", list, L"%set"),
                       Variable::new_array(2, Variable::new_integer(2), Variable::new_none()));
              }),
              L"Index out of range");  // the host list keeps its length
}

TEST_F(TestHostTest, StreamsAnswerRangesAndStoreChunks) {
    HostObject* stream = host.newObject(L"S", CollectionType::BYTE_STREAM);
    host.setBytes(stream, {1, 2, 3, 4, 5});
    // Asks for count bytes from offset on; the two numbers travel in one ARRAY, in that order.
    auto range = [&](int64_t offset, int64_t count) {
        return result(GET_RANGE_DATA, TestHost::scope(L"S", stream, L"%getall"),
                      Variable::new_array(2, Variable::new_integer(static_cast<long long>(offset)),
                                          Variable::new_integer(static_cast<long long>(count))));
    };
    // Ten bytes are asked for from offset 3 of 5, and the answer is cut to the two that exist, 4
    // and 5.
    auto tail = range(3, 10);
    ASSERT_EQ(tail->get_type(), Variable::BYTES);
    EXPECT_EQ(std::vector<unsigned char>(tail->get_bytes(), tail->get_bytes() + tail->get_length()),
              (std::vector<unsigned char>{4, 5}));
    // An offset equal to the length gives an empty answer, not an error, so a reader can find the
    // end by reading on until nothing comes back.
    EXPECT_EQ(range(5, 1)->get_length(), 0u);
    // The requests are logged in order and as they were made: the first still shows 10 although
    // only 2 bytes came back.
    EXPECT_THAT(host.ranges(stream), ElementsAre(Pair(3, 10), Pair(5, 1)));
    // Two bytes written at offset 4 of 5 replace the last byte and extend the stream to 6. The
    // 8-bit text is stored as its bytes.
    call(SET_RANGE_DATA, TestHost::scope(L"S", stream, L"%setall"),
         Variable::new_array(2, Variable::new_integer(4), Variable::new_string("XY")));
    EXPECT_EQ(host.bytes(stream), (std::vector<unsigned char>{1, 2, 3, 4, 'X', 'Y'}));

    HostObject* text = host.newObject(L"T", CollectionType::CHAR_STREAM);
    call(SET_RANGE_DATA, TestHost::scope(L"T", text, L"%setall"),
         Variable::new_array(2, Variable::new_integer(0), Variable::new_string(L"h\u00e9")));
    // Offset 2 is the length after the first chunk, so this one is appended. Offsets count
    // characters, with the accented letter as one, and a UTF-16 chunk can follow a wide one in the
    // same stream.
    call(SET_RANGE_DATA, TestHost::scope(L"T", text, L"%setall"),
         Variable::new_array(2, Variable::new_integer(2), Variable::new_string(u"llo")));
    EXPECT_EQ(host.chars(text), L"h\u00e9llo");
    EXPECT_EQ(result(GET_COLLECTION_LENGTH, TestHost::scope(L"T", text, L"%len"))->get_int64(), 5);
}

// Scripted answers are looked up by code, class, member and argument count. Questions without a
// script are answered with NONE and counted all the same.
TEST_F(TestHostTest, MetadataAnswersComeFromTheScriptAndAreCounted) {
    HostObject* person = host.newObject(L"Person");
    host.scriptMeta(GET_META_METHOD, L"Person", L"greet", 1,
                    owned(Variable::new_array(2, Variable::new_metatype(NULLABLE_STRING),
                                              Variable::new_array(1, Variable::new_metatype(NULLABLE_INTEGER)))));
    // Asks twice to show that a scripted answer is not used up by the first question.
    for (int i = 0; i < 2; ++i) {
        auto answer = result(GET_META_METHOD, TestHost::scope(L"Person", person, L"greet"), Variable::new_integer(1));
        ASSERT_EQ(answer->get_type(), Variable::ARRAY);
        EXPECT_EQ(answer->get_array_item(0)->get_metatype(), NULLABLE_STRING);
    }
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Person", L"greet", 1), 2);
    // The count is kept per number of arguments, so the two calls with 1 argument do not show up
    // under 2.
    EXPECT_EQ(host.metaCalls(GET_META_METHOD, L"Person", L"greet", 2), 0);
    EXPECT_EQ(result(GET_META_PROPERTY, TestHost::scope(L"Person", nullptr, L"Name"))->get_type(), Variable::NONE);
    EXPECT_EQ(host.metaCalls(GET_META_PROPERTY, L"Person", L"Name", -1), 1);
    // The class name is passed as 8-bit text, yet the call is counted under the wide name. A
    // constructor has no member, so that part of the key is empty.
    EXPECT_EQ(result(GET_META_CONSTRUCTOR, Variable::new_string("Person"), Variable::new_integer(0))->get_type(),
              Variable::NONE);
    EXPECT_EQ(host.metaCalls(GET_META_CONSTRUCTOR, L"Person", L"", 0), 1);
}

TEST_F(TestHostTest, ProxiesAndPackagesAreRecorded) {
    // Not released here: the TRANSFER value below takes over the new object's reference, and
    // deleting that value gives it up.
    auto* connection = new CoreObject();
    {
        auto proxy =
            result(CREATE_TAVOOBJECT, Variable::new_core_object_TRANSFER(connection), Variable::new_string(L"42"));
        ASSERT_EQ(host.proxies().size(), 1u);
        EXPECT_EQ(proxy->get_pointer(), host.proxies()[0]);
        EXPECT_EQ(host.property(host.proxies()[0], L"oref")->get_wstring(), L"42");
        // The proxy starts at 1 for the answer, goes to 2 and back to 1 here, and reaches 0 when
        // proxy leaves the block. The block therefore has to end before the count is checked.
        showAndForget(host.proxies()[0]);
    }
    EXPECT_EQ(host.refCount(host.proxies()[0]), 0);
    call(LOAD_PACKAGE, Variable::new_string(L"pkg"), Variable::new_bool(false));
    EXPECT_THAT(host.packages(), ElementsAre(Pair(L"pkg", false)));
}

// Makes the host answer a call whose result is normally thrown away with an object instead. If the
// frame dropped that answer without a DECREF, marker would stay at 2; the count of 1 and the
// single DECREF show that it was given back once.
TEST_F(TestHostTest, AnswersCanBeObjectsToProveTheirDeletion) {
    HostObject* marker = host.newObject(L"Marker");
    host.answerWithObject(CALL_GATEWAY_THREAD_EXIT_HANDLERS, marker);
    call(CALL_GATEWAY_THREAD_EXIT_HANDLERS);
    EXPECT_EQ(host.refCount(marker), 1);
    EXPECT_EQ(host.calls(DECREF), 1);
}
