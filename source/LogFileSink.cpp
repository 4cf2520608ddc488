// File access and UTF-16LE encoding for the protocol log (see LogFileSink.h).

#include "LogFileSink.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace zorvo {

LogFileSink::~LogFileSink() { close(); }

bool LogFileSink::open(const std::string& utf8Path, bool truncate) {
    close();
    // Always O_APPEND: several log objects (or processes) may name the same
    // file, and each whole write then lands after the others instead of
    // overwriting them.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (truncate)
        flags |= O_TRUNC;
    int fd;
    do {
        fd = ::open(utf8Path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    m_fd = fd;
    return m_fd >= 0;
}

void LogFileSink::write(const char* bytes, size_t size) {
    while (m_fd >= 0 && size > 0) {
        const ssize_t n = ::write(m_fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void LogFileSink::close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void LogFileSink::encodeUtf16le(std::wstring_view text, std::string& out) {
    const size_t start = out.size();
    out.resize(start + 2 * text.size());
    char* p = out.data() + start;
    for (wchar_t wc : text) {
        const auto c = static_cast<unsigned long>(static_cast<unsigned int>(wc));
        if (c <= 0xFFFF) {
            *p++ = static_cast<char>(c & 0xFF);
            *p++ = static_cast<char>(c >> 8);
            continue;
        }
        // Rare: a code point beyond the 16-bit range. Leave the fast path.
        const size_t done = static_cast<size_t>(p - out.data());
        unsigned long units[2];
        size_t n = 1;
        if (c <= 0x10FFFF) {
            units[0] = 0xD800 + ((c - 0x10000) >> 10);
            units[1] = 0xDC00 + ((c - 0x10000) & 0x3FF);
            n = 2;
        } else {
            units[0] = 0xFFFD;
        }
        out.resize(out.size() + 2 * (n - 1));
        p = out.data() + done;
        for (size_t i = 0; i < n; ++i) {
            *p++ = static_cast<char>(units[i] & 0xFF);
            *p++ = static_cast<char>(units[i] >> 8);
        }
    }
}

}  // namespace zorvo
