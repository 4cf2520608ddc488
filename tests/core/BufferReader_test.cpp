// BufferReader: header fields, growth and the shrink-after-ten rule, copies,
// and the bounds of raw body access.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "BufferReader.h"
#include "CoreException.h"
#include "ErrorOf.h"
#include "HexText.h"

using namespace zorvo;
using zorvo_test::errorOf;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// Overwrites just the 14 header bytes and leaves the body and the read offset alone. The hex must
// decode to at least 14 bytes, because the copy takes that many whatever fromHex returned.
void putHeader(BufferReader& r, const std::string& hex) {
    const auto bytes = fromHex(hex);
    std::memcpy(r.getMessageBuffer(), bytes.data(), 14);
}

}  // namespace

TEST(BufferReader, ReadsHeaderFields) {
    BufferReader r(Unicode);
    // The fields are little-endian: length 08000000, sequence 01000000, statement 05000080, type
    // 5051. The third word is 0x80000005, which readStatementID gives as 5 and getHighBit as the
    // top bit alone.
    putHeader(r, "0800000001000000050000805051");
    EXPECT_EQ(r.readDataLength(), 8);
    EXPECT_EQ(r.readSequenceNumber(), 1);
    EXPECT_EQ(r.readStatementID(), 5);
    EXPECT_EQ(r.getHighBit(), 0x80000000u);
    EXPECT_EQ(r.readMessageType(), 0x5150);
    // The two literals join in the middle of a byte. The last two bytes are 00 CA, read low byte
    // first as 0xCA00.
    putHeader(r, "0000000002000000000000000" "0CA");
    EXPECT_EQ(r.readSysio(), 0xCA00);
}

TEST(BufferReader, StartsWithTheDefaultBody) {
    BufferReader r(Unicode);
    EXPECT_EQ(r.getBufferSize(), 1024u);
    EXPECT_EQ(r.getDataBufferSize(), 1010u);
    EXPECT_EQ(r.getDataBuffer(), r.getMessageBuffer() + 14);
    EXPECT_EQ(r.getOffset(), 0);
}

// The capacity after each body length in turn, as the reply stream sizes
// the reader message after message.
TEST(BufferReader, GrowsOnDemandAndShrinksAfterTenSmallBodies) {
    struct Step {
        size_t body;
        size_t capacity;
    };
    // A body is small when it is under a quarter of the capacity, so at 2020 the limit is 505 and
    // 504 still counts. The order matters: each step starts from the capacity and the count that
    // the step before left.
    const std::vector<Step> steps = {
        {1010, 1010},  // fits the initial body exactly
        {1011, 2020},  // doubles
        {504, 2020}, {504, 2020}, {504, 2020}, {504, 2020}, {504, 2020},
        {504, 2020}, {504, 2020}, {504, 2020}, {504, 2020},
        {505, 2020},  // a quarter exactly: the count starts again
        {0, 2020}, {1, 2020}, {2, 2020}, {3, 2020}, {4, 2020},
        {5, 2020}, {6, 2020}, {7, 2020}, {8, 2020},
        {9, 505},  // the tenth in a row: down to the quarter
        {505, 505},
        {506, 1010},  // doubling beats the need
        {5000, 5000},  // the need beats doubling
    };
    BufferReader r(Unicode);
    // Set before the first resize, so that each change of buffer below has to carry the header
    // over.
    putHeader(r, "0800000001000000050000005051");
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i << ", body " << steps[i].body);
        r.resizeBuffer(steps[i].body);
        EXPECT_EQ(r.getDataBufferSize(), steps[i].capacity);
        EXPECT_EQ(r.getBufferSize(), steps[i].capacity + 14);
        EXPECT_EQ(toHex(r.getMessageBuffer(), 14), "0800000001000000050000005051");
    }
}

TEST(BufferReader, QuarterIsExact) {
    // 1010 / 4 is 252.5: 252 is small, 253 is not.
    BufferReader r(Unicode);
    // 252 * 4 is 1008, under 1010, while 253 * 4 is 1012. The 253 therefore ends a run of nine,
    // nine more leave the capacity alone, and the next one shrinks it to 1010 / 4 rounded down.
    for (int i = 0; i < 9; ++i) r.resizeBuffer(252);
    r.resizeBuffer(253);
    for (int i = 0; i < 9; ++i) r.resizeBuffer(252);
    EXPECT_EQ(r.getDataBufferSize(), 1010u);
    r.resizeBuffer(252);
    EXPECT_EQ(r.getDataBufferSize(), 252u);
}

TEST(BufferReader, RefusesBodiesBeyondTheOffsetRange) {
    BufferReader r(Unicode);
    // SIZE_MAX would wrap once the 14 header bytes are added, INT_MAX plus the header no longer
    // fits an int, and UINT_MAX + 5 would become 4 if cut to 32 bits. A refusal leaves the
    // capacity as it was.
    EXPECT_EQ(errorOf([&] { r.resizeBuffer(SIZE_MAX); }), ERROR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(errorOf([&] { r.resizeBuffer(static_cast<size_t>(INT_MAX)); }), ERROR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(errorOf([&] { r.replaceBuffer(static_cast<size_t>(UINT_MAX) + 5); }), ERROR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(r.getDataBufferSize(), 1010u);
}

TEST(BufferReader, OnlyAnOwnedBufferIsReplaced) {
    struct Borrowing : BufferReader {
        using BufferReader::BufferReader;
        void own(bool owns) { m_ownsBuffer = owns; }
    } r(Unicode);
    r.own(false);
    try {
        // 2000 is more than the 1010 bytes at hand, so this call cannot be met without a new
        // buffer.
        r.resizeBuffer(2000);
        ADD_FAILURE();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_INTERNAL);
        EXPECT_NE(e.wwhat().find(L"Message buffer cannot be replaced"), std::wstring::npos);
    }
    EXPECT_EQ(r.getDataBufferSize(), 1010u);
    // The refused resize left the original buffer in place, so ownership goes back before r is
    // destroyed.
    r.own(true);
}

TEST(BufferReader, TransferIsBoundedByTheBody) {
    BufferReader r(Unicode);
    const std::vector<byte> piece(1010, 0x5A);
    // A piece fits while offset plus length is at most 1010. An empty piece may therefore sit at
    // 1010, but not at 1011.
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), 1010, 0); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), 10, 1000); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), 0, 1010); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), 11, 1000); }), ERROR_MESSAGE_INVALID);
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), 0, 1011); }), ERROR_MESSAGE_INVALID);
    // SIZE_MAX + 2 wraps to 1, so a check on the plain sum would accept this piece.
    EXPECT_EQ(errorOf([&] { r.transferBuffer(piece.data(), SIZE_MAX, 2); }), ERROR_MESSAGE_INVALID);
    EXPECT_EQ(r.getDataBuffer()[1009], 0x5A);
}

TEST(BufferReader, RawBytesStayInsideTheList) {
    BufferReader r(Unicode);
    const auto body = fromHex("0102030405");
    r.transferBuffer(body.data(), body.size(), 0);
    // Puts the offset at 0 and the end of the list after five bytes, so that reads are bounded by
    // the body and not by the 1010 bytes of capacity.
    r.rewind(body.size());
    const byte* p = r.getRawBytes(2);
    EXPECT_EQ(p, r.getDataBuffer());
    EXPECT_EQ(r.getOffset(), 2);
    // Three bytes are left, so four are too many. A failed read must not move the offset, or the
    // next read would miss bytes.
    EXPECT_EQ(errorOf([&] { r.getRawBytes(4); }), ERROR_END_OF_LIST);
    EXPECT_EQ(errorOf([&] { r.getRawBytes(-1); }), ERROR_END_OF_LIST);
    EXPECT_EQ(r.getOffset(), 2);
    EXPECT_EQ(toHex(r.getRawBytes(3), 3), "030405");
    EXPECT_TRUE(r.isEnd());
    EXPECT_EQ(toHex(r.getRawBytes(0), 0), "");
    EXPECT_EQ(errorOf([&] { r.rewind(1011); }), ERROR_MESSAGE_INVALID);
}

TEST(BufferReader, CopyHasItsOwnBytes) {
    BufferReader r(Unicode);
    r.resizeBuffer(3000);
    // 10 is under 3000 / 4 = 750, so the count stands at three when the copy is taken.
    for (int i = 0; i < 3; ++i) r.resizeBuffer(10);
    putHeader(r, "0300000001000000050000005051");
    const auto body = fromHex("020401");
    r.transferBuffer(body.data(), body.size(), 0);
    r.rewind(3);
    // Moves the source to offset 2, which shows that the copy starts again at 0 while keeping the
    // list length of three.
    r.getRawBytes(2);

    BufferReader copy(r);
    EXPECT_NE(copy.getMessageBuffer(), r.getMessageBuffer());
    EXPECT_EQ(copy.getDataBufferSize(), 3000u);
    EXPECT_EQ(toHex(copy.getMessageBuffer(), 17), toHex(r.getMessageBuffer(), 17));
    EXPECT_EQ(copy.getOffset(), 0);
    EXPECT_EQ(toHex(copy.getRawBytes(3), 3), "020401");
    // The count came along: seven more small bodies make ten.
    for (int i = 0; i < 6; ++i) copy.resizeBuffer(10);
    EXPECT_EQ(copy.getDataBufferSize(), 3000u);
    copy.resizeBuffer(10);
    EXPECT_EQ(copy.getDataBufferSize(), 750u);
}

// A received message as the reply stream assembles it: header, then a body
// sized, copied in and walked.
TEST(BufferReader, ReadsAReceivedMessage) {
    const auto message = fromHex("0800000001000000050000005051" "0304010501616263");
    BufferReader r(Unicode);
    std::memcpy(r.getMessageBuffer(), message.data(), 14);
    const auto length = static_cast<size_t>(r.readDataLength());
    // The length from the header sizes the body before the copy, since transferBuffer refuses what
    // does not fit.
    r.resizeBuffer(length);
    r.transferBuffer(message.data() + 14, length, 0);
    r.rewind(length);
    EXPECT_EQ(r.getInt(), 1);
    EXPECT_EQ(r.getAsciiString(), "abc");
    EXPECT_TRUE(r.isEnd());
    EXPECT_EQ(errorOf([&] { r.next(); }), ERROR_END_OF_LIST);

    // Bytes beyond the body length are not items of this message.
    r.rewind(4);
    r.next();
    EXPECT_EQ(errorOf([&] { r.next(); }), ERROR_END_OF_LIST);
}
