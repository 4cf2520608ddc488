// The per-row results of a batch read from reply bytes, over the known
// answers of tests/data/cursor/batch_rows.tsv (made by make_batch_rows.py
// there with the fake server's list codec): rows listed in any order,
// repeated codes and messages, a row listed twice, and the malformed lists.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "HexText.h"
#include "ListReader.h"
#include "dbapi/CursorBatchResults.h"

using namespace zorvo;

namespace {

struct Seed {
    std::string name, expected, hex;
};

std::vector<Seed> seeds() {
    std::ifstream in(ZORVO_TEST_DATA_DIR "/cursor/batch_rows.tsv");
    std::vector<Seed> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.rfind('\t');
        out.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return out;
}

// The expected column's form of a result, or "error <code>".
std::string outcome(std::vector<unsigned char> input) {
    const int64_t sets = input.empty() ? 0 : input[0];
    std::vector<unsigned char> body(input.begin() + (input.empty() ? 0 : 1), input.end());
    ListReader reader(body.data(), body.size(), Unicode);
    try {
        const BatchRowResults r = readBatchRowResults(reader, sets, Unicode);
        std::string out;
        for (size_t s = 0; s < r.results.size(); ++s) {
            if (s) out += '|';
            out += r.results[s] == 1 ? "1" : std::string(r.rowTexts[s].begin(), r.rowTexts[s].end());
        }
        return out + ";" + std::to_string(r.failed);
    } catch (const CoreException& e) {
        return "error " + std::to_string(e.code());
    }
}

TEST(CursorBatchResults, KnownAnswers) {
    const std::vector<Seed> all = seeds();
    ASSERT_GE(all.size(), 10u);
    for (const Seed& s : all) EXPECT_EQ(outcome(zorvo_test::fromHex(s.hex)), s.expected) << s.name;
}

// The texts keep the order of the listing; each failed row is counted once.
TEST(CursorBatchResults, MessagesInListingOrder) {
    for (const Seed& s : seeds()) {
        if (s.name != "out_of_order") continue;
        std::vector<unsigned char> input = zorvo_test::fromHex(s.hex);
        ListReader reader(input.data() + 1, input.size() - 1, Unicode);
        const BatchRowResults r = readBatchRowResults(reader, input[0], Unicode);
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0], L"Batch Row 3 [ SQLCODE: <-104>:bad three]");
        EXPECT_EQ(r.messages[1], L"Batch Row 1 [ SQLCODE: <-105>:bad one]");
        EXPECT_EQ(r.results, (std::vector<int64_t>{-3, 1, -3}));
    }
}

}  // namespace
