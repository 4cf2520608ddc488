// Fuzz entry point of the result rows: arbitrary bytes are taken as a row
// block and indexed under several column layouts (ordinary rows, rows cut
// and carried into a next block, fast-select rows, an output-parameter
// index), and every row is read by index, name, slice and as a whole.
// Errors are expected; crashes, overreads, leaks, hangs and broken
// invariants are not.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CoreException.h"
#include "DBList.h"
#include "ListReader.h"
#include "dbapi/ResultSetRow.h"
#include "FuzzCheck.h"

using namespace zorvo;
using DataRow = ResultSetRow::DataRow;

namespace {

// Every SQL type the rows convert by, and some they do not.
constexpr int64_t kTypes[] = {4, 12, 8, -3, -2, 1091, 1092, 1093, 11, -5, 5, -6, 1, -4, -1, 2};
constexpr size_t kTypeCount = sizeof kTypes / sizeof kTypes[0];

struct Unref {
    void operator()(CoreObject* o) const {
        if (o) o->decrement_reference_count();
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// Streams answer with an empty value, as a cursor whose stream is gone.
struct NoStreams : RowCursor {
    Variable* getStream(const std::unique_ptr<Variable>&, bool) override { return Variable::new_none(); }
};

struct Layout {
    std::vector<std::unique_ptr<Column>> store;
    std::vector<Column*> columns;
};

Layout layout(size_t count, size_t first, int64_t slots) {
    Layout l;
    for (size_t i = 0; i < count; ++i) {
        auto c = std::make_unique<Column>(kTypes[(first + 3 * i) % kTypeCount]);
        c->name = L"C" + std::to_wstring(i % 3);  // repeated names too
        c->slotPosition = slots > 0 ? static_cast<int64_t>((first + i) % static_cast<size_t>(slots)) + 1 : 0;
        l.columns.push_back(c.get());
        l.store.push_back(std::move(c));
    }
    return l;
}

void drop(Variable* v) { delete v; }

template <typename F>
void expectOnlyCoreErrors(F&& call) {
    try {
        call();
    } catch (const CoreException&) {
    }
}

// Every read of a row; each may fail with a CoreException, none may do more.
void readAll(DataRow& row, uint8_t seed) {
    int64_t n = -1;
    expectOnlyCoreErrors([&] {
        std::unique_ptr<Variable> length(row.getDataRowLength());
        n = length->get_int64();
    });
    for (int64_t i = -n - 1; i <= n; ++i) expectOnlyCoreErrors([&] { drop(row[i]); });
    for (const wchar_t* name : {L"c0", L"C1", L"c2", L"none"}) expectOnlyCoreErrors([&] { drop(row[name]); });
    expectOnlyCoreErrors([&] {
        std::unique_ptr<Variable> values(row.getValues());
        check(values->get_type() == Variable::ARRAY && static_cast<int64_t>(values->get_length()) == n);
    });
    const int64_t start = seed % 5 - 1, stop = seed / 5 % 6 - 1, step = seed / 30 % 5 - 2;
    expectOnlyCoreErrors([&] { drop(row.getSlice(start, stop, step, seed % 4)); });
}

// Ordinary rows of `count` columns; when a row is cut off, the rest of the
// block from the cut row on becomes the next block, as the reply stream
// carries it over.
void indexRows(const std::vector<byte>& block, size_t count, size_t first, uint8_t seed) {
    Layout l = layout(count, first, 0);
    NoStreams cursor;
    Ref<ResultSetRow> rs(new ResultSetRow(l.columns.size(), 0, l.columns, &cursor));
    ListReader reader(const_cast<byte*>(block.data()), block.size(), Unicode);
    std::vector<Ref<DataRow>> rows;
    try {
        while (rs->indexRow(block.data(), block.size(), reader.getListItem())) {
            check(!rs->partialIndex && rs->rowIndex.size() == count + 1);
            for (size_t i = 1; i < rs->rowIndex.size(); ++i)
                check(rs->rowIndex[i] > rs->rowIndex[i - 1] && static_cast<size_t>(rs->rowIndex[i]) <= block.size());
            rows.emplace_back(rs->offsets);
            // Every read on the first rows; one column of the others keeps
            // long blocks fast to run.
            if (rows.size() <= 4)
                readAll(*rows.back(), static_cast<uint8_t>(seed + rows.size()));
            else
                expectOnlyCoreErrors([&] { drop((*rows.back())[static_cast<int64_t>(rows.size() % count)]); });
        }
    } catch (const CoreException&) {
    }
    if (rs->partialIndex && !rs->rowIndex.empty() && rs->rowIndex.back() > 0) {
        const std::vector<byte> next(block.begin() + rs->rowIndex.back(), block.end());
        ListReader nextReader(const_cast<byte*>(next.data()), next.size(), Unicode);
        expectOnlyCoreErrors([&] {
            if (rs->indexRow(next.data(), next.size(), 0)) {
                rows.emplace_back(rs->offsets);
                readAll(*rows.back(), seed);
            }
        });
    }
    // Rows outlive their indexer as detached rows.
    rs.reset();
    for (auto& row : rows) check(row->getRsRow() == nullptr);
    if (!rows.empty()) readAll(*rows.front(), seed);
}

// Fast-select rows: each top-level item is one row whose payload holds the
// slots.
void indexFastRows(const std::vector<byte>& block, size_t count, size_t first, int64_t slots, uint8_t seed) {
    Layout l = layout(count, first, slots);
    NoStreams cursor;
    Ref<ResultSetRow> rs(new ResultSetRow(l.columns, slots, 0, &cursor));
    ListItem item(block.data(), block.size());
    try {
        for (size_t n = 0; item.hasNext() && n < 8; ++n) {
            DBList::getListElement(&item);
            Ref<DataRow> row(new DataRow(rs.get(), true));
            row->setListItemFS(item);
            row->setOffsetsFS(item.m_dataOffset, item.m_dataOffset + item.m_dataLength);
            readAll(*row, seed);
            Ref<DataRow> copy(new DataRow(row.get()));
            readAll(*copy, static_cast<uint8_t>(seed + 1));
        }
    } catch (const CoreException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so any overread is reported.
    const std::vector<byte> block(data, data + size);
    const uint8_t seed = size ? data[0] : 0;
    for (size_t count = 1; count <= 4; ++count) indexRows(block, count, seed + count, seed);
    indexRows(block, 1 + seed % 16, seed, seed);
    indexFastRows(block, 2, seed, 3, seed);
    indexFastRows(block, 1 + seed % 4, seed + 1, 1 + seed % 7, seed);
    // An output-parameter index over the whole block.
    expectOnlyCoreErrors([&] {
        ListReader reader(const_cast<byte*>(block.data()), block.size(), Unicode);
        Ref<ResultSetRow> params(new ResultSetRow(1 + seed % 6, &reader, nullptr));
        Ref<DataRow> row(params->offsets);
        for (size_t i = 0; i < params->itemCount(); ++i) check(params->getOffset(static_cast<int>(i)) <= static_cast<int>(size));
    });
    return 0;
}
