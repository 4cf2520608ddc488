// Native access through the shared library, against the scripted fake
// server: native requests end to end, by-reference boxes, the redirected
// output, proxies of server objects and their release, native-access objects
// on a disconnected connection, and the host callback that every connect
// call stores first.

#include <gtest/gtest.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "ServerSession.h"

using namespace zorvo;
using namespace exported_test;
using Code = zorvo::TAVOConnectionCode;
using Box = zorvo::TAVOReferenceCode;

namespace {

// A host as small as a binding's could be: it records which callback was
// called with which code, makes a proxy object for every server object it is
// handed, and answers everything else with a success mark.
struct Recorder {
    // Guards the fields below. The tests read context and outputNone without it, once the call
    // that ran the callback has returned.
    std::mutex mutex;
    std::vector<std::pair<char, ExtensionCallbackCode>> calls;
    // Only the addresses matter: they stand for host objects, and nothing here reads through them.
    // The ninth object made gets the first slot again.
    int proxies[8] = {};
    int made = 0;
    // What the host saw of the thread's connections during a package
    // request: the context connection's object (null for none) and whether
    // the output connection was NONE.
    CoreObject* context = nullptr;
    bool outputNone = false;

    int count(char host, ExtensionCallbackCode code) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (const auto& call : calls) n += call.first == host && call.second == code;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        context = nullptr;
        outputNone = false;
    }
};
// Global because the library is given a bare function pointer, with no place for data of the
// host's own. The tests in this process share it, so SetUp clears it.
Recorder recorder;

// One instance for each letter gives two functions with different addresses but the same work, so
// the recorded letter tells which callback the library used.
template <char Host>
Variable* recordingCallback(ExtensionCallbackCode code, Variable*, Variable*) {
    if (code == LOAD_PACKAGE) {
        // The library is asked before the lock is taken: std::mutex is not recursive, and a
        // callback run by these calls on this thread would wait for itself. The lock in this block
        // is gone again before the one below is taken.
        Owned context(zorvocore_getContextConnection());
        Owned output(zorvocore_getOutputConnection());
        std::lock_guard<std::mutex> lock(recorder.mutex);
        recorder.context = context != nullptr && context->get_type() == Variable::CORE_OBJECT
                               ? context->get_core_object()
                               : nullptr;
        recorder.outputNone = output != nullptr && output->is_none();
    }
    std::lock_guard<std::mutex> lock(recorder.mutex);
    recorder.calls.emplace_back(Host, code);
    switch (code) {
    case CREATE_TAVOOBJECT:
        return Variable::new_extension_object(&recorder.proxies[recorder.made++ % 8]);
    case GET_LAST_ERROR_MESSAGE:
        return Variable::new_string(L"host failure");
    default:
        return Variable::new_none();
    }
}
void* const hostA = reinterpret_cast<void*>(&recordingCallback<'A'>);
void* const hostB = reinterpret_cast<void*>(&recordingCallback<'B'>);

Owned text(const char* s) { return Owned(Variable::new_string(s)); }
Owned integer(long v) { return Owned(Variable::new_integer(v)); }

constexpr int kSuccess = 0xCA00;

// A session whose connection carries a native-access object.
struct NativeSession : Session {
    // The login steps come first, so a script holds only what follows them. When the login fails,
    // tavo stays empty and the test's ASSERT on ok() reports it.
    explicit NativeSession(const std::string& script, ConnectArgs args = ConnectArgs())
        : Session(LoginSteps().steps() + "," + script, args) {
        if (ok()) tavo.reset(zorvocore_createTAVO(connection.get()));
    }
    Variable* native(NativeCode code, MetaType type, Variable* primary, Variable* secondary = nullptr,
                     Variable* args = nullptr, Variable* post = nullptr) {
        return zorvocore_executeNative(tavo.get(), code, type, primary, secondary, args, post);
    }
    // As a member of the derived struct it is destroyed before the connection in the base.
    Handle tavo;
};

class ExportedNative : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this a write to a socket that the other side has closed would end the whole test
        // process instead of returning an error.
        signal(SIGPIPE, SIG_IGN);
        recorder.clear();
    }
};

TEST_F(ExportedNative, GlobalsClassMethodsAndTransactions) {
    // The steps stand in the order of the calls below, and the client's sequence numbers go up by
    // two until the disconnect. The status decides the result: 51712 is success, 52721 on a read
    // becomes NONE, and 51717 becomes a failure with the text that the reply carries.
    NativeSession s(R"(
        {"op": "expect", "sysio": 2, "seq": 5, "items": [["str", "^X"], ["int", 2], ["int", 1], ["str", "abc"]]},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 1, "seq": 7, "items": [["str", "^X"], ["int", 1], ["int", 1]]},
        {"op": "reply", "status": 51712, "items": [["str", "abc"]]},
        {"op": "expect", "sysio": 1, "seq": 9, "items": [["str", "^X"], ["int", 1], ["int", 2]]},
        {"op": "reply", "status": 52721, "items": [["wstr", "<UNDEFINED>^X"]]},
        {"op": "expect", "sysio": 11, "seq": 11, "items": [["str", "Demo.Math"], ["str", "Add"], ["int", 2], ["int", 2], ["int", 3]]},
        {"op": "reply", "status": 51712, "items": [["int", 5]]},
        {"op": "expect", "sysio": 8, "seq": 13, "items": [["str", "fn"], ["int", 0], ["str", "post"]]},
        {"op": "reply", "status": 51712, "items": [["wstr", "name"], ["int", 7]]},
        {"op": "expect", "sysio": 8, "seq": 15, "items": [["str", "bad"]]},
        {"op": "reply", "status": 51717, "items": [["wstr", "<SYNTAX>bad"]]},
        {"op": "expect", "sysio": 17, "seq": 17, "length": 0},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 21, "seq": 19, "length": 0},
        {"op": "reply", "status": 51712, "items": [["int", 1]]},
        {"op": "expect", "type": "TC", "seq": 21, "length": 0},
        {"op": "reply", "status": 0},
        {"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})");
    ASSERT_TRUE(s.ok()) << s.why();
    ASSERT_NE(s.tavo, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    const Owned global = text("^X");

    // Subscripts come first and the new value last: the array of 1 and "abc" goes out as the count
    // 2, then 1, then abc. The reads below give a single value in place of an array, which goes
    // out with the count 1.
    Owned set(s.native(SET_NODE, NONE, global.get(), nullptr,
                       Owned(Variable::new_array(2, Variable::new_integer(1), Variable::new_string("abc"))).get()));
    ASSERT_NE(set, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    EXPECT_TRUE(set->is_none());
    Owned got(s.native(GET_NODE, NULLABLE_STRING, global.get(), nullptr, integer(1).get()));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->get_string(), "abc");
    // An undefined node is NONE, not a failure.
    Owned undefined(s.native(GET_NODE, NULLABLE_STRING, global.get(), nullptr, integer(2).get()));
    ASSERT_NE(undefined, nullptr);
    EXPECT_TRUE(undefined->is_none());

    Owned sum(s.native(VALUE_CLASSMETHOD, NULLABLE_INTEGER, text("Demo.Math").get(), text("Add").get(),
                       Owned(Variable::new_array(2, Variable::new_integer(2), Variable::new_integer(3))).get()));
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->get_type(), Variable::INT64);
    EXPECT_EQ(sum->get_int64(), 5);
    // TUPLE: a string and a variant; post values go without a count.
    Owned tuple(s.native(VALUE_FUNCTION, TUPLE, text("fn").get(), nullptr, Owned(Variable::new_array(0)).get(),
                         text("post").get()));
    ASSERT_NE(tuple, nullptr);
    ASSERT_EQ(tuple->get_type(), Variable::ARRAY);
    ASSERT_EQ(tuple->get_length(), 2u);
    EXPECT_EQ(tuple->get_array_item(0)->toString(), L"name");
    EXPECT_EQ(tuple->get_array_item(1)->get_int64(), 7);
    // Without any argument value the count is left out of the request, unlike the empty array
    // above, which sends a 0.
    expectFailure(s.native(VALUE_FUNCTION, NULLABLE_STRING, text("bad").get()), ERROR_GENERAL, L"<SYNTAX>bad");

    Owned started(s.native(TSTART, NONE, nullptr));
    EXPECT_NE(started, nullptr);
    Owned level(s.native(GET_TLEVEL, NULLABLE_INTEGER, nullptr));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->get_int64(), 1);
    // The commit is an action of the connection with a message type of its own, TC, but it takes
    // the next number of the same sequence: 21 after 19.
    Owned committed(zorvocore_executeTAVOConnection(s.connection.get(), Code::COMMIT, nullptr));
    EXPECT_NE(committed, nullptr);
    Owned done(zorvocore_executeTAVOConnection(s.connection.get(), Code::DISCONNECT, nullptr));
    EXPECT_TRUE(s.server.passed());
}

TEST_F(ExportedNative, BoxesCarryTheServersNewValues) {
    // The box goes out as 032405, where a plain 5 would be 030405: the type byte marks the
    // difference. The reply holds the method's result first and then the box's new value, 6.
    NativeSession s(R"(
        {"op": "expect", "sysio": 11, "seq": 5, "items": [["str", "Demo"], ["str", "Swap"], ["int", 2], ["raw", "032405"], ["str", "in"]]},
        {"op": "reply", "status": 51712, "items": [["int", 1], ["int", 6]]})");
    ASSERT_TRUE(s.ok()) << s.why();
    // An integer in a box of string type: the value goes to the server as the integer it is, and
    // the type comes into play when the box is read.
    Owned box(zorvocore_executeTAVOReference(Box::NEW, nullptr, NULLABLE_STRING, integer(5).get()));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->get_type(), Variable::TAVOREFERENCE);
    CoreObject* handle = box->get_core_object();

    // A box in a global request is refused before anything is sent.
    expectFailure(s.native(SET_NODE, NONE, text("^X").get(), nullptr, box.get()), ERROR_UNSUPPORTED,
                  L"Object as global subscript not supported");
    // The clone refers to the same box, not to a copy of it: the 6 that the server sends back is
    // read through `handle` below.
    Owned args(Variable::new_array(2, box->make_clone_COPY(), Variable::new_string("in")));
    Owned result(s.native(VALUE_CLASSMETHOD, NULLABLE_INTEGER, text("Demo").get(), text("Swap").get(), args.get()));
    ASSERT_NE(result, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    EXPECT_EQ(result->get_int64(), 1);

    // GET_VALUE with NONE converts by the box's own type.
    Owned own(zorvocore_executeTAVOReference(Box::GET_VALUE, handle, NONE, nullptr));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->get_type(), Variable::CCHARS);
    EXPECT_EQ(own->get_string(), "6");
    Owned asInteger(zorvocore_executeTAVOReference(Box::GET_VALUE, handle, NULLABLE_INTEGER, nullptr));
    ASSERT_NE(asInteger, nullptr);
    EXPECT_EQ(asInteger->get_type(), Variable::INT64);
    EXPECT_EQ(asInteger->get_int64(), 6);

    // Changes how the value will be read, not the value itself: `view` below still finds 6, now as
    // an integer.
    Owned typed(zorvocore_executeTAVOReference(Box::SET_TYPE, handle, NULLABLE_VARIANT, nullptr));
    ASSERT_NE(typed, nullptr);
    EXPECT_TRUE(typed->is_none());
    Owned type(zorvocore_executeTAVOReference(Box::GET_TYPE, handle, NONE, nullptr));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->get_int64(), NULLABLE_VARIANT);
    // A value read out is the caller's own: it outlives the next SET_VALUE
    // and the box itself.
    Owned view(zorvocore_executeTAVOReference(Box::GET_VALUE, handle, NONE, nullptr));
    Owned replaced(zorvocore_executeTAVOReference(Box::SET_VALUE, handle, NONE, text("replacement").get()));
    ASSERT_NE(replaced, nullptr);
    Owned now(zorvocore_executeTAVOReference(Box::GET_VALUE, handle, NONE, nullptr));
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->get_string(), "replacement");
    // The array holds a clone that keeps the box alive, so both have to go before the values read
    // earlier are looked at again.
    args.reset();
    box.reset();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->get_int64(), 6);
    EXPECT_EQ(now->get_string(), "replacement");
    // The script expects the method call with sequence number 5, so the refused SET_NODE must not
    // have used that number up.
    EXPECT_TRUE(s.server.passed());
}

TEST_F(ExportedNative, BoxCodesAndHandlesThatAreRefused) {
    Owned box(zorvocore_executeTAVOReference(Box::NEW, nullptr, NONE, nullptr));
    ASSERT_NE(box, nullptr);
    Owned empty(zorvocore_executeTAVOReference(Box::GET_VALUE, box->get_core_object(), NONE, nullptr));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->is_none());  // a null value is kept as NONE
    Owned numbered(zorvocore_executeTAVOReference(Box::SET_VALUE, box->get_core_object(), NONE, integer(3).get()));
    // Storing the 3 is no trouble; reading it as a list is what cannot be done. The 7 in the text
    // is the number of the type asked for.
    expectFailure(zorvocore_executeTAVOReference(Box::GET_VALUE, box->get_core_object(), NULLABLE_TAVOLIST, nullptr),
                  ERROR_BAD_ARG, L"no conversion to result type 7");

    Owned list(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NONE, nullptr, nullptr));
    // The cast gives both entries one type, which the braced list needs. A null handle and a live
    // object of another class are refused in the same words.
    for (CoreObject* handle : {static_cast<CoreObject*>(nullptr), list->get_core_object()}) {
        expectFailure(zorvocore_executeTAVOReference(Box::GET_TYPE, handle, NONE, nullptr), ERROR_BAD_ARG,
                      L"Handle is not a TAVOReference");
        expectFailure(zorvocore_executeNative(handle, GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr),
                      ERROR_BAD_ARG, L"Handle is not a TAVO");
        // createTAVO returns an object, not a value. The cast lets expectFailure take the pointer,
        // and holds only because null is what must come back.
        expectFailure(reinterpret_cast<Variable*>(zorvocore_createTAVO(handle)), ERROR_BAD_ARG,
                      L"Handle is not a Connection");
    }

    // Unknown codes: null, and the record keeps the failure before them.
    const ErrorDescriptor before = knownFailure();
    for (int code : {5, -1}) {
        EXPECT_EQ(zorvocore_executeTAVOReference(static_cast<Box>(code), box->get_core_object(), NONE, nullptr),
                  nullptr);
        // With an unknown code even a null handle adds no record, although the known codes above
        // store an error for it.
        EXPECT_EQ(zorvocore_executeTAVOReference(static_cast<Box>(code), nullptr, NONE, nullptr), nullptr);
    }
    expectRecordIs(before);
}

TEST_F(ExportedNative, NoNativeAccessOnADisconnectedConnection) {
    NativeSession s(R"({"op": "expect", "type": "DC", "seq": 0}, {"op": "expect_eof"})");
    ASSERT_TRUE(s.ok()) << s.why();
    // The connection's own action makes native-access objects too.
    Owned made(zorvocore_executeTAVOConnection(s.connection.get(), Code::CREATE_TAVO, nullptr));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->get_type(), Variable::CORE_OBJECT);
    Owned done(zorvocore_executeTAVOConnection(s.connection.get(), Code::DISCONNECT, nullptr));

    // Both ways of making the object, this call and the connection's own action, fail alike once
    // the connection is closed.
    expectFailure(reinterpret_cast<Variable*>(zorvocore_createTAVO(s.connection.get())), ERROR_CONNECTION_CLOSED,
                  L"");
    expectFailure(zorvocore_executeTAVOConnection(s.connection.get(), Code::CREATE_TAVO, nullptr),
                  ERROR_CONNECTION_CLOSED, L"");
    // The objects made before fail their requests instead of crashing.
    for (CoreObject* tavo : {s.tavo.get(), made->get_core_object()}) {
        Owned level(zorvocore_executeNative(tavo, GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(level, nullptr);
        // Which error is stored is left open; the test asks only that there is one.
        EXPECT_NE(zorvocore_getLastError()->errorCode, ERROR_NO_ERROR);
    }
    EXPECT_TRUE(s.server.passed());
}

TEST_F(ExportedNative, RedirectedOutputGoesToTheGatewayClass) {
    // Output becomes a class-method call with the text as its one argument. The second step gives
    // no items, so the text sent there is not compared.
    NativeSession s(R"(
        {"op": "expect", "sysio": 12, "seq": 5, "items": [["str", "%Net.Remote.Gateway"], ["str", "%WriteOutput"], ["int", 1], ["text", "hello\n"]]},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 12, "seq": 7},
        {"op": "reply", "status": 51717, "items": [["wstr", "<WRITE>refused"]]})");
    ASSERT_TRUE(s.ok()) << s.why();
    const ErrorDescriptor before = knownFailure();
    // The last-error record is where a failure of this call shows, so the test sets a known record
    // first. The 7 does not appear among the items the server expects.
    zorvocore_writeRedirectedOutput(s.tavo.get(), 7, Owned(Variable::new_string(L"hello\n")).get());
    expectRecordIs(before);  // success stores nothing
    zorvocore_writeRedirectedOutput(s.tavo.get(), 0, Owned(Variable::new_string(L"more")).get());
    EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_GENERAL);
    // An error from the server is stored as its bare text, while the library's own error below
    // gets a prefix and details.
    EXPECT_EQ(zorvocore_getLastError()->errorMessage, L"<WRITE>refused");
    zorvocore_writeRedirectedOutput(nullptr, 0, nullptr);
    EXPECT_EQ(zorvocore_getLastError()->errorMessage, L"<ARGUMENT ERROR> Bad argument given; Details: Handle is not a TAVO");
    EXPECT_TRUE(s.server.passed());
}

TEST_F(ExportedNative, ProxiesAreReleasedAfterTheHostClosesThem) {
    ConnectArgs args;
    args.callback = hostA;
    // The life of one proxy: the server returns reference 77, the client names it in a method
    // call, and after the host lets go of it the client sends ",77" to %ReleaseObjects ahead of
    // its next request.
    NativeSession s(R"(
        {"op": "expect", "sysio": 11, "seq": 5, "items": [["str", "Demo.Account"], ["str", "%New"], ["int", 0]]},
        {"op": "reply", "status": 51712, "items": [["oref", "77"]]},
        {"op": "expect", "sysio": 27, "seq": 7, "items": [["oref", "77"], ["str", "Balance"], ["int", 0]]},
        {"op": "reply", "status": 51712, "items": [["int", 250]]},
        {"op": "expect", "sysio": 11, "seq": 9, "items": [["str", "%Net.Remote.Gateway"], ["str", "%ReleaseObjects"], ["int", 1], ["text", ",77"]]},
        {"op": "reply", "status": 51712, "items": [["wstr", ""]]},
        {"op": "expect", "sysio": 21, "seq": 11, "length": 0},
        {"op": "reply", "status": 51712, "items": [["int", 0]]})",
                    args);
    ASSERT_TRUE(s.ok()) << s.why();
    // A connect call that fails still stores its callback: B answers from now on.
    ConnectArgs refused = args;
    refused.callback = hostB;
    refused.port = s.server.port();
    // The missing namespace makes the call fail although the port is that of a live server; the
    // script has no steps for a second login.
    refused.ns = nullptr;
    EXPECT_EQ(refused.open(), nullptr);
    EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_EMPTY_ARG);

    // The reference in the reply makes the library ask the host for an object. It asks callback B,
    // although this connection was opened with A, and the host's object comes back as the result.
    Owned proxy(s.native(VALUE_CLASSMETHOD, NULLABLE_VARIANT, text("Demo.Account").get(), text("%New").get(),
                         Owned(Variable::new_array(0)).get()));
    ASSERT_NE(proxy, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    ASSERT_EQ(proxy->get_type(), Variable::EXT_OBJECT);
    EXPECT_EQ(recorder.count('B', CREATE_TAVOOBJECT), 1);
    EXPECT_EQ(recorder.count('A', CREATE_TAVOOBJECT), 0);
    // The proxy as the primary of an object method goes as its reference.
    Owned balance(s.native(VALUE_METHOD, NULLABLE_INTEGER, proxy.get(), text("Balance").get(),
                           Owned(Variable::new_array(0)).get()));
    ASSERT_NE(balance, nullptr);
    EXPECT_EQ(balance->get_int64(), 250);

    // The text is returned by value, as the dump is freed when the lambda ends. A failed dump
    // gives a readable mark instead of a null dereference.
    auto maps = [&] {
        Owned dump(zorvocore_executeTAVOConnection(s.connection.get(), Code::DUMP_PROXY_MAPS, nullptr));
        return dump != nullptr ? dump->get_wstring() : L"<null>";
    };
    EXPECT_NE(maps().find(L"TAVOObjectMap:77 = 0x"), std::wstring::npos) << narrow(maps());
    // Values that name no reference, and foreign handles, release nothing
    // and store nothing.
    const ErrorDescriptor before = knownFailure();
    Owned list(zorvocore_executeTAVOList(TAVOListCode::NEW, nullptr, NONE, nullptr, nullptr));
    // Named so that they outlive the loop: temporaries made inside the braced list could be freed
    // before the loop body runs.
    const Owned zero = integer(0), negative = integer(-5);
    for (Variable* value : {static_cast<Variable*>(nullptr), list.get(), zero.get(), negative.get()})
        zorvocore_removeTAVOObject(s.connection.get(), value);
    // 77 is a live reference here, so a release by this call or the next would show in the dump
    // below.
    zorvocore_removeTAVOObject(nullptr, integer(77).get());
    zorvocore_removeTAVOObject(list->get_core_object(), integer(77).get());
    expectRecordIs(before);
    // The pending list is the last part of the dump, so a heading with nothing after it means that
    // the list is empty.
    EXPECT_EQ(maps().substr(maps().find(L"PendingReleaseList:")), L"PendingReleaseList:");

    // Moves 77 from the object map to the pending list; telling the server is left to a later
    // request.
    zorvocore_removeTAVOObject(s.connection.get(), integer(77).get());
    expectRecordIs(before);
    EXPECT_EQ(maps().substr(maps().find(L"\nTAVOObjectMap:")), L"\nTAVOObjectMap:\nPendingReleaseList:77");
    // With the threshold at 1 the next request releases it first.
    zorvocore_setCoreOption(CLOSED_PROXY_UPDATE_THRESHOLD, integer(1).get());
    // This one call makes two requests: the release with number 9 and then its own with number 11.
    Owned level(s.native(GET_TLEVEL, NULLABLE_INTEGER, nullptr));
    // Set before the ASSERT, which could leave the test early: the option names no connection, and
    // a threshold of 1 would carry over to later tests in this process.
    zorvocore_setCoreOption(CLOSED_PROXY_UPDATE_THRESHOLD, integer(100).get());
    ASSERT_NE(level, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    EXPECT_EQ(maps().substr(maps().find(L"PendingReleaseList:")), L"PendingReleaseList:");
    // The sum is 0 only if A had none of these calls: the callback stored last also serves a
    // connection opened under an earlier one.
    EXPECT_EQ(recorder.count('A', CREATE_TAVOOBJECT) + recorder.count('A', INCREF) + recorder.count('A', DECREF), 0);
    EXPECT_TRUE(s.server.passed());
}

// A server request in the middle of a client exchange is served on the
// calling thread, whose context connection is the client connection for
// just that time.
TEST_F(ExportedNative, ARequestMidExchangeSeesTheClientConnectionAsContext) {
    ConnectArgs args;
    args.callback = hostA;
    // The server puts a request of its own, number 2, between the client's request and the reply
    // to it. The client answers that with an empty YP and goes on waiting. The reply then names
    // number 5, since the last request in the script was another one.
    NativeSession s(R"(
        {"op": "expect", "sysio": 21, "seq": 5, "length": 0},
        {"op": "request", "seq": 2, "type": "YP", "items": [["wstr", "1"], ["wstr", "pkg.mid"]]},
        {"op": "expect", "type": "YP", "seq": 2, "length": 0},
        {"op": "reply", "seq": 5, "status": 51712, "items": [["int", 0]]})",
                    args);
    ASSERT_TRUE(s.ok()) << s.why();
    Owned level(s.native(GET_TLEVEL, NULLABLE_INTEGER, nullptr));
    ASSERT_NE(level, nullptr) << narrow(zorvocore_getLastError()->errorMessage);
    EXPECT_EQ(recorder.count('A', LOAD_PACKAGE), 1);
    // The same object as the test's own connection, not a second one opened for the callback.
    EXPECT_EQ(recorder.context, s.connection.get());
    // True only for a NONE value: had the library returned null for the output connection, the
    // flag would be false.
    EXPECT_TRUE(recorder.outputNone);
    Owned after(zorvocore_getContextConnection());
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->is_none());
    EXPECT_TRUE(s.server.passed());
}

}  // namespace
