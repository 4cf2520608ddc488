// LogFileSink: the protocol log's one door to the file system. It opens the
// log file, writes already encoded bytes to it and closes it; the UTF-16LE
// encoding of the log's wide text lives here too. Used only by LogFileStream.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvo {

class LogFileSink {
public:
    LogFileSink() = default;
    ~LogFileSink();
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    // Opens `utf8Path` for writing at its end, emptied first when `truncate`
    // is set. A new file is created with mode 0600 (owner only: the log shows
    // whole messages); an existing file keeps its mode. Closes any file this
    // sink held before. False when the file cannot be opened.
    bool open(const std::string& utf8Path, bool truncate);
    bool isOpen() const { return m_fd >= 0; }

    // Writes all `size` bytes at once and returns when the system has them,
    // so nothing stays buffered in the process. Write errors are ignored.
    void write(const char* bytes, size_t size);
    void close();

    // Appends `text` to `out` as UTF-16LE without a byte-order mark. A wide
    // character holds one UTF-16 unit and is written as it is; a value above
    // 0xFFFF becomes a surrogate pair, one that is no character U+FFFD.
    static void encodeUtf16le(std::wstring_view text, std::string& out);

private:
    int m_fd = -1;
};

}  // namespace zorvo
