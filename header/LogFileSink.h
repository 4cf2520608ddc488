// LogFileSink: the protocol log's one door to the file system. It opens the
// log file, writes UTF-16 text to it as little-endian bytes and closes it;
// the conversion of the log's wide text to UTF-16 lives here too. Used only
// by LogFileStream.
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

    // Writes `text` as UTF-16LE (no byte-order mark) in one piece and
    // returns when the system has it, so nothing stays buffered in the
    // process. Write errors are ignored.
    void write(std::u16string_view text);
    void close();

    // Appends wide text to `out` as UTF-16. A wide character holds one
    // UTF-16 unit and is copied as it is; a value above 0xFFFF becomes a
    // surrogate pair, and one that is no character U+FFFD.
    static void appendUtf16(std::u16string& out, std::wstring_view text);

private:
    int m_fd = -1;
};

}  // namespace zorvo
