// ResultSetRow: the row and slot walks over a block's item headers, the
// installing of rows and the name dictionary of the columns.

#include "dbapi/ResultSetRow.h"

#include <algorithm>
#include <cctype>
#include <climits>

#include "../ListItemHeader.h"
#include "CoreException.h"

namespace zorvo {

namespace {

[[noreturn]] void outOfRange() {
    throw CoreException(ERROR_INTERNAL, "ResultSetRow::indexRow offset out of range.");
}

// End of the item at `pos`, which must lie inside [0, end): 1002 when its
// header or payload does not.
int64_t itemEnd(const byte* buffer, int64_t pos, int64_t end) {
    ItemHeader h;
    if (!decodeItemHeader(buffer, pos, end, h)) outOfRange();
    return h.next;
}

// Column names are matched lower-cased with the single-byte lower-case
// mapping of the character-classification locale; wider characters match
// exactly.
std::wstring lowerColumnName(const std::wstring& name) {
    std::wstring lower(name);
    for (wchar_t& c : lower)
        if (c >= 0 && c <= 255) c = static_cast<wchar_t>(std::tolower(static_cast<int>(c)));
    return lower;
}

}  // namespace

// Indexes an output list at once, starting at the item's next offset. `newBuffer` has to be set
// before `indexRow`, or the start would be taken from `rowIndex` instead of `m_firstOffset`.
ResultSetRow::ResultSetRow(int count, ListReader* outParamList, RowCursor* cursor)
    : m_colCount(static_cast<size_t>(std::max(count, 0))), m_cursor(cursor), m_anchor(std::make_shared<Anchor>(Anchor{this})) {
    if (outParamList == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    ListItem* item = outParamList->getListItem();
    newBuffer = true;
    m_firstOffset = item->m_nextOffset;
    indexRow(item->m_buffer, item->m_listBufferEnd, item);
}

ResultSetRow::ResultSetRow(int count, const byte* inBuffer, size_t inBufferLen, RowCursor* cursor)
    : m_colCount(static_cast<size_t>(std::max(count, 0))), m_cursor(cursor), m_anchor(std::make_shared<Anchor>(Anchor{this})) {
    newBuffer = true;
    indexRow(inBuffer, inBufferLen, nullptr);
}

ResultSetRow::ResultSetRow(size_t count, int offset, const std::vector<Column*>& columns, RowCursor* cursor)
    : m_columns(columns), m_firstOffset(offset), newBuffer(true), m_colCount(count), m_cursor(cursor),
      m_anchor(std::make_shared<Anchor>(Anchor{this})) {
    buildNameDictionary();
    m_streamColumns = hasStreamColumn();
    // Noted once per column so that `decodeNextRow` need not look up types for each value; it
    // declines rows for which this list is not complete.
    for (size_t k = 0; k < m_colCount; ++k) m_keepsIntegers.push_back(keepsIntegers(k));
}

ResultSetRow::ResultSetRow(const std::vector<Column*>& cols, int64_t rowcount, int offset, RowCursor* cursor)
    : m_columns(cols), m_firstOffset(offset), m_fastSelect(true), newBuffer(true), m_cursor(cursor),
      m_anchor(std::make_shared<Anchor>(Anchor{this})) {
    if (rowcount < 0) throw CoreException(ERROR_MESSAGE_INVALID, L"Invalid row item count " + std::to_wstring(rowcount));
    // For fast select this counts the row's slots, not its columns; `colIndex` links the two.
    m_colCount = static_cast<size_t>(rowcount);
    colIndex.reserve(cols.size());
    for (const Column* c : cols) {
        const int64_t slot = c ? c->slotPosition : 0;
        // The slot comes from the server: it must name one of the row's slots.
        if (slot < 1 || slot > rowcount)
            throw CoreException(ERROR_MESSAGE_INVALID, L"Invalid column slot " + std::to_wstring(slot));
        // Slots count from 1 and `colIndex` from 0, so slot 3 is stored as 2.
        colIndex.push_back(slot - 1);
    }
    buildNameDictionary();
}

ResultSetRow::~ResultSetRow() {
    // Data rows can outlive this object and share the anchor. Clearing its pointer is how they
    // learn that the indexer is gone, and their next access throws instead of reading freed
    // memory.
    m_anchor->rsRow = nullptr;
    if (offsets != nullptr) {
        offsets->m_anchor.reset();
        offsets->m_listItem = nullptr;
        offsets = nullptr;
    }
    m_columns.clear();
    lastListItem = nullptr;
    m_cursor = nullptr;
    m_rsNameDict.clear();
}

// The first of several columns with the same lower-cased name wins: with "ID" at 0 and "id" at 2,
// either spelling gives column 0.
void ResultSetRow::buildNameDictionary() {
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i] != nullptr) m_rsNameDict.emplace(lowerColumnName(m_columns[i]->name), static_cast<int>(i));
}

int ResultSetRow::columnOf(const std::wstring& name) const {
    const auto it = m_rsNameDict.find(lowerColumnName(name));
    return it == m_rsNameDict.end() ? -1 : it->second;
}

bool ResultSetRow::indexRow(const byte* buffer, size_t Length, int offset) {
    m_firstOffset = offset;
    newBuffer = true;
    return indexRow(buffer, Length, static_cast<ListItem*>(nullptr));
}

// Finds the next row of a block. True means the whole row was found and installed. False means
// either that the block is used up or that the row is cut off at its end, and `partialIndex` tells
// the two apart.
bool ResultSetRow::indexRow(const byte* buffer, size_t Length, ListItem* listItem) {
    lastListItem = listItem;
    const bool fromFirst = newBuffer;
    const int64_t start = nextRowStart();
    // `nextRowStart` has already read the offset. It applies to one block only, so it is cleared
    // for the next.
    if (newBuffer) m_firstOffset = 0;
    partialIndex = false;

    // Offsets are ints: only the part of a block they can address is walked.
    const int64_t end = static_cast<int64_t>(std::min<size_t>(Length, INT_MAX));
    if (start < 0 || start > end) outOfRange();
    if (start == end || m_colCount == 0) {
        // The last entry is where the next row starts, so 0 sends the next call to the head of the
        // following block.
        if (!rowIndex.empty()) rowIndex.back() = 0;
        return false;
    }
    if (walkRow(buffer, start, end)) {
        // The 0 matters only to fast-select rows; otherwise the end of the row is already the last
        // entry of `m_found`.
        Update(m_found, 0);
        return true;
    }
    // The row goes on in the next block.
    partialIndex = true;
    // After a walk from `m_firstOffset` the old last entry says nothing about this block and is
    // reset. Otherwise it stays, as it still marks where the cut-off row begins.
    if (fromFirst && !rowIndex.empty()) rowIndex.back() = 0;
    return false;
}

int64_t ResultSetRow::nextRowStart() const {
    if (newBuffer) return m_firstOffset;
    return rowIndex.empty() ? 0 : rowIndex.back();
}

// Collects the start of each item plus the end of the last: three items at 0, 5 and 9 that end at
// 12 give {0, 5, 9, 12}.
bool ResultSetRow::walkRow(const byte* buffer, int64_t start, int64_t end) {
    m_found.clear();
    m_found.push_back(static_cast<int>(start));
    int64_t pos = start;
    while (m_found.size() < m_colCount + 1) {
        // A block that ends between two items is a row to be continued; one that ends inside an
        // item makes `itemEnd` throw.
        if (pos == end) return false;
        pos = itemEnd(buffer, pos, end);
        m_found.push_back(static_cast<int>(pos));
    }
    return true;
}

// Makes a row object for a given start without moving the indexer on: `rowIndex` is untouched and
// `m_found` is only scratch space. The row must lie whole in the buffer.
ResultSetRow::DataRow* ResultSetRow::rowAt(const byte* buffer, size_t length, ListItem* item, int start) {
    const int64_t end = static_cast<int64_t>(std::min<size_t>(length, INT_MAX));
    if (start < 0 || start >= end || m_colCount == 0 || !walkRow(buffer, start, end)) outOfRange();
    return new DataRow(this, item, m_found);
}

ResultSetRow::DataRow* ResultSetRow::newCurrentRow() { return new DataRow(this, lastListItem, rowIndex); }

bool ResultSetRow::indexRowFastSelect(const byte* buffer, int dataOffset, int nextOffset) {
    if (dataOffset < 0 || dataOffset > nextOffset) outOfRange();
    if (dataOffset == nextOffset) {
        if (!rowIndex.empty()) rowIndex.back() = 0;
        return false;
    }
    // Only the slots some column reads need an entry; the walk itself is
    // bounded by the payload, one byte an item at least.
    size_t needed = 0;
    for (int64_t slot : colIndex) needed = std::max(needed, static_cast<size_t>(slot) + 1);
    colIndexOffsets.clear();
    int64_t pos = dataOffset;
    while (colIndexOffsets.size() < m_colCount && pos < nextOffset) {
        colIndexOffsets.push_back(static_cast<int>(pos));
        pos = itemEnd(buffer, pos, nextOffset);
    }
    // A payload may hold fewer items than the columns ask for. With 4 slots needed and 2 present,
    // slots 2 and 3 get -1, which is read as a none value.
    if (colIndexOffsets.size() < needed) colIndexOffsets.resize(needed, -1);
    Update(colIndexOffsets, nextOffset);
    return true;
}

// The entry after the last column is allowed too; it is the end of the row.
int ResultSetRow::getOffset(int Index) {
    if (Index < 0 || static_cast<size_t>(Index) >= rowIndex.size()) outOfRange();
    return rowIndex[static_cast<size_t>(Index)];
}

int ResultSetRow::getLastOffset() {
    if (rowIndex.empty()) outOfRange();
    return rowIndex.back();
}

// Installs a finished index. For fast select it is reordered from slots to columns: slot offsets
// {0, 4, 9} with `colIndex` {2, 0} and a next offset of 15 become {9, 0, 15}.
void ResultSetRow::Update(std::vector<int>& index, int nextOffset) {
    if (m_fastSelect) {
        std::vector<int> byColumn;
        byColumn.reserve(colIndex.size() + 1);
        for (int64_t slot : colIndex)
            byColumn.push_back(static_cast<size_t>(slot) < index.size() ? index[static_cast<size_t>(slot)] : -1);
        byColumn.push_back(nextOffset);
        std::lock_guard<std::mutex> guard(lock_object);
        rowIndex.swap(byColumn);
        return;
    }
    // From now on the next row starts at the last entry of `rowIndex` rather than at
    // `m_firstOffset`.
    newBuffer = false;
    std::lock_guard<std::mutex> guard(lock_object);
    // The swap gives the old vector back to the caller, so `m_found` can reuse its memory for the
    // next row.
    rowIndex.swap(index);
    // This must follow the swap, because the new row object copies its offsets from `rowIndex`.
    if (rowObjects) offsets = newCurrentRow();
}

}  // namespace zorvo
