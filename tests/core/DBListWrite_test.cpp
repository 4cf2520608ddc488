// The list item writers against the known-answer table in
// tests/data/listitems/writers.tsv (made by make_vectors.py there), and the
// writers' failure rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreException.h"
#include "DBList.h"

using namespace zorvo;

namespace {

std::string hex(const byte* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::vector<byte> unhex(const std::string& s) {
    std::vector<byte> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<byte>(std::stoul(s.substr(i, 2), nullptr, 16)));
    return out;
}

std::vector<std::vector<std::string>> loadTable(const std::string& name) {
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/listitems/" + name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        rows.push_back(fields);
    }
    return rows;
}

// Runs one writer row into a buffer and returns the hex of what it wrote, or
// "!code" when it threw. The offset must be untouched by a throwing writer.
std::string runWriter(const std::vector<std::string>& r, std::vector<byte>& buf) {
    const size_t start = 3;  // a non-zero start shows that offsets are honoured
    size_t off = start;
    const std::string& kind = r[0];
    try {
        if (kind == "undef") DBList::setUndefined(buf.data(), off);
        else if (kind == "null") DBList::setNull(buf.data(), off);
        else if (kind == "empty") DBList::setEmpty(buf.data(), off);
        else if (kind == "sqlempty") DBList::setSQLEmptyString(buf.data(), off);
        else if (kind == "int") {
            const int64_t v = std::stoll(r[1]);
            DBList::set(v, buf.data(), off);
        } else if (kind == "uint") {
            const size_t v = std::stoull(r[1]);
            DBList::set(v, buf.data(), off);
        } else if (kind == "bool") {
            const bool v = r[1] == "1";
            DBList::set(v, buf.data(), off);
        } else if (kind == "double") {
            const uint64_t bits = std::stoull(r[1], nullptr, 16);
            double d;
            std::memcpy(&d, &bits, 8);
            DBList::set(d, buf.data(), off, r[2] == "1");
        } else if (kind == "float") {
            const uint32_t bits = static_cast<uint32_t>(std::stoul(r[1], nullptr, 16));
            float f;
            std::memcpy(&f, &bits, 4);
            DBList::set(f, buf.data(), off, r[2] == "1");
        } else if (kind == "decstr") {
            const std::string text = r[1] == "<empty>" ? "" : r[1];
            DBList::set(text, std::stoi(r[2]), buf.data(), off);
        } else if (kind == "decint") {
            const int64_t m = std::stoll(r[1]);
            DBList::set(m, std::stoi(r[2]), buf.data(), off);
        } else if (kind == "text7") {
            std::string text;
            for (byte b : unhex(r[1] == "-" ? "" : r[1])) text += static_cast<char>(b);
            if (r[2] == "1") {
                DBList::set(COREF{text}, buf.data(), off, Unicode);
            } else {
                DBList::set(text, buf.data(), off, false, iso8859_2);
            }
        } else {
            ADD_FAILURE() << "unknown kind " << kind;
        }
    } catch (const CoreException& e) {
        EXPECT_EQ(off, start) << "a failed write moved the offset";
        return "!" + std::to_string(e.code());
    }
    return hex(buf.data() + start, off - start);
}

}  // namespace

TEST(DBListWrite, KnownAnswerTable) {
    const auto rows = loadTable("writers.tsv");
    ASSERT_GT(rows.size(), 400u);
    size_t checked = 0;
    std::vector<byte> buf(300);
    for (const auto& r : rows) {
        if (r[0] == "bytes" || r[0] == "byref") continue;
        EXPECT_EQ(runWriter(r, buf), r.back()) << "row: " << r[0] << " " << (r.size() > 1 ? r[1] : "")
                                               << " " << (r.size() > 3 ? r[2] : "");
        ++checked;
    }
    EXPECT_GT(checked, 400u);
}

TEST(DBListWrite, HeaderFormsAtTheBoundaries) {
    for (const auto& r : loadTable("writers.tsv")) {
        if (r[0] != "bytes") continue;
        const size_t n = std::stoul(r[1]);
        const bool uni = r[2] == "1", oref = r[3] == "1";
        const std::vector<byte> payload(n, 0xAB);
        std::vector<byte> buf(n + 16, 0);
        size_t off = 0;
        DBList::set(payload.data(), n, uni, buf.data(), off, oref);
        const size_t hdr = r[4].size() / 2;
        EXPECT_EQ(off, n + hdr) << n;
        EXPECT_EQ(hdr, DBList::headerSize(n));
        EXPECT_EQ(hex(buf.data(), hdr), r[4]) << n;
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buf.begin() + hdr));

        // The walker finds the same item again.
        ListItem it(buf.data(), off);
        EXPECT_EQ(DBList::getListElement(&it), static_cast<int>(off));
        EXPECT_EQ(it.m_dataOffset, static_cast<int>(hdr));
        EXPECT_EQ(it.m_dataLength, static_cast<int>(n));
        EXPECT_EQ(static_cast<int>(it.m_type), (uni ? 2 : 1) + (oref ? 24 : 0));
        EXPECT_EQ(DBList::next(buf.data(), 0), static_cast<int>(off));
        EXPECT_EQ(DBList::addListLengthAndType(buf.data(), 0, n, ListType::ITEM_BYTES),
                  static_cast<int>(hdr));
    }
}

TEST(DBListWrite, ByReferenceMarkEachHeaderForm) {
    for (const auto& r : loadTable("writers.tsv")) {
        if (r[0] != "byref") continue;
        std::vector<byte> item = unhex(r[2]);
        item.resize(std::stoul(r[1]), 0xAB);
        DBList::set_saved_offset_type_as_pass_by_reference(item.data(), 0);
        EXPECT_EQ(hex(item.data(), std::min<size_t>(item.size(), 8)), r[3]);
    }
}

TEST(DBListWrite, ItemsFollowEachOtherAndMarkTheSavedOffset) {
    byte buf[64] = {};
    size_t off = 0;
    DBList::set(int64_t{1}, buf, off);
    const size_t saved = off;
    DBList::set(int64_t{5}, buf, off);
    DBList::setUndefined(buf, off);
    DBList::set_saved_offset_type_as_pass_by_reference(buf, saved);
    DBList::set_saved_offset_type_as_pass_by_reference(buf, off - 1);  // undefined: unchanged
    EXPECT_EQ(hex(buf, off), "03040103240501");
}

TEST(DBListWrite, IntegerLengthRule) {
    const struct {
        int64_t v;
        size_t n;
    } cases[] = {{0, 0},   {1, 1},   {127, 1},  {128, 2},   {-1, 0},    {-2, 1},
                 {-256, 1}, {-257, 2}, {INT64_MAX, 8}, {INT64_MIN, 8}, {1ll << 55, 8}, {-(1ll << 56), 7}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.v >= 0 ? DBList::getPosIntLength(c.v) : DBList::getNegIntLength(c.v), c.n) << c.v;
    }
    byte buf[16];
    size_t off = 0;
    DBList::stuffRawInt(int64_t{-2}, 3, buf, off);
    EXPECT_EQ(hex(buf, off), "FEFFFF");
}
