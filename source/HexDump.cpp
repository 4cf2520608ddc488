// The hex dump lines of the protocol log (see HexDump.h). Written for speed:
// a whole body is dumped on every logged message.

#include "HexDump.h"

namespace zorvo {

namespace {

constexpr wchar_t s_HEX_DIGITS[] = L"0123456789ABCDEF";

// The column where the character part of a line starts, when the hex part
// is shorter than that.
constexpr size_t s_TEXT_COLUMN = 76;

bool isMasked(size_t index, std::span<const ByteRange> masked) {
    for (const ByteRange& range : masked) {
        // Written so that no sum can overflow, whatever the range holds.
        if (index >= range.offset && index - range.offset < range.length)
            return true;
    }
    return false;
}

}  // namespace

int hexDumpOffsetWidth(size_t length) {
    int digits = 1;
    for (size_t rest = length >> 4; rest != 0; rest >>= 4)
        ++digits;
    return digits < 4 ? 4 : digits;
}

void appendHexDump(std::wstring& out, const unsigned char* bytes, size_t length,
                   std::span<const ByteRange> masked) {
    if (bytes == nullptr || length == 0)
        return;
    const size_t width = static_cast<size_t>(hexDumpOffsetWidth(length));
    const size_t lines = (length + s_HEX_DUMP_BYTES_PER_LINE - 1) / s_HEX_DUMP_BYTES_PER_LINE;
    // Widest line: offset part, 16 hex groups, padding, 16 characters, line feed.
    const size_t maxLine = width + 3 + 4 * s_HEX_DUMP_BYTES_PER_LINE + 5 + s_HEX_DUMP_BYTES_PER_LINE + 1;
    out.reserve(out.size() + lines * maxLine);

    // Offset part (at most 16 digits) and hex part, or the padding to the text column.
    wchar_t line[2 + 16 + 1 + 4 * s_HEX_DUMP_BYTES_PER_LINE];
    for (size_t lineIndex = 0; lineIndex < lines; ++lineIndex) {
        const size_t start = lineIndex * s_HEX_DUMP_BYTES_PER_LINE;
        const size_t count = length - start < s_HEX_DUMP_BYTES_PER_LINE ? length - start
                                                                        : s_HEX_DUMP_BYTES_PER_LINE;
        size_t pos = 0;
        line[pos++] = L' ';
        line[pos++] = L' ';
        for (size_t d = width; d-- > 0;)
            line[pos++] = s_HEX_DIGITS[(start >> (4 * d)) & 0xF];
        line[pos++] = L':';

        wchar_t text[s_HEX_DUMP_BYTES_PER_LINE];
        for (size_t i = 0; i < count; ++i) {
            const unsigned char b = bytes[start + i];
            line[pos++] = L' ';
            line[pos++] = L' ';
            if (!masked.empty() && isMasked(start + i, masked)) {
                line[pos++] = L'*';
                line[pos++] = L'*';
                text[i] = L'*';
                continue;
            }
            line[pos++] = s_HEX_DIGITS[b >> 4];
            line[pos++] = s_HEX_DIGITS[b & 0xF];
            text[i] = (b >= 32 && b <= 126) ? static_cast<wchar_t>(b) : L'.';
        }
        while (pos < s_TEXT_COLUMN)
            line[pos++] = L' ';
        out.append(line, pos);
        out.append(text, count);
        out.push_back(L'\n');
    }
}

}  // namespace zorvo
