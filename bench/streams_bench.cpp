// Round trips of a small native request and its reply through the streams
// (OutStream::send, InStream::readMessageSysio, over the secure socket
// without TLS, as a client connection uses it) against a raw send/recv
// ping-pong of the very same bytes, in one run, against one in-process
// peer that reads each request and answers at once.

#include <benchmark/benchmark.h>

#include <string>

#include "Device.h"
#include "InStream.h"
#include "InstantPeer.h"
#include "LogFileStream.h"
#include "OutStream.h"
#include "StreamTestConnection.h"

using namespace zorvo;

namespace {

// A native request like a global read: operation 2, a name and a subscript.
void writeRequest(BufferWriter& w) {
    w.writeHeaderSysio(2);
    w.writeStatementID(0);
    w.set(std::string("^Bench"));
    w.set(1L);
    w.set(5L);
}

void BM_StreamRoundTrip(benchmark::State& state) {
    zorvo_bench::InstantPeer peer;
    // Logging stays off, as it is without a log file name.
    zorvo_test::StreamTestConnection connection(peer.port(), state.range(0) ? L"tcp" : nullptr, -1);
    OutStream out(&connection);
    InStream in(&connection);
    for (auto _ : state) {
        writeRequest(out.writer());
        const int seq = connection.getNewSequenceNumber();
        out.send(seq);
        if (in.readMessageSysio(seq, 0) != 0 || in.reader().getInt() != 42) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    connection.device.close();
}

void BM_RawRoundTrip(benchmark::State& state) {
    BufferWriter w(Unicode, false);
    writeRequest(w);
    w.writeDataLength();
    zorvo_bench::rawPingPong(state, {w.getMessageBuffer(), w.getMessageBuffer() + w.messageSize()});
}

BENCHMARK(BM_RawRoundTrip)->UseRealTime();
// Argument 0: the secure socket without TLS (a client connection); 1: the
// plain socket.
BENCHMARK(BM_StreamRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
