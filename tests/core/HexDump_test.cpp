// The dump lines of message bytes: layout, offset widths, the character
// column and masked ranges.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HexDump.h"

using namespace zorvo;

namespace {

// Cuts the dump at its line feeds and drops them. After the loop the start must equal the text's
// length, which holds only if nothing follows the last line feed.
std::vector<std::wstring> splitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find(L'\n', start)) != std::wstring::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "dump does not end in a line feed";
    return lines;
}

std::wstring dump(const std::vector<unsigned char>& bytes, std::span<const ByteRange> masked = {}) {
    std::wstring out;
    appendHexDump(out, bytes.data(), bytes.size(), masked);
    return out;
}

}  // namespace

TEST(HexDump, HandshakeHeaderIsOneLine) {
    const std::vector<unsigned char> header = {0x1C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'H', 'S'};
    // The offset part takes 7 columns and 14 groups of 4 take 56, so 13 spaces bring the character
    // column to 76.
    EXPECT_EQ(dump(header), L"  0000:  1C  00  00  00  01  00  00  00  00  00  00  00  48  53" +
                                std::wstring(13, L' ') + L"............HS\n");
}

TEST(HexDump, FullLineThenShortLineAndCharacterColumn) {
    const std::vector<unsigned char> body = {0x1F, 0x7F, 0x80, 0x20, 0x7E, 'A', 'B', 'C', 0x00,
                                             0xFF, '0',  '1',  '2',  '3',  '4', '5', 'z'};
    // Only 20 to 7E appear as characters; 1F, 7F, 80, 00 and FF become dots. The short second line
    // is padded with 65 spaces, from column 11 to 76, so both character columns line up.
    EXPECT_EQ(dump(body),
              L"  0000:  1F  7F  80  20  7E  41  42  43  00  FF  30  31  32  33  34  35     "
              L"... ~ABC..012345\n"
              L"  0010:  7A" + std::wstring(65, L' ') + L"z\n");
}

// The width is the number of hex digits of the length, but at least four. The length decides, not
// the last offset: 65536 bytes need five digits although their last line starts at FFF0.
TEST(HexDump, OffsetWidthFollowsTheLength) {
    struct Case {
        size_t length;
        int width;
        size_t lines;
        const wchar_t* lastOffset;
    };
    const Case cases[] = {
        {1, 4, 1, L"0000"},           {16, 4, 1, L"0000"},         {17, 4, 2, L"0010"},
        {65534, 4, 4096, L"FFF0"},    {65535, 4, 4096, L"FFF0"},   {65536, 5, 4096, L"0FFF0"},
        {70000, 5, 4375, L"11160"},   {0x100000, 6, 65536, L"0FFFF0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexDumpOffsetWidth(c.length), c.width) << c.length;
        const std::vector<unsigned char> bytes(c.length, 0x41);
        const std::vector<std::wstring> lines = splitLines(dump(bytes));
        ASSERT_EQ(lines.size(), c.lines) << c.length;
        EXPECT_EQ(lines.front().substr(0, 3 + c.width), L"  " + std::wstring(c.width, L'0') + L":");
        EXPECT_EQ(lines.back().substr(2, c.width), c.lastOffset) << c.length;
        // A full line: offset part, 16 groups, padding to column 76 (none
        // once the hex part reaches it), then 16 characters.
        const size_t hexEnd = 3 + c.width + 64;
        // A width of 4 gives a hex part of 71 columns and 5 spaces of padding. From a width of 9
        // on, the hex part fills the 76 columns by itself.
        const size_t expected = (hexEnd < 76 ? 76 : hexEnd) + 16;
        if (c.length >= 16) {
            EXPECT_EQ(lines.front().size(), expected) << c.length;
        }
    }
    // Only the width is asked for, as no buffer of that size could be dumped.
    EXPECT_EQ(hexDumpOffsetWidth(SIZE_MAX), 16);
}

TEST(HexDump, NothingForNoBytes) {
    std::wstring out = L"kept";
    // A null pointer writes nothing even with a length of 10, and text already in the output is
    // kept in both calls.
    appendHexDump(out, nullptr, 10);
    const unsigned char byte = 1;
    appendHexDump(out, &byte, 0);
    EXPECT_EQ(out, L"kept");
}

TEST(HexDump, MaskedRangesHideBytesAndAreCutAtTheEnd) {
    std::vector<unsigned char> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>('a' + i);
    const ByteRange masked[] = {
        {14, 4},              // crosses the line boundary
        {19, 1000},           // runs past the end
        {SIZE_MAX, SIZE_MAX}, // starts past the end: hides nothing, no overflow
        {2, 0},               // empty
    };
    // The first range hides 14 to 17 and the second hides 19, so on the second line only the byte
    // at 18, the letter s, stays readable. Masking replaces the hex pair and the character alike.
    EXPECT_EQ(dump(bytes, masked),
              L"  0000:  61  62  63  64  65  66  67  68  69  6A  6B  6C  6D  6E  **  **     "
              L"abcdefghijklmn**\n"
              L"  0010:  **  **  73  **" + std::wstring(53, L' ') + L"**s*\n");
}
