// The hex dump lines of the protocol log (see HexDump.h). Written for speed:
// a whole body is dumped on every logged message.

#include "HexDump.h"

#include <algorithm>

namespace zorvo {

namespace {

constexpr char s_HEX_DIGITS[] = "0123456789ABCDEF";

// The column where the character part of a line starts, when the hex part
// is shorter than that.
constexpr size_t s_TEXT_COLUMN = 76;

// Per byte value: its hex group ("  XX") and its character; built at
// compile time so the dump loop is copies only.
template <typename CharT>
struct ByteGlyphs {
    CharT group[256][4];
    CharT shown[256];
};

template <typename CharT>
constexpr ByteGlyphs<CharT> makeGlyphs() {
    ByteGlyphs<CharT> glyphs{};
    for (int b = 0; b < 256; ++b) {
        glyphs.group[b][0] = CharT(' ');
        glyphs.group[b][1] = CharT(' ');
        glyphs.group[b][2] = CharT(s_HEX_DIGITS[b >> 4]);
        glyphs.group[b][3] = CharT(s_HEX_DIGITS[b & 0xF]);
        glyphs.shown[b] = (b >= 32 && b <= 126) ? CharT(b) : CharT('.');
    }
    return glyphs;
}

template <typename CharT>
constexpr ByteGlyphs<CharT> s_GLYPHS = makeGlyphs<CharT>();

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

template <typename CharT>
void appendHexDump(std::basic_string<CharT>& out, const unsigned char* bytes, size_t length,
                   std::span<const ByteRange> masked) {
    if (bytes == nullptr || length == 0)
        return;
    const size_t width = static_cast<size_t>(hexDumpOffsetWidth(length));
    const size_t lines = (length + s_HEX_DUMP_BYTES_PER_LINE - 1) / s_HEX_DUMP_BYTES_PER_LINE;
    // Widest line: offset part, 16 hex groups, padding, 16 characters, line feed.
    const size_t maxLine = width + 3 + 4 * s_HEX_DUMP_BYTES_PER_LINE + 5 + s_HEX_DUMP_BYTES_PER_LINE + 1;
    out.reserve(out.size() + lines * maxLine);

    // One whole line at a time: offset part (at most 16 digits), hex part,
    // padding to the text column, the characters and the line feed, so
    // that each line is one append.
    constexpr size_t s_LINE_UNITS = 2 + 16 + 1 + 4 * s_HEX_DUMP_BYTES_PER_LINE + 5 + s_HEX_DUMP_BYTES_PER_LINE + 1;
    static_assert(s_TEXT_COLUMN + s_HEX_DUMP_BYTES_PER_LINE + 1 <= s_LINE_UNITS);
    CharT line[s_LINE_UNITS];
    const ByteGlyphs<CharT>& glyphs = s_GLYPHS<CharT>;
    for (size_t lineIndex = 0; lineIndex < lines; ++lineIndex) {
        const size_t start = lineIndex * s_HEX_DUMP_BYTES_PER_LINE;
        const size_t count = length - start < s_HEX_DUMP_BYTES_PER_LINE ? length - start
                                                                        : s_HEX_DUMP_BYTES_PER_LINE;
        const unsigned char* lineBytes = bytes + start;
        size_t pos = 0;
        line[pos++] = CharT(' ');
        line[pos++] = CharT(' ');
        for (size_t d = width; d-- > 0;)
            line[pos++] = CharT(s_HEX_DIGITS[(start >> (4 * d)) & 0xF]);
        line[pos++] = CharT(':');

        CharT text[s_HEX_DUMP_BYTES_PER_LINE];
        for (size_t i = 0; i < count; ++i) {
            std::copy_n(glyphs.group[lineBytes[i]], 4, line + pos + 4 * i);
            text[i] = glyphs.shown[lineBytes[i]];
        }
        if (!masked.empty()) {
            for (size_t i = 0; i < count; ++i) {
                if (isMasked(start + i, masked))
                    line[pos + 4 * i + 2] = line[pos + 4 * i + 3] = text[i] = CharT('*');
            }
        }
        pos += 4 * count;
        while (pos < s_TEXT_COLUMN)
            line[pos++] = CharT(' ');
        std::copy_n(text, count, line + pos);
        pos += count;
        line[pos++] = CharT('\n');
        out.append(line, pos);
    }
}

template void appendHexDump<wchar_t>(std::wstring&, const unsigned char*, size_t,
                                     std::span<const ByteRange>);
template void appendHexDump<char16_t>(std::u16string&, const unsigned char*, size_t,
                                      std::span<const ByteRange>);

}  // namespace zorvo
