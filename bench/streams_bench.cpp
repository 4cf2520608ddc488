// Round trips of a small native request and its reply through the streams
// (OutStream::send, InStream::readMessageSysio, over the secure socket
// without TLS, as a client connection uses it) against a raw send/recv
// ping-pong of the very same bytes, in one run, against one in-process
// peer that reads each request and answers at once.

#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Device.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "OutStream.h"
#include "StreamTestConnection.h"
#include "LoopbackIO.h"
#include "transport_fixture.h"

using namespace zorvo;
using zorvo_bench::exactly;
using zorvo_bench::noDelay;

namespace {

// The reply: status 0xCA00 and one integer item, with the request's
// sequence number.
const std::vector<unsigned char> s_REPLY = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xCA, 3, 4, 42};

// Reads whole requests (header, then body) on one connection and answers
// each at once, until the client leaves.
class Peer : public zorvo_bench::LoopbackPeer {
public:
    Peer()
        : LoopbackPeer([](int fd) {
              unsigned char header[14];
              std::vector<unsigned char> body(1 << 16), reply = s_REPLY;
              while (exactly(fd, header, sizeof header, false)) {
                  int length = 0;
                  std::memcpy(&length, header, 4);
                  if (length < 0 || length > static_cast<int>(body.size()) ||
                      !exactly(fd, body.data(), static_cast<size_t>(length), false))
                      break;
                  std::memcpy(reply.data() + 4, header + 4, 4);
                  if (!exactly(fd, reply.data(), reply.size(), true)) break;
              }
          }) {}
};

// A native request like a global read: operation 2, a name and a subscript.
void writeRequest(BufferWriter& w) {
    w.writeHeaderSysio(2);
    w.writeStatementID(0);
    w.set(std::string("^Bench"));
    w.set(1L);
    w.set(5L);
}

void BM_StreamRoundTrip(benchmark::State& state) {
    Peer peer;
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
    Peer peer;
    const int fd = zorvo_bench::connectLoopback(peer.port());
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    BufferWriter w(Unicode, false);
    writeRequest(w);
    w.writeDataLength();
    std::vector<unsigned char> request(w.getMessageBuffer(), w.getMessageBuffer() + w.messageSize());
    std::vector<unsigned char> reply(s_REPLY.size());
    int seq = -1;
    for (auto _ : state) {
        seq += 2;
        std::memcpy(request.data() + 4, &seq, 4);
        if (!exactly(fd, request.data(), request.size(), true) || !exactly(fd, reply.data(), reply.size(), false)) {
            state.SkipWithError("raw exchange failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    ::close(fd);
}

BENCHMARK(BM_RawRoundTrip)->UseRealTime();
// Argument 0: the secure socket without TLS (a client connection); 1: the
// plain socket.
BENCHMARK(BM_StreamRoundTrip)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
