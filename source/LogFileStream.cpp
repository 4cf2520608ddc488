// The protocol log (see LogFileStream.h). Records are composed as UTF-16 in
// a buffer of the calling thread, outside the lock; the lock covers only the
// check that a file is open and the one write of each piece.

#include "LogFileStream.h"

#include "CoreException.h"
#include "MessageHeader.h"
#include "Utils.h"

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string_view>

namespace zorvo {

namespace {

constexpr std::u16string_view s_BANNER_RULE =
    u"=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-";
static_assert(s_BANNER_RULE.size() == 70);

// The calling thread's composition buffer, reused so that logging a message
// does not allocate. Emptied before each piece; a very large piece's memory
// is given back, so that one huge body does not pin it for the thread's life.
std::u16string& pieceBuffer() {
    constexpr size_t s_KEEP_UNITS = 1 << 19;
    thread_local std::u16string buffer;
    if (buffer.capacity() > s_KEEP_UNITS)
        std::u16string().swap(buffer);
    buffer.clear();
    return buffer;
}

// 8-bit text, one UTF-16 unit per byte (zero-extended).
void appendWidened(std::u16string& out, const char* text) {
    for (; *text != '\0'; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}

void appendUnsigned(std::u16string& out, unsigned long long value, unsigned base) {
    char16_t digits[24];
    size_t n = 0;
    do {
        digits[n++] = u"0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    while (n > 0)
        out.push_back(digits[--n]);
}

// "MM/DD-hh:mm:ss:mmm" in local time.
void appendTimeStamp(std::u16string& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[100];
    size_t n = strftime(stamp, sizeof stamp, "%m/%d-%H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ":%03ju",
                  static_cast<uintmax_t>(now.tv_nsec / 1000000));
    appendWidened(out, stamp);
}

void appendHeadLine(std::u16string& out, LogFileStream::LogType type, const wchar_t* jobNumber,
                    void* deviceID) {
    out += u"\n\n";
    out += type == LogFileStream::RECEIVED ? u"Received" : type == LogFileStream::SENT ? u"Sent" : u"Action";
    out += u": (";
    appendTimeStamp(out);
    out += u") [ThreadID = ";
    appendUnsigned(out, static_cast<unsigned long long>(pthread_self()), 10);
    out += u"]";
    if (jobNumber != nullptr) {
        out += u" [JobNumber = ";
        LogFileSink::appendUtf16(out, jobNumber);
        out += u"]";
    }
    if (deviceID != nullptr) {
        out += u" [DeviceID = 0x";
        appendUnsigned(out, reinterpret_cast<uintptr_t>(deviceID), 16);
        out += u"]";
    }
    out += u"\n";
}

void appendDump(std::u16string& out, const char16_t* label, const unsigned char* bytes, size_t length,
                std::span<const ByteRange> masked) {
    out += label;
    appendHexDump(out, bytes, length, masked);
    out += u"\n";
}

// The file name as a UTF-8 path; false (logging stays off) when the name
// holds what no path can: a lone surrogate, a value above 0x10FFFF or a NUL.
bool toUtf8Path(const std::wstring& name, std::string& path) {
    try {
        UTF16wideStringtoUTF8(name, path);
    } catch (const CoreException&) {
        return false;
    }
    return path.find('\0') == std::string::npos;
}

void appendBanner(std::u16string& out) {
    const time_t now = time(nullptr);
    char started[64] = "";
    ctime_r(&now, started);  // ends with its own line feed
    out += u"\n";
    out += s_BANNER_RULE;
    out += u"\n\tStarted At:\t";
    appendWidened(out, started);
    out += u"\n\tZORVOCORE\tCompiled At:\t";
    appendWidened(out, __DATE__ " " __TIME__);
    out += u"\n";
    out += s_BANNER_RULE;
}

}  // namespace

LogFileStream::~LogFileStream() { closeLogFile(); }

void LogFileStream::createLogFile(const std::wstring& fileName) {
    if (fileName.empty() || fileName[0] == L'-')
        return;
    const bool fresh = fileName[0] == L'+';
    try {
        std::string path;
        const bool named = toUtf8Path(fileName.substr(fresh ? 1 : 0), path);
        std::u16string& banner = pieceBuffer();
        appendBanner(banner);

        std::lock_guard<std::mutex> guard(m_lock_fs);
        m_pLogFile.close();
        if (named && m_pLogFile.open(path, fresh))
            m_pLogFile.write(banner);
        m_open.store(m_pLogFile.isOpen(), std::memory_order_relaxed);
    } catch (const std::exception&) {
        // Logging is best effort: it never fails its caller.
    }
}

void LogFileStream::setLogFile(const std::wstring& fileName) {
    closeLogFile();
    createLogFile(fileName);
}

void LogFileStream::closeLogFile() {
    std::lock_guard<std::mutex> guard(m_lock_fs);
    m_pLogFile.close();
    m_open.store(false, std::memory_order_relaxed);
}

bool LogFileStream::isOpen() const {
    std::lock_guard<std::mutex> guard(m_lock_fs);
    return m_pLogFile.isOpen();
}

// Kept out of line so that a call while logging is off costs only the
// caller's one check.
template <typename Compose>
[[gnu::noinline]] void LogFileStream::writePiece(Compose&& compose) {
    try {
        std::u16string& piece = pieceBuffer();
        compose(piece);
        std::lock_guard<std::mutex> guard(m_lock_fs);
        if (m_pLogFile.isOpen())
            m_pLogFile.write(piece);
    } catch (const std::exception&) {
        // Logging is best effort: it never fails its caller.
    }
}

void LogFileStream::logInfo(LogType type, const wchar_t* jobNumber, void* deviceID) {
    if (!logging())
        return;
    writePiece([&](std::u16string& text) { appendHeadLine(text, type, jobNumber, deviceID); });
}

void LogFileStream::logHeader(const unsigned char* header, size_t length, LogType type,
                              const wchar_t* jobNumber, void* deviceID,
                              std::span<const ByteRange> masked) {
    // Head line and header dump go out as one piece, so a header is never
    // separated from its head line by another thread's record.
    logWholeMessage(type, jobNumber, deviceID, header, length, nullptr, 0, masked);
}

void LogFileStream::logHeader(const MessageHeader& header, LogType type, const wchar_t* jobNumber,
                              void* deviceID, std::span<const ByteRange> masked) {
    logHeader(header.getBuffer(), MessageHeader::s_HEADER_SIZE, type, jobNumber, deviceID, masked);
}

void LogFileStream::logWholeMessage(LogType type, const wchar_t* jobNumber, void* deviceID,
                                    const unsigned char* header, size_t headerLength,
                                    const unsigned char* body, size_t bodyLength,
                                    std::span<const ByteRange> maskedHeader,
                                    std::span<const ByteRange> maskedBody) {
    if (!logging())
        return;
    writePiece([&](std::u16string& text) {
        appendHeadLine(text, type, jobNumber, deviceID);
        appendDump(text, u"Header:\n", header, header != nullptr ? headerLength : 0, maskedHeader);
        if (body != nullptr && bodyLength > 0)
            appendDump(text, u"Message:\n", body, bodyLength, maskedBody);
    });
}

void LogFileStream::logMessage(const unsigned char* message, size_t blen,
                               std::span<const ByteRange> masked) {
    if (message == nullptr || !logging())
        return;
    writePiece([&](std::u16string& text) { appendDump(text, u"Message:\n", message, blen, masked); });
}

void LogFileStream::log(const char* text, const char* message) {
    if (!logging())
        return;
    writePiece([&](std::u16string& piece) {
        if (message != nullptr)
            appendWidened(piece, message);
        if (text != nullptr)
            appendWidened(piece, text);
    });
}

void LogFileStream::log(const wchar_t* text, const wchar_t* message) {
    if (!logging())
        return;
    writePiece([&](std::u16string& piece) {
        if (message != nullptr)
            LogFileSink::appendUtf16(piece, message);
        if (text != nullptr)
            LogFileSink::appendUtf16(piece, text);
    });
}

void LogFileStream::logError(const wchar_t* errorMessage) { log(errorMessage, L"ERROR: "); }

}  // namespace zorvo
