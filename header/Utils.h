// Free helpers of the core: surrogate checks, base64 decoding, UTF-8 <-> wide
// text, the login-credential scramblers, the dynamic-library closer and
// little-endian integer reads. Used by the list codec, the connection's
// login and transports, and the secure socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ScrambleSettings.h"

namespace zorvo {

// The credential scramble: XOR with the mask, add the output position
// (mod 256), rotate right within the byte. The server's login check undoes
// exactly this pair, so both values must match the server's: they are build
// settings (ZORVO_SCRAMBLE_MASK, ZORVO_SCRAMBLE_ROTATION), 0x5A and 3 unless
// a deployment sets its server's values.
inline constexpr uint8_t s_SCRAMBLE_MASK = ZORVO_SCRAMBLE_MASK_SETTING;
inline constexpr unsigned s_SCRAMBLE_ROTATION = ZORVO_SCRAMBLE_ROTATION_SETTING;

// True unless a high surrogate (0xD800-0xDBFF) is last or is not followed by
// a low one (0xDC00-0xDFFF). Lone low surrogates and, in the wide form, units
// above 0xFFFF are accepted. An empty text is valid.
bool isValidUnicode(const wchar_t* str, size_t strLen);
bool isValidUnicode(const char16_t* str, size_t strLen);

// Standard base64 alphabet. Decoding stops, without error, at the end, at the
// first '=' or at the first character outside the alphabet; a final group of
// 2 or 3 characters yields 1 or 2 bytes, a lone final character nothing.
std::string base64Decode(const std::string& encodedString);

// Wide text (one UTF-16 unit per character; a unit above 0xFFFF is taken as
// the code point it names) to UTF-8. A lone surrogate or a unit above
// 0x10FFFF throws CoreException ERROR_ENCODING.
void UTF16wideStringtoUTF8(const std::wstring& widestring, std::string& utf8string);

// UTF-8 to wide text holding one UTF-16 unit per wide unit (a character above
// 0xFFFF becomes a surrogate pair), followed by one 0 unit that counts in the
// length. Invalid UTF-8 (overlong forms, encoded surrogates, values above
// 0x10FFFF, cut sequences) throws CoreException ERROR_ENCODING.
void UTF8toUC2wideString(const std::string& utf8string, std::wstring& widestring);

// The login scramblers: `len` units, written in reverse order (input i goes
// to output len-1-i). multiByteEncode stores each scrambled byte
// zero-extended; unicodeEncode scrambles the low byte, keeps bits 8-15 and
// clears the rest. obfuscate scrambles the bytes [b, e) into `o` the same way.
// The output must not overlap the input. Obfuscation only, not encryption:
// never log what goes in.
void multiByteEncode(size_t len, const char* ipnt, wchar_t* opnt);
void unicodeEncode(size_t len, const wchar_t* ipnt, wchar_t* opnt);
void obfuscate(const char* b, const char* e, char* o);

// Closes a handle from dlopen. True for a null handle or when the close
// succeeds.
bool closeLibrary(void* x);

// Little-endian 16- and 32-bit integers at `p`.
int16_t as2ByteInt(const unsigned char* p);
int32_t as4ByteInt(const unsigned char* p);

// Text that must be one whole decimal integer, the way the standard
// conversion reads one (leading blanks, an optional sign) but with nothing
// after the digits: true with the value, or false, leaving `value`
// untouched, for anything else and for numbers beyond 64 bits.
bool parseWholeInteger(const std::wstring& text, int64_t& value);

}  // namespace zorvo
