// Cursor (see Cursor.h): the value of a stream column or output. "SS" asks
// for the stream's size (status 403: the value has no stream), "JS" reads
// its bytes, which arrive as raw bytes rather than a list. A character
// stream's size counts characters and its bytes are UTF-8, so it may come
// with more bytes than its size; a binary stream must match exactly.

#include <string>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "CoreException.h"
#include "InStream.h"
#include "dbapi/Cursor.h"

namespace zorvo {

Variable* Cursor::getStream(const std::unique_ptr<Variable>& oref, bool binary) {
    if (!oref || oref->is_none()) return Variable::new_none();
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // The stream exchanges leave sqlcode, the status of the result's latest
    // row block, alone.
    BufferWriter& sizeRequest = startRequest(SQL_GET_STREAM_SIZE);
    sizeRequest.set(oref.get());
    const int status = readMessageSql(sendRequest(), InStream::s_SEND_DATA);
    if (status == SQL_STATUS_NO_STREAM) return Variable::new_none();
    requireSuccess(status);
    const int64_t size = reply().getInt();
    if (size == -1) return Variable::new_none();
    if (size < -1) throw CoreException(ERROR_MESSAGE_INVALID, "Invalid stream size " + std::to_string(size));

    BufferWriter& readRequest = startRequest(SQL_READ_STREAM);
    readRequest.set(oref.get());
    readRequest.set(static_cast<long>(size));
    size_t received = 0;
    m_instream->readMessageSql(sendRequest(), statementID, InStream::s_BYTE_STREAM, 0, &received, this);
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply().getDataBuffer());
    const auto expected = static_cast<uint64_t>(size);
    if (!binary) {
        if (received < expected)
            throw CoreException(ERROR_MESSAGE_INVALID, "Character stream length mismatch: Expected " +
                                                           std::to_string(size) + "UTF-8 characters, received " +
                                                           std::to_string(received) + " bytes");
        return Variable::new_string(reinterpret_cast<const char*>(bytes), received);
    }
    if (received != expected)
        throw CoreException(ERROR_MESSAGE_INVALID, "Binary stream length mismatch: Expected " + std::to_string(size) +
                                                       ", received " + std::to_string(received));
    return Variable::new_bytes_COPY(bytes, received);
}

}  // namespace zorvo
