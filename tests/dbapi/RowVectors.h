// The known-answer row blocks of tests/data/rows (made by make_vectors.py
// there): loading them, the columns they describe, and the cell text that a
// row value is compared by.
#pragma once

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "dbapi/Column.h"
#include "zorvocore/Variable.h"

namespace zorvo_test {

// Reads tab-separated test lines into RowBlock records that pair raw bytes with the cell texts
// expected from them. loadRowBlocks takes each line apart with splitText and numbers, and rowBlock
// then finds one record by its name. From a record, columns() builds a new set of Column objects
// on each call, and cell() writes a Variable in the tagged text form used to compare it with rows.
// The kind decides which fields are filled: "block" lines set itemEnds and state, and any other
// kind sets slots and slotsPerRow.
struct RowBlock {
    std::string kind;  // "block" or "fast"
    std::string name;
    std::vector<int64_t> types;
    std::vector<int> itemEnds;                    // block: the end of every item
    std::vector<int64_t> slots;                   // fast: slot of each column
    int64_t slotsPerRow = 0;                      // fast
    std::vector<std::vector<std::string>> rows;   // expected cells
    std::string state;                            // block: end, partial or !1002
    std::vector<unsigned char> bytes;

    // Columns c0, c1, ... of the block's types (and slots).
    std::vector<std::unique_ptr<zorvo::Column>> columns() const {
        std::vector<std::unique_ptr<zorvo::Column>> out;
        for (size_t i = 0; i < types.size(); ++i) {
            auto c = std::make_unique<zorvo::Column>(types[i]);
            c->name = L"c" + std::to_wstring(i);
            // slots is empty for a "block" record, so its columns keep the slotPosition that
            // Column gave them.
            if (i < slots.size()) c->slotPosition = slots[i];
            out.push_back(std::move(c));
        }
        return out;
    }
};

inline std::vector<std::string> splitText(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(part);
    // getline reports no empty part after a trailing separator, so "a|" would lose its second
    // cell; this adds it and gives "a" and "". An empty text still gives no parts.
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

template <typename T>
std::vector<T> numbers(const std::string& s) {
    std::vector<T> out;
    // stoll throws on a part that is no number, an empty one included, so "1,,2" fails while ""
    // gives an empty list.
    for (const std::string& part : splitText(s, ',')) out.push_back(static_cast<T>(std::stoll(part)));
    return out;
}

inline std::vector<RowBlock> loadRowBlocks(const std::string& file) {
    // A file that cannot be opened gives an empty list, which shows up later as the exception of
    // rowBlock.
    std::ifstream in(std::string(ZORVO_TEST_DATA_DIR) + "/rows/" + file);
    std::vector<RowBlock> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        // The fields are read with at(), so a line with too few of them throws instead of reading
        // past the end.
        const std::vector<std::string> f = splitText(line, '\t');
        RowBlock b;
        b.kind = f.at(0);
        b.name = f.at(1);
        b.types = numbers<int64_t>(f.at(2));
        std::string rows;
        if (b.kind == "block") {
            b.itemEnds = numbers<int>(f.at(3));
            rows = f.at(4);
            b.state = f.at(5);
        } else {
            b.slots = numbers<int64_t>(f.at(3));
            b.slotsPerRow = std::stoll(f.at(4));
            rows = f.at(5);
        }
        // An empty row keeps its place as a row without cells: "a|b;;c" gives rows of 2, 0 and 1
        // cells.
        for (const std::string& row : splitText(rows, ';'))
            b.rows.push_back(row.empty() ? std::vector<std::string>{} : splitText(row, '|'));
        // Both layouts end with the hex bytes, so the last field serves either kind.
        b.bytes = fromHex(f.back());
        out.push_back(std::move(b));
    }
    return out;
}

// The result refers into blocks, so the list must outlive it and stay unchanged. With equal names
// the first one wins.
inline const RowBlock& rowBlock(const std::vector<RowBlock>& blocks, const std::string& name) {
    for (const RowBlock& b : blocks)
        if (b.name == name) return b;
    throw std::runtime_error("no row block " + name);
}

// A value as the vectors write it (text kinds are ASCII there).
inline std::string cell(const zorvo::Variable* v) {
    using zorvo::Variable;
    if (v == nullptr) return "<null>";
    auto narrow = [](const auto* p, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(p[i]));
        return s;
    };
    switch (v->get_type()) {
    case Variable::NONE:
        return "n:";
    case Variable::INT64:
        return "i:" + std::to_string(v->get_int64());
    case Variable::DOUBLE: {
        char buf[64];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double. It adds no terminating null, so r.ptr marks the end.
        const auto r = std::to_chars(buf, buf + sizeof buf, v->get_double());
        return "f:" + std::string(buf, r.ptr);
    }
    case Variable::DECIMAL:
        // The stored integer and scale are shown as they are, so 150 with scale 2 ("x:150e2")
        // differs from 15 with scale 1 ("x:15e1").
        return "x:" + std::to_string(v->get_int64()) + "e" + std::to_string(v->get_scale());
    case Variable::BYTES:
        return "b:" + toHex(v->get_bytes(), v->get_length());
    case Variable::CCHARS:
        // The three text kinds share the "s:" tag, so a comparison does not depend on the
        // character width.
        return "s:" + v->get_string();
    case Variable::WCHARS:
        return "s:" + narrow(v->get_wchar_buffer(), v->get_length());
    case Variable::UCHARS:
        return "s:" + narrow(v->get_char16_buffer(), v->get_length());
    case Variable::DATE:
        return "D:" + v->get_string();
    case Variable::TIME:
        return "T:" + v->get_string();
    case Variable::DATETIME:
        return "S:" + v->get_string();
    default:
        return "?" + std::to_string(v->get_type());
    }
}

}  // namespace zorvo_test
