// Hex dump of message bytes in the protocol log's layout: the offset, the
// bytes in upper-case hex, then the bytes as printable characters. The log
// file uses it for every header and body; other dumps of message bytes in
// the core should use it too, so that all dumps read alike.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace zorvo {

// A run of bytes that a dump must not show (credential bytes inside a
// message). A range reaching past the dumped bytes is cut at their end.
struct ByteRange {
    size_t offset;
    size_t length;
};

inline constexpr size_t s_HEX_DUMP_BYTES_PER_LINE = 16;

// Digits of the offsets in a dump of `length` bytes: 4, or more when the
// length itself needs more hex digits (5 from 0x10000 on).
int hexDumpOffsetWidth(size_t length);

// Appends one line per 16 bytes to `out`, each ending in a line feed:
// two blanks, the offset, ':', then "  XX" per byte, blanks up to column 76
// and the bytes as characters (32..126 as themselves, others as '.').
// A masked byte shows as "**" and '*'. Nothing is appended for length 0.
// `bytes` must hold `length` bytes; it is only read during the call.
// Made for wide text (std::wstring) and UTF-16 text (std::u16string, which
// the log file composes in).
template <typename CharT>
void appendHexDump(std::basic_string<CharT>& out, const unsigned char* bytes, size_t length,
                   std::span<const ByteRange> masked = {});

extern template void appendHexDump<wchar_t>(std::wstring&, const unsigned char*, size_t,
                                            std::span<const ByteRange>);
extern template void appendHexDump<char16_t>(std::u16string&, const unsigned char*, size_t,
                                             std::span<const ByteRange>);

}  // namespace zorvo
