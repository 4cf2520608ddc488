// Native calls per second on one connection, and the client's CPU time per
// call (the cpu_time column), through TAVO::execute (arguments written,
// exchange under the connection's lock, result decoded into a new value)
// against a raw send/recv ping-pong of the very same request and reply
// bytes, in one run, against one in-process peer that answers at once.

#include <benchmark/benchmark.h>

#include <memory>

#include "BufferWriter.h"
#include "Connection.h"
#include "Device.h"
#include "InstantPeer.h"
#include "TAVO.h"
#include "zorvocore/Variable.h"

using namespace zorvo;

namespace {

struct Released {
    void operator()(CoreObject* o) const { o->decrement_reference_count(); }
};

// GET_NODE of ^Bench(5): the name, the count 1 and the subscript.
void BM_NativeCall(benchmark::State& state) {
    zorvo_bench::InstantPeer peer;
    auto* device = new Device(L"127.0.0.1", peer.port(), nullptr);
    device->connect();
    std::unique_ptr<Connection, Released> connection(new Connection(device, nullptr));
    std::unique_ptr<TAVO, Released> tavo(connection->createTavo());
    const std::unique_ptr<Variable> name(Variable::new_string("^Bench")), subscript(Variable::new_integer(5));
    for (auto _ : state) {
        const std::unique_ptr<Variable> value(
            tavo->execute(GET_NODE, NULLABLE_INTEGER, name.get(), nullptr, subscript.get(), nullptr));
        if (value->get_int64() != 42) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    tavo.reset();
    connection.reset();
}

void BM_RawPingPong(benchmark::State& state) {
    BufferWriter w(Unicode, false);
    w.writeHeaderSysio(GET_NODE);
    w.writeStatementID(0);
    w.set(std::string("^Bench"));
    w.set(1L);
    w.set(5L);
    w.writeDataLength();
    zorvo_bench::rawPingPong(state, {w.getMessageBuffer(), w.getMessageBuffer() + w.messageSize()});
}

BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_NativeCall)->UseRealTime();

}  // namespace
