// Gateway server round trips: a LOAD_PACKAGES request that calls the host
// once (LOAD_PACKAGE) against the echo request, which the gateway answers
// without reading its body or calling the host (the floor: framing, the
// worker's loop and the loopback socket). Each benchmark thread is one
// server connection to one gateway on loopback; items_per_second is the
// calls per second of all connections together.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <memory>
#include <string>

#include "ExtensionCallback.h"
#include "GatewayPeer.h"
#include "GatewayRun.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

// A host that accepts every call.
Variable* acceptingHost(ExtensionCallbackCode, Variable*, Variable*) { return Variable::new_bool(true); }

GatewayRun& gateway() {
    static GatewayRun* const run = [] {
        signal(SIGPIPE, SIG_IGN);
        ExtensionCallback::functionPointer_extensionCallback.store(&acceptingHost);
        return new GatewayRun(L"", L"bench");
    }();
    return *run;
}

// A conversation past its CONNECT.
std::unique_ptr<GatewayPeer> connectedPeer(benchmark::State& state) {
    auto peer = std::make_unique<GatewayPeer>(gateway().port());
    if (!peer->connect(2, true).ok) state.SkipWithError("no CONNECT reply");
    return peer;
}

void roundTrips(benchmark::State& state, const char* type, const std::function<void(BufferWriter&)>& body) {
    std::unique_ptr<GatewayPeer> peer = connectedPeer(state);
    int seq = 4;
    for (auto _ : state) {
        peer->request(type, seq, body);
        const GatewayPeer::Reply reply = peer->read();
        if (!reply.ok || reply.seq != seq) {
            state.SkipWithError("bad reply");
            break;
        }
        seq += 2;
    }
    peer->request("Y4", seq);
    peer->read();
    state.SetItemsProcessed(state.iterations());
}

void BM_LoadPackageCall(benchmark::State& state) {
    roundTrips(state, "YP", [](BufferWriter& w) {
        w.set(std::wstring(L"1"));
        w.set(std::wstring(L"bench.package"));
    });
}

void BM_EchoFloor(benchmark::State& state) {
    roundTrips(state, "YY", [](BufferWriter& w) {
        w.set(std::wstring(L"1"));
        w.set(std::wstring(L"bench.package"));
    });
}

}  // namespace

BENCHMARK(BM_LoadPackageCall)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_EchoFloor)->Threads(1)->Threads(8)->UseRealTime();
