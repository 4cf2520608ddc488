// LogFileStream: the protocol log. A client connection owns one; a gateway
// server's accept loop owns one that all its worker connections share. It
// records every message sent or received (a time-stamped head line and hex
// dumps of header and body), action and error texts, in UTF-16LE.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <span>
#include <string>

#include "HexDump.h"
#include "LogFileSink.h"

namespace zorvo {

class MessageHeader;

class LogFileStream {
public:
    // The word that opens a head line: "Received", "Sent", "Action". Any
    // value other than RECEIVED and SENT counts as ACTION (the fixed
    // underlying type makes any int a valid LogType).
    enum LogType : int { RECEIVED = 0, SENT = 1, ACTION = 2 };

    static constexpr size_t s_N_BYTES_PER_DUMP_LINE = s_HEX_DUMP_BYTES_PER_LINE;

    // Logging is off until a file is opened.
    LogFileStream() = default;
    ~LogFileStream();
    LogFileStream(const LogFileStream&) = delete;
    LogFileStream& operator=(const LogFileStream&) = delete;

    // Name rules: empty or starting with '-' changes nothing (logging stays
    // as it was); a leading '+' is dropped and the file is started afresh;
    // any other name is opened for appending. A file this object had open
    // is closed first. When the file cannot be opened logging is off. A
    // banner opens the new records.
    void createLogFile(const std::wstring& fileName);
    // closeLogFile, then createLogFile: "-name" or "" turns logging off.
    void setLogFile(const std::wstring& fileName);
    // Safe while other threads write: they write nothing from then on.
    void closeLogFile();
    bool isOpen() const;

    // Every call below writes nothing while no file is open, returns
    // without reporting failures, and may be made from any thread. Each call
    // reaches the file as whole lines that never mix with another thread's.
    // Pointer arguments are only read during the call.

    // "\n\n<Type>: (MM/DD-hh:mm:ss:mmm) [ThreadID = N]", then
    // " [JobNumber = <jobNumber>]" and " [DeviceID = 0x...]" when given,
    // and a line feed.
    void logInfo(LogType type, const wchar_t* jobNumber, void* deviceID);
    // The head line, "Header:" and the dump of the header's `length` bytes
    // (a message header has 14). Bytes in `masked` are shown as "**".
    void logHeader(const unsigned char* header, size_t length, LogType type,
                   const wchar_t* jobNumber, void* deviceID,
                   std::span<const ByteRange> masked = {});
    // The same for the 14 bytes a message header stands over; a header with
    // no buffer set dumps nothing. The gateway masks the passphrase (bytes
    // 4-11) of a connection's first header with this.
    void logHeader(const MessageHeader& header, LogType type, const wchar_t* jobNumber,
                   void* deviceID, std::span<const ByteRange> masked = {});
    // One whole message, written as one piece so that in a shared log no
    // other record lands between its parts: the head line, "Header:" and
    // the dump of the header's `headerLength` bytes, then, when the body is
    // not empty, "Message:" and the dump of its `bodyLength` bytes. Masked
    // bytes (offsets from the first header byte and from the first body
    // byte) are shown as "**". The streams log every message with this.
    void logWholeMessage(LogType type, const wchar_t* jobNumber, void* deviceID,
                         const unsigned char* header, size_t headerLength,
                         const unsigned char* body, size_t bodyLength,
                         std::span<const ByteRange> maskedHeader = {},
                         std::span<const ByteRange> maskedBody = {});
    // "Message:" and the dump of `blen` body bytes; nothing when `message`
    // is null. Bytes in `masked` (offsets from the first body byte) are
    // shown as "**": use it for every credential a message carries.
    void logMessage(const unsigned char* message, size_t blen,
                    std::span<const ByteRange> masked = {});
    // `message` (when not null) then `text`, with no line feed added. 8-bit
    // text is widened byte by byte.
    void log(const char* text, const char* message = nullptr);
    void log(const wchar_t* text, const wchar_t* message = nullptr);
    // "ERROR: " and the text.
    void logError(const wchar_t* errorMessage);

private:
    // The quick test that lets a call skip composing while logging is off.
    bool logging() const { return m_open.load(std::memory_order_relaxed); }
    // Has `compose(std::u16string&)` compose one piece in the calling
    // thread's buffer, then writes it as one whole under the mutex if a file
    // is still open.
    template <typename Compose>
    void writePiece(Compose&& compose);

    // Set and cleared under m_lock_fs together with m_pLogFile. Read
    // without the lock only to skip composing a record when logging is off;
    // whether to write is decided again under the lock.
    std::atomic<bool> m_open{false};
    // Guards m_pLogFile and every write to it. Not recursive: never held
    // while composing text.
    mutable std::mutex m_lock_fs;
    LogFileSink m_pLogFile;
};

}  // namespace zorvo
