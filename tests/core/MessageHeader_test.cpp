// The 14-byte message header against vectors packed independently with
// Python's struct (tests/data/buffers/make_vectors.py).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "CoreException.h"
#include "HexText.h"
#include "MessageHeader.h"

using namespace zorvo;
using zorvo_test::fromHex;
using zorvo_test::toHex;

namespace {

// Checks the header accessors against a table of packed headers and against short hand-written
// buffers. Each table line becomes a vector that is written through the setters and compared as
// hex, then loaded from the expected bytes and read back through the getters. The header object
// works directly on an array the test supplies, so raw bytes and accessors see the same storage. A
// buffer has to be attached before an accessor is called; without one the call ends in a
// CoreException.
struct HeaderVector {
    std::string form, argument;
    long long length, count, statement;
    std::string header, body;
};

std::vector<HeaderVector> loadVectors() {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/buffers/headers.txt");
    std::vector<HeaderVector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        HeaderVector v;
        // Extraction splits on whitespace, so a column cannot be left blank; a vector without a
        // body carries "-" there.
        fields >> v.form >> v.argument >> v.length >> v.count >> v.statement >> v.header >> v.body;
        out.push_back(v);
    }
    return out;
}

}  // namespace

TEST(MessageHeader, WritesAndReadsTheVectors) {
    const auto vectors = loadVectors();
    // A file that cannot be opened yields an empty list, and the loop below would then pass
    // without checking anything.
    ASSERT_GE(vectors.size(), 6u);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.form + " " + v.argument);
        byte bytes[MessageHeader::s_HEADER_SIZE] = {};
        MessageHeader h(bytes);
        h.setLength(static_cast<int>(v.length));
        // Going through uint32_t keeps the 32-bit pattern of values above INT_MAX: 4294967295
        // becomes the int -1, stored as FF FF FF FF.
        h.setCount(static_cast<int>(static_cast<uint32_t>(v.count)));
        h.setStatementID(static_cast<int>(static_cast<uint32_t>(v.statement)));
        const auto expected = fromHex(v.header);
        if (v.form == "letters") {
            h.setMessageType(reinterpret_cast<const byte*>(v.argument.c_str()));
        } else if (v.form == "opp") {
            h.setOppCode(std::stoi(v.argument));
        } else {
            // A reply status comes from the wire: put it there and read it.
            bytes[12] = expected[12];
            bytes[13] = expected[13];
            EXPECT_EQ(h.getError(), std::stoi(v.argument));
        }
        EXPECT_EQ(toHex(bytes, sizeof bytes), v.header);

        // And back from the packed bytes.
        std::memcpy(bytes, expected.data(), sizeof bytes);
        EXPECT_EQ(h.getLength(), v.length);
        EXPECT_EQ(static_cast<uint32_t>(h.getCount()), static_cast<uint32_t>(v.count));
        // The getter masks off the top bit, which getHighBit returns in place: a stored 0x80000005
        // reads as 5 and 0x80000000.
        EXPECT_EQ(static_cast<uint32_t>(h.getStatementID()), v.statement & 0x7FFFFFFF);
        EXPECT_EQ(h.getHighBit(), v.statement & 0x80000000u);
        // The type is little-endian: byte 12 is the low half and byte 13 the high half.
        EXPECT_EQ(h.getMessageType(), expected[12] | expected[13] << 8);
        if (v.body != "-") {
            // Two hex digits make one byte, and the length field counts the body alone, without
            // the 14 header bytes.
            EXPECT_EQ(static_cast<size_t>(h.getLength()), v.body.size() / 2);
        }
    }
}

TEST(MessageHeader, StatementIdHighBitIsSeparate) {
    auto bytes = fromHex("0000000000000000050000800000");
    MessageHeader h(bytes.data());
    EXPECT_EQ(h.getStatementID(), 5);
    EXPECT_EQ(h.getHighBit(), 0x80000000u);
    // The setter rewrites the whole four-byte field, so storing 5 also clears a high bit that was
    // set before.
    h.setStatementID(5);
    EXPECT_EQ(h.getHighBit(), 0u);
    EXPECT_EQ(toHex(bytes.data(), 14), "0000000000000000050000000000");
}

TEST(MessageHeader, EveryAccessorNeedsABuffer) {
    MessageHeader h;
    const byte pq[] = {'P', 'Q'};
    auto expectUnconfigured = [](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const CoreException& e) {
            EXPECT_EQ(e.code(), ERROR_GENERAL);
            EXPECT_EQ(e.wwhat(), L"Message header not configured");
        }
    };
    expectUnconfigured([&] { h.getLength(); });
    expectUnconfigured([&] { h.setLength(1); });
    expectUnconfigured([&] { h.getCount(); });
    expectUnconfigured([&] { h.setCount(1); });
    expectUnconfigured([&] { h.getStatementID(); });
    expectUnconfigured([&] { h.getHighBit(); });
    expectUnconfigured([&] { h.setStatementID(1); });
    expectUnconfigured([&] { h.getMessageType(); });
    expectUnconfigured([&] { h.getError(); });
    expectUnconfigured([&] { h.setMessageType(pq); });
    expectUnconfigured([&] { h.setOppCode(2); });
    expectUnconfigured([&] { h.checkPassphrase(pq); });

    byte bytes[14] = {};
    // Attaching a buffer is enough to make the same object usable; it keeps the caller's pointer,
    // so the array must outlive its use.
    h.resetBuffer(bytes);
    EXPECT_EQ(h.getBuffer(), bytes);
    EXPECT_EQ(h.getLength(), 0);
}

TEST(MessageHeader, PassphraseIsBytesFourToEleven) {
    auto bytes = fromHex("FFFFFFFF" "7365637265743132" "FFFF");
    MessageHeader h(bytes.data());
    const byte right[] = {'s', 'e', 'c', 'r', 'e', 't', '1', '2'};
    EXPECT_TRUE(h.checkPassphrase(right));
    // A difference in any single position, first and last included, fails.
    for (size_t i = 0; i < 8; ++i) {
        byte wrong[8];
        std::memcpy(wrong, right, 8);
        // Flipping the lowest bit is certain to change the byte, whatever its value.
        wrong[i] ^= 0x01;
        EXPECT_FALSE(h.checkPassphrase(wrong)) << i;
    }
    EXPECT_FALSE(h.checkPassphrase(nullptr));
}
