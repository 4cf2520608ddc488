// File access and UTF-16LE encoding for the protocol log (see LogFileSink.h).

#include "LogFileSink.h"

#include <bit>
#include <cerrno>
#include <cstdint>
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

void LogFileSink::write(std::u16string_view text) {
    static_assert(std::endian::native == std::endian::little,
                  "UTF-16 units are written in memory order as little-endian bytes");
    const char* bytes = reinterpret_cast<const char*>(text.data());
    size_t size = text.size() * sizeof(char16_t);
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

void LogFileSink::appendUtf16(std::u16string& out, std::wstring_view text) {
    // Log text is almost always 16-bit only: copy in one branch-free pass,
    // noting whether any value was wider, and redo the rare wide text.
    const size_t start = out.size();
    out.resize(start + text.size());
    char16_t* p = out.data() + start;
    uint32_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        seen |= c;
        p[i] = static_cast<char16_t>(c);
    }
    if ((seen >> 16) == 0)
        return;
    out.resize(start);
    for (wchar_t wc : text) {
        const auto c = static_cast<uint32_t>(wc);
        if (c <= 0xFFFF) {
            out.push_back(static_cast<char16_t>(c));
        } else if (c <= 0x10FFFF) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(u'\uFFFD');
        }
    }
}

}  // namespace zorvo
