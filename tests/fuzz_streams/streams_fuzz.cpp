// Fuzz entry point of the reply stream: arbitrary bytes are what the server
// sends. The first three bytes choose the reading entry point, the awaited
// sequence number and the cursor's state; the rest is the wire, served by
// an in-memory socket. Errors are expected; crashes, overreads, leaks,
// hangs, huge allocations and broken invariants are not.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CoreException.h"
#include "Device.h"
#include "InStream.h"
#include "LogFileStream.h"
#include "OutStream.h"
#include "Socket.h"
#include "StreamConnection.h"
#include "StreamCursor.h"
#include "StreamGateway.h"
#include "StreamTestConnection.h"
#include "FuzzCheck.h"

using namespace zorvo;

namespace {

// Serves the input as the peer's bytes; what the streams send is dropped.
class MemorySocket : public Socket {
public:
    MemorySocket(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    int connect(const timeval*) override { return 1; }
    int receive(byte* buffer, size_t length, const timeval*) override {
        if (m_size - m_pos < length) {
            m_pos = m_size;
            return 104;
        }
        if (length > 0) std::memcpy(buffer, m_data + m_pos, length);
        m_pos += length;
        return 0;
    }
    int send(const byte*, size_t, const timeval*) override { return 0; }
    void close() override {}
    int listen(int) override { return 1; }
    int accept(Socket**, const timeval*) override { return 1; }
    std::wstring getErrorMessage() override { return L"end of input"; }
    std::wstring getHost() override { return L"127.0.0.1"; }
    int getPort() override { return 1; }
    bool drained() const { return m_pos == m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Walks every item of the latest message, as a caller decoding it would.
void walk(BufferReader& reader) {
    check(reader.getListEnd() <= reader.getDataBufferSize());
    try {
        for (int i = 0; i < 64 && !reader.isEnd(); ++i)
            delete reader.get();
    } catch (const CoreException&) {
    }
}

class FuzzGateway : public StreamGateway {
public:
    explicit FuzzGateway(StreamConnection* connection) : in(connection), out(connection) {}
    void dispatch_reentrancy(InStream* other) override {
        other->swapReader(in);
        walk(in.reader());
        const int type = in.reader().readMessageType();
        const byte reply[2] = {'Y', 'Q'};
        out.writer().writeMessageType(reply);
        out.send(in.reader().readSequenceNumber());
        if (type == ('Y' | '4' << 8)) throw CoreException(ERROR_CONNECTION_CLOSED);
    }
    InStream in;
    OutStream out;
};

class FuzzCursor : public StreamCursor {
public:
    void requestFetch(int) override { outstandingReads = 1; }
    int readOOBFetch() override {
        outstandingReads = 0;
        return 1;
    }
    bool hasCurrentRow() override { return true; }
    bool currentRowIsPartial() override { return partial; }
    bool partial = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int mode = data[0] % 7;
    const int expected = static_cast<int8_t>(data[1]);
    const uint8_t flags = data[2];
    auto* socket = new MemorySocket(data + 3, size - 3);
    zorvo_test::StreamTestConnection connection(socket);
    connection.sequence = 1;
    if (flags & 1) connection.log.createLogFile(L"/dev/null");
    FuzzGateway gateway(&connection);
    if (flags & 2) connection.gateway = &gateway;
    FuzzCursor cursor;
    cursor.partial = (flags & 4) != 0;
    FuzzCursor* reading = (flags & 8) ? &cursor : nullptr;
    InStream in(&connection);
    static const byte s_PASSPHRASE[8] = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};

    // Several reads in a row, as an exchange after another, while the wire
    // lasts; the sequence number moves on as a client's would.
    for (int round = 0, seq = expected; round < 8 && !connection.isClosed() && !socket->drained();
         ++round, seq += 2) {
        try {
            size_t bodySize = 0;
            switch (mode) {
            case 0:
                in.readMessageSysio(seq, 1009);
                break;
            case 1:
                in.readMessageGateway(round == 0 ? -1 : seq);
                break;
            case 2:
                in.readMessageSql(seq, -1, InStream::s_FETCH_DATA, 0, &bodySize, reading);
                check(bodySize == in.reader().getListEnd());
                break;
            case 3:
                in.readMessageSql(seq, -1, InStream::s_BYTE_STREAM, 0, &bodySize, reading);
                break;
            case 4:
                in.readMessageSql(seq, -1, InStream::s_SEND_DATA, 0, &bodySize, reading);
                break;
            case 5:
                in.readMessageInternal(seq, flags >> 4, InStream::s_OOB_FETCH, &bodySize, reading);
                check(bodySize == in.reader().getListEnd());
                break;
            default:
                in.checkSHeader(s_PASSPHRASE);
                break;
            }
            walk(in.reader());
        } catch (const CoreException&) {
        }
    }
    return 0;
}
