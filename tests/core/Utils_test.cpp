// The free helpers: surrogate checks, base64 and UTF-8 against Python
// vectors, the credential scramblers against an inverse written here, and
// the little-endian reads.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "HexText.h"
#include "Utils.h"

using namespace zorvo;

namespace {

std::string dataPath(const char* name) { return std::string(ZORVO_TEST_DATA_DIR) + "/charset/" + name; }

// The bytes of a vector file's hex field; "." stands for none.
std::string fromHex(const std::string& hex) {
    if (hex == ".") return std::string();
    // The qualified name reaches the helper from HexText.h. Inside this function a plain fromHex
    // would mean the function itself, and the call would recurse.
    const std::vector<unsigned char> bytes = zorvo_test::fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// Tab-separated pairs of a vector file, comments skipped.
std::vector<std::pair<std::string, std::string>> readPairs(const char* name) {
    // A file that cannot be opened gives an empty list and no error, so callers have to check the
    // number of pairs before they loop over them.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::ifstream in(dataPath(name));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t tab = line.find('\t');
        // The tab belongs to neither half. On a line without one, find gives npos and npos + 1
        // wraps to 0, so both halves become the whole line.
        pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return pairs;
}

// Reads comma-separated hex numbers as one wide unit each, so "D83D,DE00" gives two units and a
// surrogate pair stays split as it is in UTF-16. A lone "." gives no units.
std::wstring unitsFromHex(const std::string& list) {
    std::wstring units;
    if (list == ".") return units;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        // The last number has no comma after it, so the end of the list closes it; start then
        // moves past the end and the loop stops.
        if (comma == std::string::npos) comma = list.size();
        units += static_cast<wchar_t>(std::stoul(list.substr(start, comma - start), nullptr, 16));
        start = comma + 1;
    }
    return units;
}

}  // namespace

// The rule checked is one-sided: a high surrogate must be followed directly by a low one, while a
// low surrogate on its own is accepted. D800 D800 DC00 fails at its first unit, although the last
// two form a pair.
TEST(SurrogateCheck, PairsAndLoneUnits) {
    struct Case {
        std::u16string text;
        bool valid;
    };
    const Case cases[] = {
        {u"", true},
        {u"abc", true},
        {std::u16string{0xDC00}, true},               // lone low surrogate
        {std::u16string{u'a', 0xDFFF, u'b'}, true},
        {std::u16string{0xD83D, 0xDE00}, true},       // proper pair
        {std::u16string{0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, true},
        {std::u16string{u'a', 0xD800}, false},        // high surrogate last
        {std::u16string{0xDBFF, u'x'}, false},        // high not followed by low
        {std::u16string{0xD800, 0xD800, 0xDC00}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUnicode(c.text.data(), c.text.size()), c.valid) << testing::PrintToString(c.text);
        // Copies unit by unit without joining pairs, so the wide overload meets the same
        // surrogates and must give the same verdict.
        std::wstring wide(c.text.begin(), c.text.end());
        EXPECT_EQ(isValidUnicode(wide.data(), wide.size()), c.valid);
    }
    // Wide units above FFFF are no surrogates and pass, even 7FFFFFFF, which lies beyond the last
    // code point 10FFFF: the check covers pairing, not range.
    const wchar_t beyond[] = {0x1F600, 0x10FFFF, 0x7FFFFFFF};
    EXPECT_TRUE(isValidUnicode(beyond, 3));
    // The cast selects the 16-bit overload. With length 0 a null pointer counts as valid text.
    EXPECT_TRUE(isValidUnicode(static_cast<const char16_t*>(nullptr), 0));
}

TEST(Base64, MatchesPythonAndStopsAtTheFirstForeignCharacter) {
    const auto pairs = readPairs("base64.txt");
    // Stops here if the vector file is missing or cut short; the loop below would otherwise pass
    // without checking much.
    ASSERT_GT(pairs.size(), 90u);
    for (const auto& [input, output] : pairs) {
        EXPECT_EQ(base64Decode(fromHex(input)), fromHex(output)) << fromHex(input);
    }
    EXPECT_EQ(base64Decode("TWFu"), "Man");
    EXPECT_EQ(base64Decode("TWE="), "Ma");
    // Padding is optional: T is 19 and Q is 16, and 19 * 4 + 16 / 16 gives 77, the letter M. A
    // lone T brings only 6 bits, too few for a byte, and gives nothing.
    EXPECT_EQ(base64Decode("TQ"), "M");
    EXPECT_EQ(base64Decode("T"), "");
    EXPECT_EQ(base64Decode("TWFu!TWFu"), "Man");
    EXPECT_EQ(base64Decode("=TWFu"), "");
}

// Python's UTF-8 and UTF-16 of the same texts, both ways; 4-byte sequences
// become surrogate pairs and come back as the same bytes.
TEST(Utf8, RoundTripsMatchPython) {
    const auto pairs = readPairs("utf8.txt");
    ASSERT_GE(pairs.size(), 10u);
    for (const auto& [hex, unitList] : pairs) {
        const std::string utf8 = fromHex(hex);
        const std::wstring units = unitsFromHex(unitList);
        std::wstring wide;
        UTF8toUC2wideString(utf8, wide);
        // The decoder counts a terminating zero unit into the string's size, so the expected units
        // get one appended. The way back starts from the units without it, or the bytes would end
        // in an extra zero.
        EXPECT_EQ(wide, units + L'\0') << hex;
        std::string back;
        UTF16wideStringtoUTF8(units, back);
        EXPECT_EQ(back, utf8) << hex;
    }
}

TEST(Utf8, ShortTextEndsWithACountedZeroUnit) {
    std::wstring wide;
    UTF8toUC2wideString("ab", wide);
    EXPECT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide, std::wstring(L"ab\0", 3));
    // Reuses the string that still holds "ab" and its zero: the result replaces the old content
    // and is not appended to it.
    UTF8toUC2wideString("", wide);
    EXPECT_EQ(wide, std::wstring(1, L'\0'));
}

// A UCS-4 character is written as the code point it names, the same bytes
// as its surrogate pair.
TEST(Utf8, WideUnitsAboveTheBmpAreWholeCharacters) {
    std::string fromUnit, fromPair;
    UTF16wideStringtoUTF8(std::wstring{L'x', static_cast<wchar_t>(0x1F600)}, fromUnit);
    UTF16wideStringtoUTF8(std::wstring{L'x', 0xD83D, 0xDE00}, fromPair);
    EXPECT_EQ(fromUnit, "x\xF0\x9F\x98\x80");
    EXPECT_EQ(fromPair, fromUnit);
}

// Each bad text must raise ERROR_ENCODING with its own detail and leave the output string
// untouched. The encoder is stricter than isValidUnicode, which accepts the lone DC00 that is
// refused here.
TEST(Utf8, UnconvertibleTextIsAnEncodingError) {
    const std::wstring badWide[] = {
        std::wstring{0xD800}, std::wstring{L'a', 0xDC00}, std::wstring{0xD800, L'a'},
        std::wstring{static_cast<wchar_t>(0x110000)},
    };
    // Matched to badWide by index, so a new case needs an entry in both arrays and a higher loop
    // bound.
    const std::wstring badWideText[] = {L"Bad surrogates", L"Bad surrogates", L"Bad surrogates",
                                        L"Character beyond U+10FFFF"};
    for (size_t i = 0; i < 4; ++i) {
        // A marker value: if the function cleared or partly filled its output before failing, the
        // comparison after the catch would show it.
        std::string out = "kept";
        try {
            UTF16wideStringtoUTF8(badWide[i], out);
            ADD_FAILURE() << "case " << i;
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_ENCODING);
            EXPECT_EQ(e.wwhat(), L"<DATA ERROR> String encoding/decoding error; Details: " + badWideText[i]);
        }
        EXPECT_EQ(out, "kept");
    }
    // The samples are passed as zero-terminated text, so none of them may contain a zero byte.
    const char* badUtf8[] = {
        "\x80",                  // continuation without a lead
        "\xC0\xAF",              // overlong '/'
        "\xE0\x80\xAF",          // overlong, 3 bytes
        "\xED\xA0\x80",          // an encoded surrogate
        "\xF4\x90\x80\x80",      // beyond U+10FFFF
        "\xF5\x80\x80\x80",
        "\xE2\x82",              // cut sequence
        "a\xC3",
        "\xC3\x28",              // bad continuation
        "\xFF",
    };
    for (const char* text : badUtf8) {
        std::wstring out = L"kept";
        try {
            UTF8toUC2wideString(text, out);
            ADD_FAILURE() << testing::PrintToString(text);
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_ENCODING);
            EXPECT_EQ(e.wwhat(), L"<DATA ERROR> String encoding/decoding error; Details: Invalid UTF-8 text");
        }
        EXPECT_EQ(out, L"kept");
    }
}

namespace {

// The inverse of the scramble, written from its description: rotate left,
// subtract the output position, XOR with the mask, and undo the reversal.
uint8_t unscrambleByte(uint8_t value, size_t position) {
    // The operands are promoted to int, so the left shift pushes bits above the eighth; the cast
    // drops them, and the right shift has already brought them back in at the bottom.
    const uint8_t unrotated =
        static_cast<uint8_t>((value << s_SCRAMBLE_ROTATION) | (value >> (8 - s_SCRAMBLE_ROTATION)));
    // The difference can fall below zero and the inner cast wraps it modulo 256: 5 at position 7
    // gives -2, which becomes 254. Subtraction must come before the XOR, in the reverse order of
    // the scramble.
    return static_cast<uint8_t>(static_cast<uint8_t>(unrotated - (position & 0xFF)) ^ s_SCRAMBLE_MASK);
}

std::wstring unscramble(const std::wstring& scrambled) {
    const size_t len = scrambled.size();
    std::wstring plain(len, L'\0');
    for (size_t p = 0; p < len; ++p) {
        const auto unit = static_cast<uint32_t>(scrambled[p]);
        // Position p counts in the scrambled text, and its unit belongs at len - 1 - p of the
        // plain text. Only the low byte was scrambled; bits 8 to 15 are copied and higher bits
        // dropped.
        plain[len - 1 - p] = static_cast<wchar_t>((unit & 0xFF00) | unscrambleByte(static_cast<uint8_t>(unit), p));
    }
    return plain;
}

}  // namespace

TEST(CredentialScramble, EightBitRoundTripAndReversal) {
    // Long enough for the position to wrap past 255.
    std::string password;
    // As 7 is odd, the first 256 rounds produce every byte value once, those above 7F included.
    for (int i = 0; i < 300; ++i) password += static_cast<char>(i * 7 + 3);
    std::wstring scrambled(password.size(), L'\0');
    multiByteEncode(password.size(), password.data(), scrambled.data());
    for (wchar_t unit : scrambled) EXPECT_LE(static_cast<uint32_t>(unit), 0xFFu);
    std::wstring expected(password.begin(), password.end());
    // Where char is signed, widening turns the byte E9 into FFFFFFE9; the mask brings it back to
    // the byte value that unscramble returns.
    for (auto& unit : expected) unit &= 0xFF;
    EXPECT_EQ(unscramble(scrambled), expected);

    // The first byte goes last, scrambled with position len-1; a single byte
    // uses position 0.
    wchar_t two[2];
    wchar_t one[1];
    multiByteEncode(2, "AB", two);
    multiByteEncode(1, "A", one);
    EXPECT_EQ(unscrambleByte(static_cast<uint8_t>(two[1]), 1), 'A');
    EXPECT_EQ(unscrambleByte(static_cast<uint8_t>(two[0]), 0), 'B');
    EXPECT_EQ(unscrambleByte(static_cast<uint8_t>(one[0]), 0), 'A');
    // The same letter at positions 1 and 0 must differ, which shows that the position takes part
    // in the scramble.
    EXPECT_NE(two[1], one[0]);
}

TEST(CredentialScramble, WideKeepsBitsEightToFifteenAndClearsTheRest) {
    const std::wstring secret = {L'a', 0x0142, 0x20AC, static_cast<wchar_t>(0x1F600), 0xFFFF};
    std::wstring scrambled(secret.size(), L'\0');
    unicodeEncode(secret.size(), secret.data(), scrambled.data());
    for (size_t p = 0; p < secret.size(); ++p) {
        // The text is reversed, so output p is compared with the input unit counted from the end.
        const auto in = static_cast<uint32_t>(secret[secret.size() - 1 - p]);
        const auto out = static_cast<uint32_t>(scrambled[p]);
        EXPECT_EQ(out & 0xFF00, in & 0xFF00);
        EXPECT_EQ(out >> 16, 0u);
    }
    std::wstring expected = secret;
    // The scramble loses everything above bit 15: 1F600 comes back as F600.
    for (auto& unit : expected) unit &= 0xFFFF;
    EXPECT_EQ(unscramble(scrambled), expected);
}

TEST(CredentialScramble, ObfuscateIsTheEightBitScrambleInBytes) {
    const std::string input = "s3cr\xE9t";
    std::wstring wide(input.size(), L'\0');
    multiByteEncode(input.size(), input.data(), wide.data());
    std::string bytes(input.size(), '\0');
    obfuscate(input.data(), input.data() + input.size(), bytes.data());
    // Both sides are compared unsigned, since a signed char above 7F would widen to a negative
    // number and differ from the wide unit.
    for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(static_cast<unsigned char>(bytes[i]), static_cast<uint32_t>(wide[i]));
    obfuscate(input.data(), input.data(), bytes.data());  // empty range writes nothing
}

TEST(LittleEndian, SignedReads) {
    // Reads at offsets 0, 2 and 4 share these bytes. 34 12 gives 1234 and 00 80 gives 8000, the
    // lowest 16-bit value; the 4-byte read at offset 2 ends exactly at the array's end.
    const unsigned char bytes[] = {0x34, 0x12, 0xFF, 0xFF, 0x00, 0x80};
    EXPECT_EQ(as2ByteInt(bytes), 0x1234);
    EXPECT_EQ(as2ByteInt(bytes + 2), -1);
    EXPECT_EQ(as2ByteInt(bytes + 4), INT16_MIN);
    EXPECT_EQ(as4ByteInt(bytes), static_cast<int32_t>(0xFFFF1234u));
    EXPECT_EQ(as4ByteInt(bytes + 2), static_cast<int32_t>(0x8000FFFFu));
}

TEST(CloseLibrary, NullAndLoadedHandles) {
    // A null handle counts as success, so callers need no check of their own before closing.
    EXPECT_TRUE(closeLibrary(nullptr));
    void* handle = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(closeLibrary(handle));
}
