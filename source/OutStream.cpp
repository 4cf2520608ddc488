// The request stream (see OutStream.h): one device call and one log record
// per message.

#include "OutStream.h"

#include "CoreException.h"
#include "Device.h"
#include "LogFileStream.h"
#include "StreamConnection.h"

namespace zorvo {

// The connection is dereferenced here, so it must not be null. Its locale and compact-double
// setting are read just this once; later changes have to come through setConnectionInfo.
OutStream::OutStream(StreamConnection* connection)
    : m_connection(connection),
      m_wire(std::make_unique<BufferWriter>(connection->streamLocale(), connection->streamCompactDouble())) {}

OutStream::~OutStream() = default;

void OutStream::beginMasked() { m_maskStart = static_cast<size_t>(m_wire->dataSize()); }

// Records offset and length within the message data: a mark at 10 and an end at 25 give {10, 15}.
// Nothing written in between adds no range.
void OutStream::endMasked() {
    const size_t end = static_cast<size_t>(m_wire->dataSize());
    if (end > m_maskStart)
        m_masked.push_back({m_maskStart, end - m_maskStart});
    m_maskStart = end;
}

void OutStream::send(int sequenceNumber) {
    // Whatever happens, the next message starts empty and unmasked.
    struct Reset {
        OutStream& stream;
        // Runs after the log call, which still needs the buffer and the masked ranges, and also
        // when a call below throws, so an unsent message is dropped rather than joined to the
        // next.
        ~Reset() {
            stream.m_wire->reset();
            stream.m_masked.clear();
            stream.m_maskStart = 0;
        }
    } reset{*this};

    m_connection->checkOutstandingFetches();
    BufferWriter& w = *m_wire;
    // The length can be filled in only now that the body is complete.
    w.writeDataLength();
    w.writeSequenceNumber(sequenceNumber);
    Device* device = m_connection->streamDevice();
    if (device == nullptr)
        throw CoreException(ERROR_SERVER_DISCONNECT);
    device->send(w.getMessageBuffer(), static_cast<size_t>(w.messageSize()));
    // Comes after the device call, so a message whose send throws is not logged. The masked ranges
    // go to the log alone; the device gets the buffer as written.
    if (LogFileStream* log = m_connection->streamLog())
        log->logWholeMessage(LogFileStream::SENT, m_connection->streamJobNumber(), device, w.getMessageBuffer(),
                             MessageHeader::s_HEADER_SIZE, w.getDataBuffer(), static_cast<size_t>(w.dataSize()),
                             {}, m_masked);
}

void OutStream::setConnectionInfo(TAVOLocale locale, bool compactDouble) {
    m_wire->setLocale(locale);
    m_wire->setCompactDoubleEnabled(compactDouble);
}

}  // namespace zorvo
