// ResultSetRow: indexes the rows of a row block (and the items of an
// output-parameter list) by walking item headers, without decoding; its
// DataRow is one row handed to the host, decoded column by column on
// access. Created and fed by the cursor; the parameter collection indexes
// output parameters with it; the reply stream reads partialIndex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ListItem.h"
#include "ListReader.h"
#include "dbapi/Column.h"
#include "dbapi/RowCursor.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/Variable.h"

namespace zorvo {

// Lifetimes: the indexer borrows the block buffers, list items, columns and
// cursor it is given; they must outlive it (the cursor keeps its blocks
// until it releases the indexer). Offsets are checked against the block's
// length in 64-bit arithmetic; a walk that passes the end is 1002
// "ResultSetRow::indexRow offset out of range.".
class ResultSetRow : public CoreObject {
public:
    class DataRow;

    // Output parameters: indexes `count` items of `outParamList` from its
    // current item on (one row). The reader must outlive the indexer.
    ResultSetRow(int count, ListReader* outParamList, RowCursor* cursor);
    // The same over `inBufferLen` bytes from offset 0, with no list item.
    ResultSetRow(int count, const byte* inBuffer, size_t inBufferLen, RowCursor* cursor);
    // Result rows of `count` columns; the first row of a block starts at
    // `offset`. Nothing is indexed yet.
    ResultSetRow(size_t count, int offset, const std::vector<Column*>& columns, RowCursor* cursor);
    // Fast-select rows of `rowcount` slots each; column i reads slot
    // slotPosition - 1. A slot position below 1 or above `rowcount` is 1039.
    ResultSetRow(const std::vector<Column*>& cols, int64_t rowcount, int offset, RowCursor* cursor);
    ~ResultSetRow() override;

    // Indexes the next row of a block that starts at `offset`.
    virtual bool indexRow(const byte* buffer, size_t Length, int offset);
    // Indexes the next row of the `Length`-byte block: true when a whole row
    // was found and installed. False when the block holds no further row,
    // or when it ends inside the row (then partialIndex is set).
    virtual bool indexRow(const byte* buffer, size_t Length, ListItem* listItem);
    // Indexes the slots of one fast-select row payload [dataOffset,
    // nextOffset) of `buffer`; slots past the payload's end get -1. False
    // for an empty payload.
    virtual bool indexRowFastSelect(const byte* buffer, int dataOffset, int nextOffset);
    // Element `Index` of rowIndex (1002 outside it).
    virtual int getOffset(int Index);
    // The last element of rowIndex (1002 when it is empty).
    virtual int getLastOffset();

    // Installs a newly indexed row. For ordinary rows `index` becomes
    // rowIndex by a swap (it is left holding the previous row's offsets, as
    // scratch), and with rowObjects on a new DataRow becomes the current row
    // object `offsets`; the indexer never releases it (its taker hands it
    // on). Fast-select slots are copied in column order.
    void Update(std::vector<int>& index, int nextOffset);

    // A new row object (one reference, the caller's) for the current
    // ordinary row: what Update makes with rowObjects on.
    DataRow* newCurrentRow();
    // A new row object for the whole ordinary row that starts at `start` of
    // the `length`-byte block `buffer` read through `item`, as indexRow
    // made it when it indexed that row; the indexer's state is not touched.
    // 1002 when no whole row starts there.
    DataRow* rowAt(const byte* buffer, size_t length, ListItem* item, int start);
    // An ARRAY of the current ordinary row's values, as the row object's
    // getValues gives them, made without a row object. New, the caller's.
    Variable* currentValues();
    // The next ordinary row of the `length`-byte block `buffer`, read
    // through its list item `item`, indexed and decoded in one walk over its
    // items: an ARRAY of its values (new, the caller's), with the indexer
    // and `item` left as indexRow and currentValues leave them. Null, with
    // nothing changed, whenever the general path is needed: no whole row in
    // the block (none left, or cut by its end), an item that does not walk
    // or decode (the general path raises its error), a column read as a
    // stream, row objects on, fast-select rows.
    Variable* decodeNextRow(const byte* buffer, size_t length, ListItem* item);

    // Items of the current row (rowIndex less its end offset), 0 when none.
    size_t itemCount() const { return rowIndex.empty() ? 0 : rowIndex.size() - 1; }

    std::vector<int> rowIndex;          // current row's item offsets, then its end
    std::vector<int64_t> colIndex;      // fast select: slot of each column
    std::vector<int> colIndexOffsets;   // fast select: scratch
    DataRow* offsets = nullptr;         // current row object; not owned
    ListItem* lastListItem = nullptr;   // borrowed
    std::vector<Column*> m_columns;     // borrowed from the cursor
    int m_firstOffset = 0;
    bool m_fastSelect = false;
    bool newBuffer = false;
    bool partialIndex = false;
    // Whether Update makes a row object for every ordinary row. The cursor
    // turns it off: it makes them (newCurrentRow) only for the rows it hands
    // out, and reads fetchall's values straight off the index.
    bool rowObjects = true;
    size_t m_colCount = 0;
    std::map<std::wstring, int> m_rsNameDict;  // lower-cased column name -> index
    std::mutex lock_object;                    // guards Update
    RowCursor* m_cursor = nullptr;             // not counted

private:
    // Shared with every DataRow of this indexer; cleared when the indexer
    // is destroyed, so rows that outlive it see that it is gone.
    struct Anchor {
        ResultSetRow* rsRow;
    };

    void buildNameDictionary();
    // Whether a column is read as a stream (a server exchange), which the
    // one-walk decoding must not start for a row it may give up on.
    bool hasStreamColumn() const;
    // Whether column `column`'s conversion leaves an INT64 as it is.
    bool keepsIntegers(size_t column) const;
    // Where the next row starts: the block's first offset after a switch,
    // else the end of the current row.
    int64_t nextRowStart() const;
    // Column index of `name` (compared lower-cased), or -1.
    int columnOf(const std::wstring& name) const;
    // Walks the items of one ordinary row from `start` (inside [0, end])
    // into m_found: its item offsets, then its end. False when the block
    // ends first (m_found then holds what was found). 1002 for an item that
    // passes `end`.
    bool walkRow(const byte* buffer, int64_t start, int64_t end);

    std::shared_ptr<Anchor> m_anchor;
    std::vector<int> m_found;  // walkRow's result, reused from row to row
    bool m_streamColumns = false;  // hasStreamColumn() of m_columns as made
    std::vector<uint8_t> m_keepsIntegers;  // keepsIntegers() of each column, as made
};

// A row's values are decoded from the block it was indexed in, at the time
// of access, through its list item. Reading moves that list item (for an
// ordinary row, the result-set reader's). Every returned Variable is new
// and owned by the caller; with the buffer-borrowing option on, text and
// bytes may point into the block, valid only while the cursor keeps it.
// Once its indexer is gone, every read is 1013 "DataRow is inaccessible
// and/or Cursor is closed". Not for use from two threads at once, nor while
// the cursor fetches.
class ResultSetRow::DataRow : public CoreObject {
public:
    // An ordinary row takes the indexer's current offsets and list item; a
    // fast-select one only refers to the indexer until it is given its item
    // and payload range.
    DataRow(ResultSetRow* rsRow, bool isFastSelect);
    // An ordinary row of `rsRow` whose items start at `index` less its last
    // entry (the row's end), read through `item`.
    DataRow(ResultSetRow* rsRow, ListItem* item, const std::vector<int>& index);
    // Same offsets, indexer and item; a count of its own.
    explicit DataRow(const DataRow* datarow);
    ~DataRow() override;

    // The fast-select row's own copy of the item of its row.
    void setListItemFS(const ListItem& item);
    void setOffsetsFS(int dataOffset, int nextOffset);
    ResultSetRow* getRsRow() const;
    // Null detaches the row.
    void setRsRow(ResultSetRow* rsRow);
    ListItem* getListItem() const { return m_listItem; }
    // Borrowed: must outlive the row.
    void setListItem(ListItem* item) { m_listItem = item; }

    // Column `index` (negative counts from the end), converted by the
    // column's SQL type; 1014 "Column index N is out of range".
    Variable* operator[](int64_t index);
    // The column named `name`, compared lower-cased (single-byte lower-case
    // mapping of the character-classification locale; characters above 255
    // exactly); 1014 "Column does not exist".
    Variable* operator[](const std::wstring& name);
    // An ARRAY of `count` values: columns start, start + step, ... before
    // stop; 1014 for an invalid slice or one with fewer than `count` values.
    Variable* getSlice(int64_t start, int64_t stop, int64_t step, size_t count);
    // An ARRAY of every column's value.
    Variable* getValues();
    // INT64: the number of columns.
    Variable* getDataRowLength();

    std::vector<int> offsets;   // start of each column's item; -1: absent slot
    int m_dataOffset = 0;       // fast select: payload of the row item
    int m_nextOffset = 0;
    ListItem* m_listItem = nullptr;

private:
    friend class ResultSetRow;  // detaches its current row when it goes

    // The indexer, or 1013 when the row is detached.
    ResultSetRow* liveIndexer() const;
    // Indexes a fast-select row's slots on first use.
    void complete(ResultSetRow* rsRow);
    Variable* column(ResultSetRow* rsRow, int64_t index);

    std::shared_ptr<Anchor> m_anchor;
    bool m_fastSelect = false;
    bool m_completed = false;
    std::unique_ptr<ListItem> m_ownItem;  // fast select: the row's item
};

}  // namespace zorvo
