// Result rows over known-answer row blocks: indexing rows (whole, cut at
// every offset, running past the end), reading values by index, name and
// slice with the conversions by SQL type, fast-select rows, stream columns,
// and rows that outlive their indexer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBList.h"
#include "ErrorOf.h"
#include "ListReader.h"
#include "RowVectors.h"
#include "dbapi/ResultSetRow.h"

using namespace zorvo;
using zorvo_test::cell;
using zorvo_test::errorOf;
using zorvo_test::messageOf;
using zorvo_test::RowBlock;
using DataRow = ResultSetRow::DataRow;

namespace {

const std::vector<RowBlock>& blocks() {
    static const std::vector<RowBlock> all = [] {
        auto v = zorvo_test::loadRowBlocks("blocks.tsv");
        for (auto& b : zorvo_test::loadRowBlocks("long_blocks.tsv")) v.push_back(std::move(b));
        return v;
    }();
    return all;
}

const RowBlock& block(const std::string& name) { return zorvo_test::rowBlock(blocks(), name); }

struct Unref {
    void operator()(CoreObject* o) const {
        if (o) o->decrement_reference_count();
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;
using Value = std::unique_ptr<Variable>;

// Reads for their errors only.
void drop(Variable* v) { delete v; }

// An indexer over one block as the cursor drives it: columns, a reader over
// an exact-size copy of the block (so ASan sees any overread), and the rows
// handed out so far (owned here).
struct Fixture {
    // The block's first `cut` bytes; `names` replace the columns' names c0, c1, ...
    explicit Fixture(const RowBlock& b, size_t cut = SIZE_MAX, const std::vector<std::wstring>& names = {})
        : columnStore(b.columns()),
          bytes(b.bytes.begin(), b.bytes.begin() + static_cast<long>(std::min(cut, b.bytes.size()))),
          reader(bytes.data(), bytes.size(), Unicode) {
        for (size_t i = 0; i < names.size() && i < columnStore.size(); ++i) columnStore[i]->name = names[i];
        for (auto& c : columnStore) columns.push_back(c.get());
        rs.reset(new ResultSetRow(columns.size(), 0, columns, nullptr));
    }

    // Indexes the next row; the row object it makes is kept in `rows`.
    bool next() {
        if (!rs->indexRow(bytes.data(), bytes.size(), reader.getListItem())) return false;
        rows.emplace_back(rs->offsets);
        return true;
    }

    std::vector<std::string> cells(DataRow& row) {
        std::vector<std::string> out;
        const int64_t n = Value(row.getDataRowLength())->get_int64();
        for (int64_t i = 0; i < n; ++i) out.push_back(cell(Value(row[i]).get()));
        return out;
    }

    std::vector<std::unique_ptr<Column>> columnStore;
    std::vector<Column*> columns;
    std::vector<byte> bytes;
    ListReader reader;
    Ref<ResultSetRow> rs;
    std::vector<Ref<DataRow>> rows;
};

// Row k of a block starts where its first item starts.
std::vector<int> rowStarts(const RowBlock& b) {
    std::vector<int> starts;
    const size_t width = b.types.size();
    for (size_t i = 0; i * width < b.itemEnds.size(); ++i) starts.push_back(i == 0 ? 0 : b.itemEnds[i * width - 1]);
    return starts;
}

}  // namespace

TEST(ResultSetRow, KnownAnswerBlocks) {
    ASSERT_EQ(blocks().size(), 8u);
    for (const RowBlock& b : blocks()) {
        if (b.kind != "block") continue;
        SCOPED_TRACE(b.name);
        Fixture f(b);
        const size_t width = b.types.size();
        for (size_t r = 0; r < b.rows.size(); ++r) {
            SCOPED_TRACE(r);
            ASSERT_TRUE(f.next());
            // The indexer records each item's start and the row's end.
            std::vector<int> expected{r == 0 ? 0 : b.itemEnds[r * width - 1]};
            for (size_t i = 0; i < width; ++i) expected.push_back(b.itemEnds[r * width + i]);
            EXPECT_EQ(f.rs->rowIndex, expected);
            EXPECT_EQ(f.cells(*f.rows.back()), b.rows[r]);
        }
        if (b.state == "!1002") {
            EXPECT_EQ(messageOf([&] { f.next(); }),
                      L"<INTERNAL ERROR> Internal error; Details: ResultSetRow::indexRow offset out of range.");
        } else {
            EXPECT_FALSE(f.next());
            EXPECT_EQ(f.rs->partialIndex, b.state == "partial");
        }
        // Rows stay readable after later rows were indexed, in any order.
        for (size_t r = f.rows.size(); r-- > 0;) EXPECT_EQ(f.cells(*f.rows[r]), b.rows[r]);
    }
}

TEST(ResultSetRow, BlockCutAtEveryOffset) {
    const RowBlock& b = block("two_rows");
    const std::vector<int> starts = rowStarts(b);
    for (size_t cut = 0; cut <= b.bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        Fixture f(b, cut);
        size_t whole = 0;
        while (whole < starts.size() && (whole + 1 < starts.size() ? starts[whole + 1] : int(b.bytes.size())) <= int(cut))
            ++whole;
        for (size_t r = 0; r < whole; ++r) ASSERT_TRUE(f.next());
        const bool atRow = std::find(starts.begin(), starts.end(), int(cut)) != starts.end() || cut == b.bytes.size();
        const bool atItem = std::find(b.itemEnds.begin(), b.itemEnds.end(), int(cut)) != b.itemEnds.end();
        if (atRow || atItem) {
            EXPECT_FALSE(f.next());
            EXPECT_EQ(f.rs->partialIndex, !atRow);
        } else {
            EXPECT_EQ(errorOf([&] { f.next(); }), ERROR_INTERNAL);
            continue;
        }
        if (!f.rs->partialIndex) continue;
        // The cut row's start is kept for the stream when it did not start
        // the block.
        const int cutRow = whole == 0 ? 0 : starts[whole];
        if (whole > 0) {
            EXPECT_EQ(f.rs->getLastOffset(), cutRow);
        }

        // The next block begins with the cut row's bytes and completes it.
        RowBlock rest = b;
        rest.bytes.assign(b.bytes.begin() + cutRow, b.bytes.end());
        Fixture g(rest);
        g.rs.swap(f.rs);
        g.rs->m_firstOffset = 0;
        g.rs->newBuffer = true;
        for (size_t r = whole; r < b.rows.size(); ++r) {
            ASSERT_TRUE(g.next());
            EXPECT_EQ(g.cells(*g.rows.back()), b.rows[r]);
        }
        EXPECT_FALSE(g.next());
        EXPECT_FALSE(g.rs->partialIndex);
    }
}

TEST(ResultSetRow, StartOutsideTheBlockIsAnError) {
    const RowBlock& b = block("two_rows");
    for (int start : {27, -1, INT32_MIN}) {
        SCOPED_TRACE(start);
        Fixture f(b);
        EXPECT_EQ(errorOf([&] { f.rs->indexRow(f.bytes.data(), f.bytes.size(), start); }), ERROR_INTERNAL);
    }
    Fixture f(b);
    EXPECT_FALSE(f.rs->indexRow(f.bytes.data(), f.bytes.size(), 26));
    EXPECT_FALSE(f.rs->partialIndex);
    EXPECT_EQ(errorOf([&] { f.rs->getLastOffset(); }), ERROR_INTERNAL);
    EXPECT_EQ(errorOf([&] { f.rs->getOffset(0); }), ERROR_INTERNAL);
}

TEST(ResultSetRow, ColumnsByIndexAndName) {
    // A second name that lower-cases like the first: the first column wins.
    Fixture f(block("two_rows"), SIZE_MAX, {L"ID", L"Id", L"\u00c9t\u0394"});
    ASSERT_TRUE(f.next());
    DataRow& row = *f.rows.back();

    EXPECT_EQ(cell(Value(row[-1]).get()), "f:2.5");
    EXPECT_EQ(cell(Value(row[-3]).get()), "i:1234");
    for (int64_t bad : {int64_t{3}, int64_t{-4}, INT64_MAX, INT64_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(messageOf([&] { drop(row[bad]); }),
                  L"<ARGUMENT ERROR> Bad argument given; Details: Column index " + std::to_wstring(bad) +
                      L" is out of range");
    }
    EXPECT_EQ(cell(Value(row[L"id"]).get()), "i:1234");
    EXPECT_EQ(cell(Value(row[L"iD"]).get()), "i:1234");
    // Characters above 255 are never folded.
    EXPECT_EQ(cell(Value(row[L"\u00c9t\u0394"]).get()), "f:2.5");
    EXPECT_EQ(messageOf([&] { drop(row[L"\u00c9t\u03b4"]); }),
              L"<ARGUMENT ERROR> Bad argument given; Details: Column does not exist");
}

TEST(ResultSetRow, Slices) {
    Fixture f(block("two_rows"));
    ASSERT_TRUE(f.next());
    DataRow& row = *f.rows.back();
    struct Case {
        int64_t start, stop, step;
        size_t count;
        std::vector<std::string> cells;  // empty: the error below
        std::wstring error;
    };
    const std::wstring bad = L"<ARGUMENT ERROR> Bad argument given; Details: ";
    const Case cases[] = {
        {0, 3, 2, 2, {"i:1234", "f:2.5"}, L""},
        {2, -1, -1, 3, {"f:2.5", "s:ab", "i:1234"}, L""},
        {0, 3, 1, 2, {"i:1234", "s:ab"}, L""},
        {-1, 0, 1, 1, {"f:2.5"}, L""},
        {0, 3, 1, 0, {}, L""},
        {1, 3, INT64_MAX, 1, {"s:ab"}, L""},
        {0, 3, 1, 4, {}, bad + L"count=4 does not match slice [0:3:1] given row length 3"},
        {0, 3, INT64_MAX, 2, {}, bad + L"count=2 does not match slice [0:3:9223372036854775807] given row length 3"},
        {0, 4, 1, 4, {}, bad + L"Invalid slice [0:4:1]"},
        {0, 3, 0, 1, {}, bad + L"Invalid slice [0:3:0]"},
        {-2, 3, 1, 1, {}, bad + L"Invalid slice [-2:3:1]"},
        {0, -2, -1, 1, {}, bad + L"Invalid slice [0:-2:-1]"},
        {0, 3, 1, SIZE_MAX, {}, bad + L"count=18446744073709551615 does not match slice [0:3:1] given row length 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ":" << c.stop << ":" << c.step << " count " << c.count);
        if (!c.error.empty()) {
            EXPECT_EQ(messageOf([&] { drop(row.getSlice(c.start, c.stop, c.step, c.count)); }), c.error);
            continue;
        }
        Value slice(row.getSlice(c.start, c.stop, c.step, c.count));
        ASSERT_EQ(slice->get_type(), Variable::ARRAY);
        std::vector<std::string> got;
        for (size_t k = 0; k < slice->get_length(); ++k) got.push_back(cell(slice->get_array_item(k)));
        EXPECT_EQ(got, c.cells);
    }
    Value all(row.getValues());
    ASSERT_EQ(all->get_length(), 3u);
    EXPECT_EQ(cell(all->get_array_item(1)), "s:ab");
}

TEST(ResultSetRow, RowsOutlivingTheirIndexerAreDetached) {
    Fixture f(block("two_rows"));
    ASSERT_TRUE(f.next());
    Ref<DataRow> copy(new DataRow(f.rows.back().get()));
    ASSERT_TRUE(f.next());
    DataRow* current = f.rows.back().get();
    EXPECT_EQ(f.rs->offsets, current);
    EXPECT_EQ(cell(Value((*copy)[0]).get()), "i:1234");

    f.rs.reset();
    for (DataRow* row : {copy.get(), current}) {
        EXPECT_EQ(row->getRsRow(), nullptr);
        const std::wstring closed = L"<COMMUNICATION LINK ERROR> Cursor closed; Details: DataRow is inaccessible and/or Cursor is closed";
        EXPECT_EQ(messageOf([&] { drop((*row)[0]); }), closed);
        EXPECT_EQ(messageOf([&] { drop((*row)[L"c0"]); }), closed);
        EXPECT_EQ(messageOf([&] { drop(row->getSlice(0, 1, 1, 1)); }), closed);
        EXPECT_EQ(messageOf([&] { drop(row->getValues()); }), closed);
        EXPECT_EQ(messageOf([&] { drop(row->getDataRowLength()); }), closed);
    }
}

TEST(ResultSetRow, DestroyingTheCurrentRowClearsTheIndexersPointer) {
    Fixture f(block("two_rows"));
    ASSERT_TRUE(f.next());
    EXPECT_NE(f.rs->offsets, nullptr);
    f.rows.clear();
    EXPECT_EQ(f.rs->offsets, nullptr);
}

TEST(ResultSetRow, ColumnReadMovesTheReadersItem) {
    Fixture f(block("two_rows"));
    ASSERT_TRUE(f.next());
    drop((*f.rows.back())[1]);
    EXPECT_EQ(f.reader.getOffset(), block("two_rows").itemEnds[1]);
}

namespace {

// A cursor that answers stream reads with the reference's text and records them.
struct StreamCursor : RowCursor {
    Variable* getStream(const std::unique_ptr<Variable>& oref, bool binary) override {
        calls.push_back({oref->toString(), binary});
        const std::string text = "stream " + std::to_string(calls.size());
        return binary ? Variable::new_bytes_COPY(reinterpret_cast<const unsigned char*>(text.data()), text.size())
                      : Variable::new_string(text);
    }
    std::vector<std::pair<std::wstring, bool>> calls;
};

}  // namespace

TEST(ResultSetRow, StreamColumnsAreReadThroughTheCursor) {
    std::vector<byte> body(32);
    size_t off = 0;
    DBList::set(std::string("77@Stream"), body.data(), off, false, Unicode);
    DBList::set(std::string("78@Stream"), body.data(), off, false, Unicode);
    body.resize(off);
    Column binary(-4), character(-1);
    std::vector<Column*> cols{&binary, &character};
    ListReader reader(body.data(), body.size(), Unicode);
    StreamCursor cursor;
    Ref<ResultSetRow> rs(new ResultSetRow(cols.size(), 0, cols, &cursor));
    ASSERT_TRUE(rs->indexRow(body.data(), body.size(), reader.getListItem()));
    Ref<DataRow> row(rs->offsets);
    EXPECT_EQ(cell(Value((*row)[0]).get()), "b:" + zorvo_test::toHex(reinterpret_cast<const unsigned char*>("stream 1"), 8));
    EXPECT_EQ(cell(Value((*row)[1]).get()), "s:stream 2");
    EXPECT_EQ(cursor.calls, (std::vector<std::pair<std::wstring, bool>>{{L"77@Stream", true}, {L"78@Stream", false}}));

    // Without a cursor there is nothing to read the stream from.
    Ref<ResultSetRow> orphan(new ResultSetRow(cols.size(), 0, cols, nullptr));
    ListReader again(body.data(), body.size(), Unicode);
    ASSERT_TRUE(orphan->indexRow(body.data(), body.size(), again.getListItem()));
    Ref<DataRow> orphanRow(orphan->offsets);
    EXPECT_EQ(errorOf([&] { drop((*orphanRow)[0]); }), ERROR_CURSOR_CLOSED);
}

namespace {

// Fast-select rows as the cursor makes them: one DataRow per row item, with
// its own copy of the item and the payload range.
std::vector<Ref<DataRow>> fastRows(ResultSetRow& rs, const std::vector<byte>& bytes) {
    std::vector<Ref<DataRow>> rows;
    ListItem item(bytes.data(), bytes.size());
    while (item.hasNext()) {
        DBList::getListElement(&item);
        Ref<DataRow> row(new DataRow(&rs, true));
        row->setListItemFS(item);
        row->setOffsetsFS(item.m_dataOffset, item.m_dataOffset + item.m_dataLength);
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

TEST(ResultSetRow, FastSelectRows) {
    const RowBlock& b = block("fast_select");
    auto store = b.columns();
    std::vector<Column*> cols;
    for (auto& c : store) cols.push_back(c.get());
    const std::vector<byte> bytes(b.bytes.begin(), b.bytes.end());
    Ref<ResultSetRow> rs(new ResultSetRow(cols, b.slotsPerRow, 0, nullptr));

    // Read by index first, or by length first: the same values.
    std::vector<Ref<DataRow>> byIndex = fastRows(*rs, bytes);
    std::vector<Ref<DataRow>> byLength = fastRows(*rs, bytes);
    ASSERT_EQ(byIndex.size(), b.rows.size());
    for (size_t r = 0; r < b.rows.size(); ++r) {
        SCOPED_TRACE(r);
        std::vector<std::string> first;
        for (size_t i = 0; i < b.rows[r].size(); ++i) first.push_back(cell(Value((*byIndex[r])[int64_t(i)]).get()));
        if (b.rows[r].empty()) {
            EXPECT_EQ(errorOf([&] { drop((*byIndex[r])[0]); }), ERROR_BAD_ARG);
        }
        EXPECT_EQ(first, b.rows[r]);

        EXPECT_EQ(Value(byLength[r]->getDataRowLength())->get_int64(), int64_t(b.rows[r].size()));
        Value values(byLength[r]->getValues());
        std::vector<std::string> second;
        for (size_t k = 0; k < values->get_length(); ++k) second.push_back(cell(values->get_array_item(k)));
        EXPECT_EQ(second, b.rows[r]);
        // A copy reads the same, from its own copy of the row's item.
        Ref<DataRow> copy(new DataRow(byLength[r].get()));
        EXPECT_EQ(Value(copy->getDataRowLength())->get_int64(), int64_t(b.rows[r].size()));
    }
    EXPECT_EQ(cell(Value((*byIndex[0])[L"C1"]).get()), "i:10");
}

TEST(ResultSetRow, FastSelectSlotsAreChecked) {
    // Slot positions come from the server: each must name one of the row's slots.
    for (int64_t slot : {int64_t{0}, int64_t{-1}, int64_t{4}, INT64_MAX}) {
        SCOPED_TRACE(slot);
        Column c(12);
        c.slotPosition = slot;
        EXPECT_EQ(errorOf([&] { ResultSetRow(std::vector<Column*>{&c}, 3, 0, nullptr); }), ERROR_MESSAGE_INVALID);
    }
    Column c(12);
    c.slotPosition = 1;
    EXPECT_EQ(errorOf([&] { ResultSetRow(std::vector<Column*>{&c}, -1, 0, nullptr); }), ERROR_MESSAGE_INVALID);

    // A payload range outside the row's item, or reversed, is refused.
    Ref<ResultSetRow> rs(new ResultSetRow(std::vector<Column*>{&c}, 3, 0, nullptr));
    const std::vector<byte> bytes = zorvo_test::fromHex("0504030401");  // one row item: [int 1]
    for (auto [from, to] : {std::pair{2, 6}, std::pair{3, 2}, std::pair{-1, 5}}) {
        SCOPED_TRACE(testing::Message() << from << ".." << to);
        Ref<DataRow> row(new DataRow(rs.get(), true));
        ListItem item(bytes.data(), bytes.size());
        row->setListItemFS(item);
        row->setOffsetsFS(from, to);
        EXPECT_EQ(errorOf([&] { drop((*row)[0]); }), ERROR_INTERNAL);
    }
    EXPECT_EQ(errorOf([&] { rs->indexRowFastSelect(bytes.data(), 3, 2); }), ERROR_INTERNAL);
    // A slot item running past the payload.
    EXPECT_EQ(errorOf([&] { rs->indexRowFastSelect(bytes.data(), 2, 4); }), ERROR_INTERNAL);
}

TEST(ResultSetRow, ParameterIndexOverAPlainBuffer) {
    const RowBlock& b = block("two_rows");
    Ref<ResultSetRow> rs(new ResultSetRow(3, b.bytes.data(), b.bytes.size(), nullptr));
    EXPECT_EQ(rs->itemCount(), 3u);
    EXPECT_EQ(rs->getOffset(2), b.itemEnds[1]);
    EXPECT_EQ(rs->getLastOffset(), b.itemEnds[2]);
    Ref<DataRow> row(rs->offsets);
    // No list item to decode through: the row cannot be read.
    EXPECT_EQ(errorOf([&] { drop((*row)[0]); }), ERROR_CURSOR_CLOSED);
}
