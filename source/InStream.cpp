// The reply stream (see InStream.h): header checks, pieces, server
// requests, read-ahead and carried rows, and the three reading entry points.

#include "InStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CoreException.h"
#include "Device.h"
#include "LogFileStream.h"
#include "StreamConnection.h"
#include "StreamCursor.h"
#include "StreamGateway.h"

namespace zorvo {

namespace {

constexpr size_t kHeader = MessageHeader::s_HEADER_SIZE;

// A body larger than the buffer is received in parts into a buffer that
// grows with what has arrived (doubling, or by this step), so that a length
// read from the wire never makes the reader allocate much more than the
// peer has really sent.
constexpr size_t s_GROWTH_STEP = size_t{1} << 20;

// The two requests the server may send with an all-zero header: the
// gateway's ping "YQ" and disconnect "Y4" (first letter in the low byte).
constexpr int s_TYPE_PING = 'Y' | 'Q' << 8;
constexpr int s_TYPE_DISCONNECT = 'Y' | '4' << 8;

// Bytes 4-11 of a gateway connection's first header carry the passphrase.
constexpr ByteRange s_PASSPHRASE_BYTES[] = {{4, 8}};

std::wstring sequenceDetails(int expected, int got) {
    return L"Invalid Message Sequence Number: expected: " + std::to_wstring(expected) +
           L" got: " + std::to_wstring(got);
}

// The server's error text: the reply's first item as wide text, or a text
// naming the status when the body holds none that reads.
std::wstring serverErrorText(BufferReader& reply, int status) {
    try {
        if (!reply.isEnd())
            return reply.getWideString();
    } catch (const CoreException&) {
    }
    return L"Server reply status " + std::to_wstring(status) + L" without an error text";
}

}  // namespace

InStream::InStream(StreamConnection* connection)
    : m_connection(connection), m_wire(std::make_unique<BufferReader>(connection->streamLocale())) {}

InStream::~InStream() = default;

bool InStream::isHeaderInitializedFromTavo(int call_type) const {
    const BufferReader& r = *m_wire;
    const int seq = r.readSequenceNumber();
    const int length = r.readDataLength();
    if (seq > 0 || call_type == s_GATEWAY) {
        if (seq % 2 == 0)
            return length <= s_MAX_REQUEST_LENGTH;
        return call_type == s_GATEWAY && length == 0 && r.readMessageType() == 0;
    }
    const int type = r.readMessageType();
    return seq == 0 && length == 0 && r.readStatementID() == 0 && r.getHighBit() == 0 &&
           (type == s_TYPE_PING || type == s_TYPE_DISCONNECT);
}

void InStream::logReceived(const byte* body, size_t length) {
    if (LogFileStream* log = m_connection->streamLog())
        log->logWholeMessage(LogFileStream::RECEIVED, m_connection->streamJobNumber(), m_connection->streamDevice(),
                             m_wire->getMessageBuffer(), kHeader, body, length);
}

void InStream::failAndClose(ErrorCode code, const std::wstring& details) {
    logReceived(nullptr, 0);
    if (LogFileStream* log = m_connection->streamLog())
        log->log((details + L"\nFatal Error! connection closed.").c_str(), L"ERROR: ");
    m_carry.clear();
    m_carryPending = false;
    // The rest of the message is still on the wire: nothing read after it
    // could be trusted.
    m_connection->close();
    throw CoreException(code, details);
}

void InStream::prepareBody(size_t need) {
    BufferReader& r = *m_wire;
    const size_t capacity = r.getDataBufferSize();
    // A body that fits goes through the reader's own rule, which also gives
    // memory back after a run of small messages.
    r.resizeBuffer(need <= capacity ? need : std::min(need, std::max(2 * capacity, s_GROWTH_STEP)));
}

void InStream::receiveBody(size_t offset, size_t length) {
    BufferReader& r = *m_wire;
    Device& device = *m_connection->streamDevice();
    for (size_t done = 0; done < length;) {
        const size_t at = offset + done;
        size_t capacity = r.getDataBufferSize();
        if (at >= capacity) {
            r.extendBuffer(std::min(offset + length, std::max(2 * capacity, at + s_GROWTH_STEP)), at);
            capacity = r.getDataBufferSize();
        }
        const size_t part = std::min(length - done, capacity - at);
        device.receive(r.getDataBuffer() + at, part);
        done += part;
    }
}

bool InStream::readMessageInternal(int expected_sequence_number, int expected_statement_id, int call_type,
                                   size_t* data_size, StreamCursor* cursor) {
    Device* device = m_connection->streamDevice();
    if (device == nullptr || m_connection->isClosed())
        throw CoreException(ERROR_SERVER_DISCONNECT);
    if (cursor != nullptr && cursor->outstandingReads > 0)
        --cursor->outstandingReads;

    BufferReader& r = *m_wire;
    // The beginning of a row that the previous block cut off: from the
    // reader's next unread item to the end of the previous body.
    if (call_type == s_FETCH_DATA && cursor != nullptr && !m_carryPending && cursor->currentRowIsPartial()) {
        const int from = r.getOffset();
        const size_t end = r.getListEnd();
        m_carry.clear();
        if (from >= 0 && static_cast<size_t>(from) < end)
            m_carry.assign(r.getDataBuffer() + from, r.getDataBuffer() + end);
        m_carryPending = true;
    }

    bool request = false;
    bool first = true;
    int firstSequence = 0;
    size_t filled = 0;
    for (;;) {
        device->receive(r.getMessageBuffer(), kHeader);
        m_connection->hasOutstandingFetchStatement = false;
        const int seq = r.readSequenceNumber();
        if (first) {
            const bool awaited = seq == expected_sequence_number &&
                                 (expected_statement_id == -1 || r.readStatementID() == expected_statement_id);
            if (!awaited) {
                if (!isHeaderInitializedFromTavo(call_type))
                    failAndClose(ERROR_MESSAGE_SEQ, sequenceDetails(expected_sequence_number, seq));
                // Its body cannot be left on the wire, and cannot be served
                // in the middle of a stream value.
                if (call_type == s_BYTE_STREAM)
                    failAndClose(ERROR_MESSAGE_SEQ, L"Cannot handle reentrancy in the middle of a stream");
                request = true;
            } else if (call_type == s_FETCH_DATA && cursor != nullptr && r.readSysio() == 0) {
                // More blocks follow: the server prepares the next one while
                // this one is read and decoded.
                cursor->requestFetch(m_connection->getNewSequenceNumber());
                m_connection->hasOutstandingFetchStatement = true;
            }
            firstSequence = seq;
        } else if (seq != firstSequence) {
            failAndClose(ERROR_MESSAGE_SEQ, sequenceDetails(firstSequence, seq));
        }

        const int length = r.readDataLength();
        if (length < 0)
            failAndClose(ERROR_MESSAGE_TOO_LARGE, L"Invalid message length: " + std::to_wstring(length));
        const size_t prefix = first && !request && m_carryPending ? m_carry.size() : 0;
        const size_t start = first ? prefix : filled;
        if (static_cast<size_t>(length) > s_MAX_BODY - start)
            failAndClose(ERROR_MESSAGE_TOO_LARGE, L"Message body of " + std::to_wstring(start + length) +
                                                      L" bytes exceeds the limit of " +
                                                      std::to_wstring(s_MAX_BODY) + L" bytes");
        try {
            if (first) {
                prepareBody(start + static_cast<size_t>(length));
                if (prefix > 0)
                    std::memcpy(r.getDataBuffer(), m_carry.data(), prefix);
            }
            receiveBody(start, static_cast<size_t>(length));
        } catch (const std::bad_alloc&) {
            failAndClose(ERROR_MESSAGE_TOO_LARGE, L"No memory for a message body of " +
                                                      std::to_wstring(start + length) + L" bytes");
        } catch (...) {
            logReceived(nullptr, 0);
            throw;
        }
        logReceived(r.getDataBuffer() + start, static_cast<size_t>(length));
        filled = start + static_cast<size_t>(length);
        first = false;
        if (r.getHighBit() == 0)
            break;
    }

    r.rewind(filled);
    if (!request) {
        m_carry.clear();
        m_carryPending = false;
    }
    if (data_size != nullptr)
        *data_size = filled;
    return request;
}

void InStream::readServingRequests(int expected_sequence_number, int expected_statement_id, int call_type,
                                   size_t* data_size, StreamCursor* cursor) {
    while (readMessageInternal(expected_sequence_number, expected_statement_id, call_type, data_size, cursor)) {
        StreamGateway* gateway = m_connection->get_gateway();
        if (gateway == nullptr) {
            m_connection->close();
            throw CoreException(ERROR_MESSAGE_SEQ, L"A server request arrived that no gateway can serve");
        }
        gateway->dispatch_reentrancy(this);
    }
}

int InStream::readMessageSysio(int expected_sequence_number, int allowed_error) {
    readServingRequests(expected_sequence_number, -1, s_TAVONATIVE, nullptr, nullptr);
    const int status = m_wire->readSysio();
    if (status == s_SYSIO_OK)
        return 0;
    if (allowed_error != 0 && status == s_SYSIO_OK + allowed_error)
        return allowed_error;
    throw CoreException(serverErrorText(*m_wire, status));
}

int InStream::readMessageGateway(int expected_sequence_number) {
    const bool request = readMessageInternal(expected_sequence_number, -1, s_GATEWAY, nullptr, nullptr);
    if (request != (expected_sequence_number == -1))
        throw CoreException(ERROR_MESSAGE_INVALID, request ? L"A server request arrived where a reply was awaited"
                                                           : L"A reply arrived where a server request was awaited");
    return m_wire->readMessageType();
}

int InStream::readMessageSql(int expected_sequence_number, int /*expected_statement_id*/, int type,
                             int /*allowed_error*/, size_t* data_size, StreamCursor* cursor) {
    StreamCursor* active = m_connection->activeFetchStatement;
    if (active != nullptr && active->outstandingReads > 0 &&
        (active != cursor || type == s_SEND_DATA || type == s_BYTE_STREAM))
        active->readOOBFetch();
    readServingRequests(expected_sequence_number, -1, type, data_size, cursor);
    if (type == s_BYTE_STREAM)
        return 0;
    const int status = m_wire->readSysio();
    if (type == s_FETCH_DATA && status == 0) {
        m_connection->activeFetchStatement = cursor;
        return 0;
    }
    m_connection->activeFetchStatement = nullptr;
    return status;
}

bool InStream::checkSHeader(const byte* passphrase) {
    Device* device = m_connection->streamDevice();
    if (device == nullptr || passphrase == nullptr)
        return false;
    const int saved = device->getTimeout();
    device->setTimeout(5);
    bool received = true;
    try {
        device->receive(m_wire->getMessageBuffer(), kHeader);
    } catch (const CoreException&) {
        received = false;
    }
    device->setTimeout(saved);
    if (!received)
        return false;
    if (LogFileStream* log = m_connection->streamLog())
        log->logWholeMessage(LogFileStream::RECEIVED, m_connection->streamJobNumber(), device,
                             m_wire->getMessageBuffer(), kHeader, nullptr, 0, s_PASSPHRASE_BYTES);
    const BufferReader& r = *m_wire;
    // Every check is made, so the time taken tells nothing about the bytes.
    const bool passphraseMatches = MessageHeader(r.getMessageBuffer()).checkPassphrase(passphrase);
    const bool bodyIsEmpty = r.readDataLength() == 0;
    const bool typeIsZero = r.readMessageType() == 0;
    return passphraseMatches && bodyIsEmpty && typeIsZero;
}

}  // namespace zorvo
