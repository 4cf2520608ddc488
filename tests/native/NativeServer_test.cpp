// Native requests against the scripted fake server, with the test host
// behind the extension callback: the exact request bytes, the undefined-node
// status and error statuses, host objects shown through "Y9" (and its
// "error" answer), by-reference arguments and proxies, the release request
// after the threshold (and a failed one), what closing hands back, and the
// per-thread gateways that serve server requests in the middle of a call.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "CoreException.h"
#include "ErrorOf.h"
#include "ExtensionCallback.h"
#include "InStream.h"
#include "NativeFixture.h"
#include "OutStream.h"
#include "StreamGateway.h"
#include "TAVOReference.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::HostObject;
using zorvo_test::messageOf;
using zorvo_test::NativeFixture;
using zorvo_test::owned;
using zorvo_test::Released;
using zorvo_test::TestHost;
using zorvo_test::VariablePtr;

namespace {

using NativeServer = NativeFixture;

// Sets the release threshold for one test.
struct Threshold {
    explicit Threshold(uint64_t value) : saved(Connection::closed_proxy_update_threshold) {
        Connection::closed_proxy_update_threshold = value;
    }
    ~Threshold() { Connection::closed_proxy_update_threshold = saved; }
    uint64_t saved;
};

TEST_F(NativeServer, GlobalRequestsStatusesAndErrors) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "sysio": 1, "seq": 5, "stmt": 0, "length": 9, "hex": "030158030401030401"},
        {"op": "reply", "status": 51712, "items": [["str", "abc"]]},
        {"op": "expect", "sysio": 1, "seq": 7, "hex": "030158030401030401"},
        {"op": "reply", "status": 52721, "items": [["wstr", "<UNDEFINED>^X"]]},
        {"op": "expect", "sysio": 5, "seq": 9},
        {"op": "reply", "status": 52721, "items": [["wstr", "<UNDEFINED>^X"]]},
        {"op": "expect", "sysio": 8, "seq": 11},
        {"op": "reply", "status": 51717, "items": [["wstr", "<SYNTAX>fn"]]},
        {"op": "expect", "sysio": 21, "seq": 13, "length": 0},
        {"op": "reply", "status": 51712, "items": [["int", 2]]},
        {"op": "expect_eof"})"));
    // The third request of a session, as after a handshake and a login.
    connection->getNewSequenceNumber();
    connection->getNewSequenceNumber();
    const VariablePtr x(Variable::new_string("X")), one(Variable::new_integer(1));
    const VariablePtr value(tavo->execute(GET_NODE, NULLABLE_STRING, x.get(), nullptr, one.get(), nullptr));
    EXPECT_EQ(value->get_string(), "abc");
    // An undefined node is NONE for GET_NODE, and an error for any other code.
    EXPECT_TRUE(owned(tavo->execute(GET_NODE, NULLABLE_STRING, x.get(), nullptr, one.get(), nullptr))->is_none());
    const CoreException undefined = zorvo_test::thrown(
        [&] { delete tavo->execute(ORDER, NULLABLE_STRING, x.get(), nullptr, one.get(), nullptr); });
    EXPECT_EQ(undefined.code(), ERROR_GENERAL);
    EXPECT_EQ(undefined.wwhat(), L"<UNDEFINED>^X");
    EXPECT_EQ(messageOf([&] { delete tavo->execute(VALUE_FUNCTION, NULLABLE_STRING, x.get(), nullptr, nullptr, nullptr); }),
              L"<SYNTAX>fn");
    // The failed requests left nothing behind in the request buffer.
    EXPECT_EQ(owned(tavo->execute(GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr))->get_int64(), 2);
    finish();
}

TEST_F(NativeServer, HostObjectsAreShownOncePerType) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "Y9", "seq": 1, "items": [["int", 1], ["str", "%Net.Remote.Object"]]},
        {"op": "reply", "items": [["wstr", "42"]]},
        {"op": "expect", "sysio": 8, "seq": 3, "items": [["str", "fn"], ["int", 1], ["oref", "42"]]},
        {"op": "reply", "status": 51712, "items": [["str", "ok"]]},
        {"op": "expect", "sysio": 8, "seq": 5, "items": [["str", "fn"], ["int", 1], ["oref", "42"]]},
        {"op": "reply", "status": 51712},
        {"op": "expect", "type": "Y9", "seq": 7},
        {"op": "reply", "items": [["wstr", "43"]]},
        {"op": "expect", "type": "Y9", "seq": 9},
        {"op": "reply", "items": [["wstr", "error"], ["wstr", "<CLASS DOES NOT EXIST>"]]},
        {"op": "expect", "type": "Y9", "seq": 11},
        {"op": "reply", "items": [["wstr", "12x"]]},
        {"op": "expect", "sysio": 21, "seq": 13, "length": 0},
        {"op": "reply", "status": 51712, "items": [["int", 0]]},
        {"op": "expect_eof"})"));
    HostObject* a = host.newObject(L"A");
    HostObject* b = host.newObject(L"B");
    const VariablePtr fn(Variable::new_string("fn")), va(TestHost::objectValue(a)), vb(TestHost::objectValue(b));
    EXPECT_EQ(owned(tavo->execute(VALUE_FUNCTION, NULLABLE_STRING, fn.get(), nullptr, va.get(), nullptr))->get_string(),
              "ok");
    EXPECT_EQ(host.refCount(a), 2);
    EXPECT_EQ(host.addedCount(a), 1);
    // Shown again with no type: the same reference, no "Y9". A void result
    // with no item is NONE.
    EXPECT_TRUE(owned(tavo->execute(VALUE_FUNCTION, NULLABLE_STRING, fn.get(), nullptr, va.get(), nullptr))->is_none());
    // Another type: a second server object for the same host object.
    const VariablePtr type(Variable::new_string("T"));
    EXPECT_EQ(connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(va.get(), type.get()), 43u);
    EXPECT_EQ(host.addedCount(a), 2);
    // Refused: the server's text, nothing registered.
    const CoreException refused = zorvo_test::thrown(
        [&] { delete tavo->execute(VALUE_FUNCTION, NULLABLE_STRING, fn.get(), nullptr, vb.get(), nullptr); });
    EXPECT_EQ(refused.code(), ERROR_GENERAL);
    EXPECT_EQ(refused.wwhat(), L"<CLASS DOES NOT EXIST>");
    EXPECT_EQ(errorOf([&] { delete tavo->execute(VALUE_FUNCTION, NULLABLE_STRING, fn.get(), nullptr, vb.get(), nullptr); }),
              ERROR_MESSAGE_INVALID);
    EXPECT_EQ(host.addedCount(b), 0);
    EXPECT_EQ(host.refCount(b), 1);
    EXPECT_EQ(owned(tavo->execute(GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr))->get_int64(), 0);
    // New server objects wait for release with the others.
    EXPECT_EQ(connection->pendingReleaseCount(), 2u);
    finish();
    EXPECT_EQ(host.removedCount(a), 2);
    EXPECT_EQ(host.refCount(a), 1);
}

TEST_F(NativeServer, ProxiesAndByReferenceArguments) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "sysio": 11, "seq": 1, "items": [["str", "Cls"], ["str", "%New"], ["int", 0]]},
        {"op": "reply", "status": 51712, "items": [["oref", "77"]]},
        {"op": "expect", "sysio": 27, "seq": 3, "items": [["oref", "77"], ["str", "Add"], ["int", 2], ["raw", "032405"], ["raw", "0221"]]},
        {"op": "reply", "status": 51712, "items": [["int", 6], ["str", "new"], ["wstr", "x"]]},
        {"op": "expect", "sysio": 2, "seq": 5, "items": [["str", "Cls"], ["int", 1]]},
        {"op": "reply", "status": 51712},
        {"op": "expect_eof"})"));
    const VariablePtr cls(Variable::new_string("Cls")), make(Variable::new_string("%New")), add(Variable::new_string("Add"));
    const VariablePtr none(Variable::new_array(0));
    const ExtensionVariablePtr proxy(
        tavo->execute(VALUE_CLASSMETHOD, NULLABLE_VARIANT, cls.get(), make.get(), none.get(), nullptr));
    ASSERT_EQ(proxy->get_type(), Variable::EXT_OBJECT);
    ASSERT_EQ(host.proxies().size(), 1u);
    EXPECT_EQ(proxy->get_pointer(), host.proxies()[0]);

    std::unique_ptr<TAVOReference, Released> box(new TAVOReference(owned(Variable::new_integer(5)).get(), NONE));
    std::unique_ptr<TAVOReference, Released> emptyBox(new TAVOReference(nullptr, NONE));
    const VariablePtr args(Variable::new_array(2, Variable::new_tavoreference(box.get()),
                                               Variable::new_tavoreference(emptyBox.get())));
    const VariablePtr sum(tavo->execute(VALUE_METHOD, NULLABLE_INTEGER, proxy.get(), add.get(), args.get(), nullptr));
    EXPECT_EQ(sum->get_int64(), 6);
    EXPECT_EQ(box->value()->get_string(), "new");
    EXPECT_EQ(emptyBox->value()->get_wstring(), L"x");
    // A box is refused in a global request before anything is sent.
    const VariablePtr boxValue(Variable::new_tavoreference(box.get()));
    EXPECT_EQ(errorOf([&] { delete tavo->execute(SET_NODE, NONE, cls.get(), nullptr, nullptr, boxValue.get()); }),
              ERROR_UNSUPPORTED);
    // The request after it is whole (the refused one drew no sequence number).
    const VariablePtr v(Variable::new_integer(1));
    EXPECT_TRUE(owned(tavo->execute(SET_NODE, NONE, cls.get(), nullptr, nullptr, v.get()))->is_none());
    // The host closes its proxy: forgotten and queued, no host call.
    const int decrefs = host.calls(DECREF);
    connection->registry_TAVOObject_remove_by_oref(77);
    EXPECT_EQ(connection->registry_TAVOObject_get_oref_from_object(proxy->get_pointer()), 0u);
    EXPECT_EQ(host.calls(DECREF), decrefs);
    EXPECT_EQ(connection->pendingReleaseCount(), 1u);
    finish();
}

TEST_F(NativeServer, ReleaseRequestAfterTheThreshold) {
    const Threshold threshold(3);
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "Y9", "seq": 1},
        {"op": "reply", "items": [["wstr", "42"]]},
        {"op": "expect", "sysio": 8, "seq": 3},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 11, "seq": 5, "items": [["str", "%Net.Remote.Gateway"], ["str", "%ReleaseObjects"], ["int", 1], ["text", ",42,7,8"]]},
        {"op": "reply", "status": 51712, "items": [["wstr", "42"]]},
        {"op": "expect", "sysio": 21, "seq": 7},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 11, "seq": 9, "items": [["str", "%Net.Remote.Gateway"], ["str", "%ReleaseObjects"], ["int", 1], ["text", ",9,10,11"]]},
        {"op": "reply", "status": 51717, "items": [["wstr", "<PROTECT>"]]},
        {"op": "expect", "sysio": 11, "seq": 11, "items": [["any"], ["any"], ["int", 1], ["text", ",9,10,11,12"]]},
        {"op": "reply", "status": 51712, "items": [["wstr", ""]]},
        {"op": "expect", "sysio": 21, "seq": 13},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 11, "seq": 15, "items": [["any"], ["any"], ["int", 1], ["text", ",13"]]},
        {"op": "reply", "status": 51712},
        {"op": "expect_eof"})"));
    HostObject* a = host.newObject(L"A");
    const VariablePtr fn(Variable::new_string("fn")), va(TestHost::objectValue(a));
    auto call = [&] { return owned(tavo->execute(GET_TLEVEL, NONE, nullptr, nullptr, nullptr, nullptr)); };
    owned(tavo->execute(VALUE_FUNCTION, NONE, fn.get(), nullptr, va.get(), nullptr));
    connection->registry_TAVOObject_remove_by_oref(7);
    EXPECT_EQ(connection->pendingReleaseCount(), 2u);  // below the threshold: the call sent nothing more
    connection->registry_TAVOObject_remove_by_oref(8);
    // Three pending: the next request sends them first, and the server's
    // list hands the host object back.
    call();
    EXPECT_EQ(host.removedCount(a), 1);
    EXPECT_EQ(host.refCount(a), 1);
    EXPECT_EQ(connection->registry_NetRemoteObject_get_object_from_oref(42), nullptr);
    EXPECT_EQ(connection->pendingReleaseCount(), 0u);
    // A failed release: the request fails with its error and the references
    // stay, ahead of those queued later.
    for (uint64_t oref : {9, 10, 11}) connection->close_unused_OREF(oref);
    EXPECT_EQ(messageOf([&] { call(); }), L"<PROTECT>");
    EXPECT_EQ(connection->dump_proxy_maps(), L"NetRemoteObjectMap:\nTAVOObjectMap:\nPendingReleaseList:9,10,11");
    connection->close_unused_OREF(std::wstring(L"12"));
    connection->close_unused_OREF(0);  // ignored
    call();
    // Forced: even one; an empty list sends nothing.
    connection->close_unused_OREF(13);
    connection->release_closed_OREFs(true);
    connection->release_closed_OREFs(true);
    EXPECT_EQ(connection->pendingReleaseCount(), 0u);
    finish();
}

TEST_F(NativeServer, ClosingHandsEveryHostObjectBackOnce) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "type": "Y9", "seq": 1},
        {"op": "reply", "items": [["wstr", "42"]]},
        {"op": "expect", "type": "Y9", "seq": 3},
        {"op": "reply", "items": [["wstr", "43"]]},
        {"op": "expect", "sysio": 8, "seq": 5, "items": [["str", "fn"], ["int", 3], ["oref", "42"], ["oref", "43"], ["oref", "42"]]},
        {"op": "reply", "status": 51712, "items": [["oref", "77"]]},
        {"op": "expect_eof"})"));
    HostObject* a = host.newObject(L"A");
    HostObject* b = host.newObject(L"B");
    const VariablePtr fn(Variable::new_string("fn"));
    const VariablePtr args(Variable::new_array(3, TestHost::objectValue(a), TestHost::objectValue(b),
                                               TestHost::objectValue(a)));
    const ExtensionVariablePtr proxy(tavo->execute(VALUE_FUNCTION, NULLABLE_VARIANT, fn.get(), nullptr, args.get(), nullptr));
    EXPECT_EQ(proxy->get_pointer(), host.proxies().at(0));
    const int decrefs = host.calls(DECREF);
    connection->close();  // no release request: the server sees the end at once
    EXPECT_EQ(host.calls(DECREF), decrefs + 2);
    EXPECT_EQ(host.calls(REMOVED_FROM_OBJECT_REGISTRY), 2);
    EXPECT_EQ(host.removedCount(a), 1);
    EXPECT_EQ(host.removedCount(b), 1);
    EXPECT_EQ(connection->dump_proxy_maps(), L"NetRemoteObjectMap:\nTAVOObjectMap:\nPendingReleaseList:");
    connection->close();  // again: nothing more
    EXPECT_EQ(host.calls(REMOVED_FROM_OBJECT_REGISTRY), 2);
    finish();
}

// A gateway double: answers a server request "Y1" with "Y2" and the same
// sequence number on a request stream of its own.
class PingGateway final : public StreamGateway {
public:
    explicit PingGateway(Connection& connection) : m_out(&connection) { ++made; }
    void dispatch_reentrancy(InStream* other_instream) override {
        const int seq = other_instream->reader().readSequenceNumber();
        m_out.writer().writeMessageType(reinterpret_cast<const byte*>("Y2"));
        m_out.writer().set(other_instream->reader().getAsciiString() + "-pong");
        m_out.send(seq);
        served.fetch_add(1);
    }
    static void destroy(StreamGateway* g) { delete static_cast<PingGateway*>(g); }
    static Connection::ThreadGatewayPtr make(Connection& c) {
        return Connection::ThreadGatewayPtr(new PingGateway(c), &PingGateway::destroy);
    }
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> served{0};

private:
    OutStream m_out;
};

TEST_F(NativeServer, EachThreadGetsItsOwnGatewayForServerRequests) {
    ASSERT_NO_FATAL_FAILURE(start(R"(
        {"op": "expect", "sysio": 21, "seq": 1},
        {"op": "request", "seq": 2, "type": "Y1", "items": [["str", "a"]]},
        {"op": "expect", "type": "Y2", "seq": 2, "items": [["str", "a-pong"]]},
        {"op": "reply", "seq": 1, "status": 51712, "items": [["int", 1]]},
        {"op": "expect", "sysio": 21, "seq": 3},
        {"op": "request", "seq": 4, "type": "Y1", "items": [["str", "b"]]},
        {"op": "expect", "type": "Y2", "seq": 4, "items": [["str", "b-pong"]]},
        {"op": "reply", "seq": 3, "status": 51712, "items": [["int", 2]]},
        {"op": "expect", "sysio": 21, "seq": 5},
        {"op": "request", "seq": 6, "type": "Y1", "items": [["str", "c"]]},
        {"op": "expect", "type": "Y2", "seq": 6, "items": [["str", "c-pong"]]},
        {"op": "reply", "seq": 5, "status": 51712, "items": [["int", 3]]},
        {"op": "expect_eof"})"));
    PingGateway::made = 0;
    PingGateway::served = 0;
    Connection::threadGatewayMaker.store(&PingGateway::make);
    auto level = [&] { return owned(tavo->execute(GET_TLEVEL, NULLABLE_INTEGER, nullptr, nullptr, nullptr, nullptr))->get_int64(); };
    EXPECT_EQ(level(), 1);
    EXPECT_EQ(level(), 2);  // the same thread: the same gateway
    EXPECT_EQ(PingGateway::made, 1);
    std::thread other([&] { EXPECT_EQ(level(), 3); });
    other.join();
    EXPECT_EQ(PingGateway::made, 2);
    EXPECT_EQ(PingGateway::served, 3);
    EXPECT_EQ(host.calls(INITIALIZE_THREAD_DATA), 2);
    Connection::threadGatewayMaker.store(nullptr);
    finish();
}

TEST(ConnectionGateways, TheConstructingThreadKeepsItsGateway) {
    Connection::threadGatewayMaker.store(nullptr);
    struct Fixed : StreamGateway {
        void dispatch_reentrancy(InStream*) override {}
    } fixed;
    std::unique_ptr<Connection, Released> connection(new Connection(nullptr, &fixed));
    EXPECT_EQ(connection->get_gateway(), &fixed);
    StreamGateway* elsewhere = &fixed;
    std::thread([&] { elsewhere = connection->get_gateway(); }).join();
    EXPECT_EQ(elsewhere, nullptr);  // no maker: no gateway for another thread
    // createTavo needs an open connection.
    EXPECT_EQ(errorOf([&] { delete connection->createTavo(); }), ERROR_CONNECTION_CLOSED);
}

}  // namespace
