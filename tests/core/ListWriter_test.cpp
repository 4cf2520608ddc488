// ListWriter: room reservation and buffer growth, fixed buffers, and the
// items written through DBList.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "CoreException.h"
#include "HexText.h"
#include "ListWriter.h"

using namespace zorvo;
using zorvo_test::toHex;

namespace {

// Reaches the reservation step directly, so growth is checked without
// depending on what each item writer reserves.
struct ReservingWriter : ListWriter {
    using ListWriter::checkBufferSize;
    using ListWriter::ListWriter;
    void moveTo(int offset) { m_offset = offset; }
    unsigned char* bytes() const { return m_buffer; }
};

template <typename F>
ErrorCode errorOf(F&& f) {
    try {
        f();
    } catch (const CoreException& e) {
        return e.code();
    }
    return ERROR_NO_ERROR;
}

}  // namespace

TEST(ListWriter, GrowsTowardsCapacityPlusReservation) {
    struct Case {
        size_t initial;
        int offset;
        size_t reserve;
        size_t capacity;
    };
    const Case cases[] = {
        {1024, 0, 1024, 1024},  // exactly fits
        {1024, 10, 1014, 1024},
        {1024, 10, 1015, 2048},
        {1024, 10, 1025, 4096},  // 1024 + 1025 > 2048
        {1024, 10, 1030, 4096},  // not 2048: doubling aims at capacity + reservation
        {1024, 1000, 100, 2048},
        {0, 0, 5, 5},             // capacity 0 takes what it needs
        {0, 0, 0, 0},
        {3, 3, 1, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.offset << "+" << c.reserve);
        ReservingWriter w(nullptr, c.initial, Unicode, false);
        w.moveTo(c.offset);
        w.checkBufferSize(c.reserve);
        EXPECT_EQ(w.getBufferSize(), c.capacity);
        EXPECT_EQ(w.getOffset(), c.offset);
    }
}

TEST(ListWriter, GrowingKeepsTheBytesWritten) {
    ReservingWriter w(nullptr, 4, Unicode, false);
    for (int i = 0; i < 4; ++i) w.bytes()[i] = static_cast<unsigned char>(0xA0 + i);
    w.moveTo(4);
    w.checkBufferSize(100);
    ASSERT_GE(w.getBufferSize(), 104u);
    EXPECT_EQ(toHex(w.bytes(), 4), "A0A1A2A3");
}

TEST(ListWriter, FreshBuffersAreZeroed) {
    ReservingWriter w(Unicode, false);
    ASSERT_EQ(w.getBufferSize(), ListWriter::s_BUFFER_SIZE);
    EXPECT_EQ(w.getOffset(), 0);
    EXPECT_EQ(std::vector<unsigned char>(w.bytes(), w.bytes() + 1024), std::vector<unsigned char>(1024, 0));
}

TEST(ListWriter, FixedBufferIsFullAndNeverGrows) {
    unsigned char fixed[16] = {};
    ReservingWriter w(fixed, sizeof fixed, Unicode, false);
    EXPECT_EQ(w.getOffset(), 16);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(0); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(1); }), ERROR_MEMORY_NREALLOC);
    // After clear() the caller's bytes can be rewritten, up to their end.
    w.clear();
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(16); }), ERROR_NO_ERROR);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(17); }), ERROR_MEMORY_NREALLOC);
    EXPECT_EQ(w.bytes(), fixed);
}

TEST(ListWriter, RefusesListsBeyondTheOffsetRange) {
    ReservingWriter w(Unicode, false);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(SIZE_MAX); }), ERROR_MESSAGE_TOO_LARGE);
    w.moveTo(1);
    EXPECT_EQ(errorOf([&] { w.checkBufferSize(static_cast<size_t>(INT_MAX)); }), ERROR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(w.getBufferSize(), ListWriter::s_BUFFER_SIZE);
    unsigned char one[1];
    EXPECT_EQ(errorOf([&] { ReservingWriter(one, static_cast<size_t>(INT_MAX) + 1, Unicode, false); }),
              ERROR_MESSAGE_TOO_LARGE);
}

TEST(ListWriter, HeaderBytesForLength) {
    const std::pair<size_t, size_t> cases[] = {
        {0, 1}, {253, 1}, {254, 3}, {65534, 3}, {65535, 7}, {SIZE_MAX / 2, 7},
    };
    for (const auto& [len, bytes] : cases) EXPECT_EQ(ListWriter::getbytesForLength(len), bytes) << len;
}
