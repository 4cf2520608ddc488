// InStream: the reply stream of the client protocol. It reads one complete
// message at a time into its reader: it checks the sequence number,
// recognises requests that the server starts in the middle of an exchange,
// joins a reply sent in pieces, starts a cursor's read-ahead of its next
// row block and carries a row that a block cut off into the next block.
// The native, gateway and SQL reading entry points put their status rules
// on top. Held, with an OutStream, by every party that talks to the server.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "BufferReader.h"
#include "zorvocore/ErrorCode.h"

namespace zorvo {

class StreamConnection;
class StreamCursor;

class InStream {
public:
    // Call types: what kind of exchange a read belongs to.
    static constexpr int s_SEND_DATA = 0;    // an ordinary SQL or control reply
    static constexpr int s_BYTE_STREAM = 1;  // a reply in the middle of a stream value
    static constexpr int s_FETCH_DATA = 2;   // a cursor's row block, with read-ahead
    static constexpr int s_OOB_FETCH = 3;    // a row block read on behalf of a cursor
    static constexpr int s_GATEWAY = 4;      // a read on a gateway exchange
    static constexpr int s_TAVONATIVE = 5;   // a native-access reply

    // Reply statuses of native access: 0xCA00 is success, 0xCA00 + an
    // allowed error gives that error.
    static constexpr int s_SYSIO_OK = 0xCA00;
    // The largest body of a server request; a longer one is out of order.
    static constexpr int s_MAX_REQUEST_LENGTH = 9'999'999;
    // The largest body a message may have (pieces joined); beyond it the
    // read fails with ERROR_MESSAGE_TOO_LARGE and closes the connection.
    static constexpr size_t s_MAX_BODY = 0x7FFFFFFF - MessageHeader::s_HEADER_SIZE;

    // Binds the stream to `connection`, which must outlive it; the reader
    // starts with the connection's locale as it stands now.
    explicit InStream(StreamConnection* connection);
    ~InStream();
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    // The latest message: its header and its body, positioned at the first
    // item. Each read replaces it, so values decoded from a reply (borrowed
    // ones above all) must be taken before the next read on this stream.
    // Owned by the stream; the reference is valid until swapReader.
    BufferReader& reader() { return *m_wire; }
    // Exchanges the reader objects of two streams (the gateway reads a
    // server request where it arrived this way).
    void swapReader(InStream& other) noexcept { m_wire.swap(other.m_wire); }
    void setConnectionInfo(TAVOLocale locale) { m_wire->setLocale(locale); }

    // Reads one complete message. True when it is a request that the server
    // started, false when it is the awaited reply: sequence number
    // `expected_sequence_number` and, unless `expected_statement_id` is -1,
    // that statement id. `data_size` (may be null) receives the body length;
    // `cursor` (may be null) is the cursor that reads. Errors:
    // ERROR_SERVER_DISCONNECT (1010) on a closed connection; a header that
    // is neither the reply nor a request, or a request in the middle of a
    // stream value, ERROR_MESSAGE_SEQ (1040); a negative or oversized
    // length, or a body that cannot be allocated, ERROR_MESSAGE_TOO_LARGE
    // (1041). Each of these but the first closes the connection. Device
    // errors (receive, time-out) pass on.
    bool readMessageInternal(int expected_sequence_number, int expected_statement_id, int call_type,
                             size_t* data_size, StreamCursor* cursor);
    // Whether the header just read, not being the awaited reply, is a
    // request that the server started.
    bool isHeaderInitializedFromTavo(int call_type) const;

    // A native-access reply: server requests that come first are served by
    // the thread's gateway. 0 for status 0xCA00, `allowed_error` for
    // 0xCA00 + `allowed_error`; any other status fails with ERROR_GENERAL
    // and the server's text (the body's first item) as the whole message.
    int readMessageSysio(int expected_sequence_number, int allowed_error);
    // A gateway read: with -1 the server's next request, which must be a
    // request; with a sequence number a reply, which must not be one; else
    // ERROR_MESSAGE_INVALID (1039). Returns the message type.
    int readMessageGateway(int expected_sequence_number);
    // An SQL reply of call type `type`: first lets a cursor whose row block
    // is on the wire read it in, serves server requests as native reading
    // does, and returns the raw status (0 for a stream value's bytes).
    // `expected_statement_id` and `allowed_error` are not used.
    int readMessageSql(int expected_sequence_number, int expected_statement_id, int type, int allowed_error,
                       size_t* data_size, StreamCursor* cursor);

    // The first header of a connection accepted by the gateway server: read
    // within 5 seconds (the device's time-out is restored afterwards), it
    // passes when its length and type are 0 and its bytes 4-11 equal the 8
    // bytes of `passphrase` (compared in constant time). The log never
    // shows those bytes. Any failure to read gives false.
    bool checkSHeader(const byte* passphrase);

private:
    // Serves server requests until the awaited reply has been read.
    void readServingRequests(int expected_sequence_number, int expected_statement_id, int call_type,
                             size_t* data_size, StreamCursor* cursor);
    // Logs the header and an "ERROR: " line, closes the connection and
    // throws `code` with `details`.
    [[noreturn]] void failAndClose(ErrorCode code, const std::wstring& details);
    // Makes room for a message body of `need` bytes, the first piece's
    // body and any carried row included.
    void prepareBody(size_t need);
    // Receives `length` body bytes at body offset `offset`, growing the
    // buffer (keeping what lies before `offset`) as the bytes arrive.
    void receiveBody(size_t offset, size_t length);
    void logReceived(const byte* body, size_t length);

    StreamConnection* m_connection;
    std::unique_ptr<BufferReader> m_wire;
    // The start of a row that the previous row block cut off, kept until
    // the reply that continues it has been read.
    std::vector<byte> m_carry;
    bool m_carryPending = false;
};

}  // namespace zorvo
