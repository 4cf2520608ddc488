// BufferWriter: message framing, header reuse and growth with the header
// moving along.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BufferWriter.h"
#include "CoreException.h"
#include "HexText.h"

using namespace zorvo;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {
const byte kPQ[] = {'P', 'Q'};
}

// The first header vector: "PQ", sequence 1, statement 5, body (1, "abc").
TEST(BufferWriter, FramesABody) {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/buffers/headers.txt");
    std::string form, letters, header, body;
    long long length = 0, count = 0, statement = 0;
    // Takes the first line that starts with "letters PQ ". If the file or the line is absent, body
    // stays empty and the assertion after the loop ends the test.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("letters PQ ", 0) != 0) continue;
        std::istringstream(line) >> form >> letters >> length >> count >> statement >> header >> body;
        break;
    }
    ASSERT_EQ(body, "0304010501616263");

    BufferWriter w(Unicode, false);
    EXPECT_EQ(w.messageSize(), 14);
    EXPECT_EQ(w.dataSize(), 0);
    w.writeMessageType(kPQ);
    w.writeSequenceNumber(static_cast<int>(count));
    w.writeStatementID(static_cast<int>(statement));
    w.set(1L);
    w.set("abc");
    // Comes after the last item, because the length is that of the body built so far.
    w.writeDataLength();
    EXPECT_EQ(w.dataSize(), length);
    EXPECT_EQ(toHex(w.getMessageBuffer(), w.messageSize()), header + body);
    EXPECT_EQ(w.getDataBuffer(), w.getMessageBuffer() + 14);

    // The same body as raw bytes.
    const auto raw = fromHex(body);
    // Writing the type starts a new message with an empty body. Sequence and statement are not
    // written again, so the equal header shows that they were kept.
    w.writeMessageType(kPQ);
    w.setRawBytes(raw.data(), static_cast<int>(raw.size()));
    w.writeDataLength();
    EXPECT_EQ(toHex(w.getMessageBuffer(), w.messageSize()), header + body);
}

TEST(BufferWriter, NextMessageKeepsHeaderFieldsUntilSet) {
    BufferWriter w(Unicode, false);
    w.writeMessageType(kPQ);
    w.writeSequenceNumber(7);
    w.writeStatementID(9);
    const byte raw[] = {1, 2, 3};
    w.setRawBytes(raw, 3);
    w.writeDataLength();

    w.writeHeaderSysio(2);
    EXPECT_EQ(w.dataSize(), 0);
    // The body is empty now, so the 3 of the message before gives way to 0, while sequence 7 and
    // statement 9 stay.
    w.writeDataLength();
    EXPECT_EQ(toHex(w.getMessageBuffer(), 14), "00000000070000000900000042C2");

    w.writeHeaderGateway(reinterpret_cast<const byte*>("Y5"));
    w.setRawBytes(raw, 3);
    // Drops the three body bytes and keeps the type bytes just written.
    w.reset();
    EXPECT_EQ(w.messageSize(), 14);
    EXPECT_EQ(toHex(w.getMessageBuffer() + 12, 2), "5935");
}

TEST(BufferWriter, GrowingMovesHeaderAndBody) {
    BufferWriter w(Unicode, false);
    w.writeMessageType(kPQ);
    w.writeSequenceNumber(3);
    std::vector<byte> big(5000);
    // Keeps the low byte of i * 7, for example 3 at index 37 (259 - 256). The pattern repeats
    // after 256 bytes, so a smaller shift shows.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<byte>(i * 7);
    w.setRawBytes(big.data(), 10);
    // Ten bytes are already in place, so growth at this write has a body as well as a header to
    // move.
    w.setRawBytes(big.data() + 10, static_cast<int>(big.size() - 10));
    w.writeDataLength();
    // The message takes 14 + 5000 = 5014 bytes, and 8192 is the next power of two. In the header,
    // 5000 is 0x1388, stored as 88 13 00 00.
    EXPECT_EQ(w.getBufferSize(), 8192u);
    EXPECT_EQ(w.dataSize(), 5000);
    EXPECT_EQ(toHex(w.getMessageBuffer(), 14), "8813000003000000000000005051");
    EXPECT_EQ(std::vector<byte>(w.getDataBuffer(), w.getDataBuffer() + 5000), big);
}

TEST(BufferWriter, RawBytesEdgeCases) {
    BufferWriter w(Unicode, false);
    // A null source writes nothing, even with a length of 100, whereas a negative length throws.
    // Both leave the body size at 0.
    w.setRawBytes(nullptr, 100);
    EXPECT_EQ(w.dataSize(), 0);
    const byte one = 1;
    try {
        w.setRawBytes(&one, -1);
        ADD_FAILURE();
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_BAD_ARG);
    }
    EXPECT_EQ(w.dataSize(), 0);
}
