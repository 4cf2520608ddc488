// OutStream: the request stream of the client protocol. Every party that
// talks to the server (the connection, a native-access object, a cursor, a
// gateway) holds one, builds each message in its writer and sends it in one
// piece with its length and sequence number.
#pragma once

#include <memory>
#include <vector>

#include "BufferWriter.h"
#include "HexDump.h"

namespace zorvo {

class StreamConnection;

class OutStream {
public:
    // Binds the stream to `connection`, which must outlive it; the writer
    // starts with the connection's locale and compact-double setting as they
    // stand now.
    explicit OutStream(StreamConnection* connection);
    ~OutStream();
    OutStream(const OutStream&) = delete;
    OutStream& operator=(const OutStream&) = delete;

    // The message being built: the caller starts it (writeMessageType,
    // writeHeaderSysio), sets the statement id and writes the body. The
    // writer stays owned by the stream.
    BufferWriter& writer() { return *m_wire; }

    // Marks the body bytes written between the two calls (credentials: the
    // login's user name and password) as never to be shown in the log. The
    // marks apply to the next send only.
    void beginMasked();
    void endMasked();

    // Sends the message built in the writer. First lets a cursor whose row
    // block is still on the wire read it in (checkOutstandingFetches); then
    // writes the body length and `sequenceNumber` into the header, hands
    // header and body to the device in one call and logs them as one SENT
    // record. The writer is empty afterwards, also when sending failed; its
    // header bytes stay. Device errors pass on (ERROR_FAILED_TO_SEND), and
    // with no device the send fails with ERROR_SERVER_DISCONNECT (1010).
    void send(int sequenceNumber);

    // The connection's negotiated settings, once known after the login.
    void setConnectionInfo(TAVOLocale locale, bool compactDouble);

private:
    StreamConnection* m_connection;
    std::unique_ptr<BufferWriter> m_wire;
    std::vector<ByteRange> m_masked;
    size_t m_maskStart = 0;
};

}  // namespace zorvo
