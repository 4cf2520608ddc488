// ResultSetRow::DataRow: one row's values, decoded on access from the block
// it was indexed in and converted by the column's SQL type.

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "../ListItemHeader.h"
#include "../ListItemReaders.h"
#include "../PowersOfTen.h"
#include "CoreException.h"
#include "DBList.h"
#include "TypeConversions.h"
#include "dbapi/ResultSetRow.h"

namespace zorvo {

namespace {

// SQL type codes the rows convert by.
constexpr int64_t SQL_LONGVARCHAR = -1;
constexpr int64_t SQL_BINARY = -2;
constexpr int64_t SQL_VARBINARY = -3;
constexpr int64_t SQL_LONGVARBINARY = -4;
constexpr int64_t SQL_BIGINT = -5;
constexpr int64_t SQL_TINYINT = -6;
constexpr int64_t SQL_INTEGER = 4;
constexpr int64_t SQL_SMALLINT = 5;
constexpr int64_t SQL_TIMESTAMP_TEXT = 11;
constexpr int64_t SQL_DATE_DAYS = 1091;
constexpr int64_t SQL_TIME_SECONDS = 1092;
constexpr int64_t SQL_TIMESTAMP_MICROS = 1093;

using Owned = std::unique_ptr<Variable>;

[[noreturn]] void badArgument(const std::wstring& detail) { throw CoreException(ERROR_BAD_ARG, detail); }

// `conversion` of `v` when the value has one; else `v` as it is.
template <typename Convert>
Owned convertedOr(Owned v, Convert conversion) {
    Owned converted((v.get()->*conversion)());
    return converted ? std::move(converted) : std::move(v);
}

// A time of day from a decimal number of seconds, mantissa * 10^scale.
// Fractions of any length are taken to microseconds (digits past the sixth
// are dropped); a negative time has no time-of-day form and stays a
// decimal (null).
Variable* timeFromDecimal(int64_t mantissa, int scale) {
    if (mantissa < 0) return nullptr;
    int64_t seconds = 0;
    int64_t micros = 0;
    if (scale >= 0) {
        if (scale > 18 || (mantissa != 0 && mantissa > INT64_MAX / kPowersOfTen[scale])) return nullptr;
        seconds = mantissa * kPowersOfTen[scale];
    } else {
        const int digits = -scale;
        if (digits <= 18) {
            seconds = mantissa / kPowersOfTen[digits];
            const int64_t fraction = mantissa % kPowersOfTen[digits];
            micros = digits <= 6 ? fraction * kPowersOfTen[6 - digits] : fraction / kPowersOfTen[digits - 6];
        } else if (digits - 6 <= 18) {
            // Every digit of a 64-bit mantissa lies after the point.
            micros = mantissa / kPowersOfTen[digits - 6];
        }
    }
    const char* text = nullptr;
    TypeConversions::toStringTimeFromHorolog(seconds, micros, &text);
    return Variable::new_time_TRANSFER(text);
}

// The decoded value of `column`, converted by the column's SQL type.
Variable* converted(ResultSetRow* rsRow, size_t column, Owned v) {
    const Column* description = column < rsRow->m_columns.size() ? rsRow->m_columns[column] : nullptr;
    if (description == nullptr) return v.release();
    const int64_t type = description->type;

    switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
        v = convertedOr(std::move(v), &Variable::convert_to_bytes_variable);
        break;
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
        // An integer item decodes as the integer it converts to.
        if (v->get_type() != Variable::INT64) v = convertedOr(std::move(v), &Variable::convert_to_integer_variable);
        break;
    case SQL_LONGVARBINARY:
    case SQL_LONGVARCHAR:
        if (rsRow->m_cursor == nullptr)
            throw CoreException(ERROR_CURSOR_CLOSED, "DataRow is inaccessible and/or Cursor is closed");
        return rsRow->m_cursor->getStream(v, type == SQL_LONGVARBINARY);
    default:
        break;
    }

    // A lone 0 byte is the server's empty string.
    const bool isBytes = v->get_type() == Variable::BYTES;
    if ((isBytes || v->get_type() == Variable::CCHARS) && v->get_length() == 1 && v->get_bytes()[0] == 0)
        return isBytes ? Variable::new_bytes_COPY(nullptr, 0) : Variable::new_string(L"");

    const char* text = nullptr;
    switch (type) {
    case SQL_DATE_DAYS:
        if (v->get_type() != Variable::INT64) break;
        TypeConversions::toStringDateFromHorolog(v->get_int64(), &text);
        return Variable::new_date_TRANSFER(text);
    case SQL_TIME_SECONDS:
        if (v->get_type() == Variable::INT64) {
            TypeConversions::toStringTimeFromHorolog(v->get_int64(), 0, &text);
            return Variable::new_time_TRANSFER(text);
        }
        if (v->get_type() == Variable::DECIMAL) {
            if (Variable* time = timeFromDecimal(v->get_int64(), v->get_scale())) return time;
        }
        break;
    case SQL_TIMESTAMP_MICROS:
        if (v->get_type() != Variable::INT64) break;
        TypeConversions::toStringTimestampFromHorolog(v->get_int64(), &text);
        return Variable::new_datetime_TRANSFER(text);
    case SQL_TIMESTAMP_TEXT:
        if (v->get_type() != Variable::CCHARS) break;
        return Variable::new_datetime_common(v->get_char_buffer(), v->get_length(), Variable::DATETIME, Variable::COPY_DATA);
    default:
        break;
    }
    return v.release();
}

// Whether converted() changes an INT64 value of a column of SQL type
// `type`: the one-walk decoding reads integers of the other columns as they
// are. Keep the two in step.
bool convertsIntegers(int64_t type) {
    switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
    case SQL_LONGVARCHAR:
    case SQL_DATE_DAYS:
    case SQL_TIME_SECONDS:
    case SQL_TIMESTAMP_MICROS:
        return true;
    default:
        return false;
    }
}

// Column `column` of a row, whose item starts at `offset` (-1: a fast-select
// slot the row's payload does not reach, which holds no item), read through
// the row's list item `item`.
Variable* columnValue(ResultSetRow* rsRow, ListItem* item, int offset, size_t column) {
    if (offset < 0) return Variable::new_none();
    if (item == nullptr) throw CoreException(ERROR_CURSOR_CLOSED, "DataRow is inaccessible and/or Cursor is closed");
    // Decoded on a copy, so a failed read leaves the item where it was.
    ListItem at = *item;
    at.m_nextOffset = offset;
    DBList::getListElement(&at);
    Owned decoded(DBList::get(&at, Unicode, false));
    *item = at;
    return converted(rsRow, column, std::move(decoded));
}

// An ARRAY of the `n` columns of a row whose items start at `offsets`.
Variable* rowValues(ResultSetRow* rsRow, ListItem* item, const int* offsets, size_t n) {
    Owned array(Variable::new_array(n));
    for (size_t k = 0; k < n; ++k) array->set_array_item(k, columnValue(rsRow, item, offsets[k], k));
    return array.release();
}

}  // namespace

ResultSetRow::DataRow::DataRow(ResultSetRow* rsRow, bool isFastSelect) : m_fastSelect(isFastSelect) {
    if (rsRow == nullptr) return;
    m_anchor = rsRow->m_anchor;
    if (isFastSelect) return;
    if (!rsRow->rowIndex.empty()) offsets.assign(rsRow->rowIndex.begin(), rsRow->rowIndex.end() - 1);
    m_listItem = rsRow->lastListItem;
}

ResultSetRow::DataRow::DataRow(ResultSetRow* rsRow, ListItem* item, const std::vector<int>& index)
    : m_listItem(item), m_anchor(rsRow->m_anchor) {
    if (!index.empty()) offsets.assign(index.begin(), index.end() - 1);
}

ResultSetRow::DataRow::DataRow(const DataRow* datarow) {
    if (datarow == nullptr) return;
    offsets = datarow->offsets;
    m_dataOffset = datarow->m_dataOffset;
    m_nextOffset = datarow->m_nextOffset;
    m_anchor = datarow->m_anchor;
    m_fastSelect = datarow->m_fastSelect;
    m_completed = datarow->m_completed;
    if (datarow->m_ownItem) {
        m_ownItem = std::make_unique<ListItem>(*datarow->m_ownItem);
        m_listItem = m_ownItem.get();
    } else {
        m_listItem = datarow->m_listItem;
    }
}

ResultSetRow::DataRow::~DataRow() {
    ResultSetRow* rsRow = getRsRow();
    if (rsRow != nullptr && rsRow->offsets == this) rsRow->offsets = nullptr;
}

void ResultSetRow::DataRow::setListItemFS(const ListItem& item) {
    m_ownItem = std::make_unique<ListItem>(item);
    m_listItem = m_ownItem.get();
}

void ResultSetRow::DataRow::setOffsetsFS(int dataOffset, int nextOffset) {
    m_dataOffset = dataOffset;
    m_nextOffset = nextOffset;
}

ResultSetRow* ResultSetRow::DataRow::getRsRow() const { return m_anchor ? m_anchor->rsRow : nullptr; }

void ResultSetRow::DataRow::setRsRow(ResultSetRow* rsRow) {
    m_anchor = rsRow ? rsRow->m_anchor : nullptr;
}

ResultSetRow* ResultSetRow::DataRow::liveIndexer() const {
    ResultSetRow* rsRow = getRsRow();
    if (rsRow == nullptr) throw CoreException(ERROR_CURSOR_CLOSED, "DataRow is inaccessible and/or Cursor is closed");
    return rsRow;
}

void ResultSetRow::DataRow::complete(ResultSetRow* rsRow) {
    if (!m_fastSelect || m_completed) return;
    if (m_listItem != nullptr) {
        // The payload range must lie inside the row's own buffer.
        if (m_dataOffset < 0 || static_cast<int64_t>(m_nextOffset) > static_cast<int64_t>(m_listItem->m_listBufferEnd))
            throw CoreException(ERROR_INTERNAL, "ResultSetRow::indexRow offset out of range.");
        if (rsRow->indexRowFastSelect(m_listItem->m_buffer, m_dataOffset, m_nextOffset)) {
            const size_t n = std::min(rsRow->m_columns.size(), rsRow->rowIndex.size());
            offsets.assign(rsRow->rowIndex.begin(), rsRow->rowIndex.begin() + static_cast<std::ptrdiff_t>(n));
        }
    }
    m_completed = true;
}

Variable* ResultSetRow::DataRow::column(ResultSetRow* rsRow, int64_t index) {
    const int64_t n = static_cast<int64_t>(offsets.size());
    if (index < -n || index >= n)
        badArgument(L"Column index " + std::to_wstring(index) + L" is out of range");
    const size_t col = static_cast<size_t>(index < 0 ? index + n : index);
    return columnValue(rsRow, m_listItem, offsets[col], col);
}

Variable* ResultSetRow::DataRow::operator[](int64_t index) {
    ResultSetRow* rsRow = liveIndexer();
    complete(rsRow);
    return column(rsRow, index);
}

Variable* ResultSetRow::DataRow::operator[](const std::wstring& name) {
    ResultSetRow* rsRow = liveIndexer();
    complete(rsRow);
    const int index = rsRow->columnOf(name);
    if (index < 0) badArgument(L"Column does not exist");
    return column(rsRow, index);
}

Variable* ResultSetRow::DataRow::getSlice(int64_t start, int64_t stop, int64_t step, size_t count) {
    ResultSetRow* rsRow = liveIndexer();
    complete(rsRow);
    const int64_t n = static_cast<int64_t>(offsets.size());
    // Only an error names the slice.
    const auto slice = [&] {
        return L"[" + std::to_wstring(start) + L":" + std::to_wstring(stop) + L":" + std::to_wstring(step) + L"]";
    };
    if (step == 0 || start < -1 || stop < -1 || std::max(start, stop) > n) badArgument(L"Invalid slice " + slice());

    // The columns are chosen first, so a slice that cannot give `count`
    // values fails before anything is decoded or allocated for it.
    std::vector<int64_t> columns;
    for (int64_t i = start; (step > 0 ? i < stop : i > stop) && columns.size() < count;) {
        columns.push_back(i);
        if (__builtin_add_overflow(i, step, &i)) break;
    }
    if (columns.size() < count)
        badArgument(L"count=" + std::to_wstring(count) + L" does not match slice " + slice() + L" given row length " +
                    std::to_wstring(n));

    Owned array(Variable::new_array(count));
    for (size_t k = 0; k < count; ++k) delete array->set_array_item(k, column(rsRow, columns[k]));
    return array.release();
}

Variable* ResultSetRow::DataRow::getValues() {
    ResultSetRow* rsRow = liveIndexer();
    complete(rsRow);
    return rowValues(rsRow, m_listItem, offsets.data(), offsets.size());
}

Variable* ResultSetRow::currentValues() {
    const size_t n = itemCount();
    return rowValues(this, lastListItem, rowIndex.data(), n);
}

Variable* ResultSetRow::decodeNextRow(const byte* buffer, size_t length, ListItem* item) {
    // Only result rows qualify (their constructor notes the columns), and
    // only a walk over the bytes the general path reads through the block's
    // own list item.
    if (m_fastSelect || rowObjects || m_streamColumns || m_colCount == 0 || m_keepsIntegers.size() != m_colCount ||
        item == nullptr || item->m_buffer != buffer || item->m_listBufferEnd != length)
        return nullptr;
    const int64_t end = addressableEnd(length);
    const int64_t start = nextRowStart();
    if (start < 0 || start >= end) return nullptr;
    ItemHeader h{};  // the last column's, once the walk is through
    Owned array;
    try {
        array.reset(Variable::new_array(m_colCount));
        m_found.resize(m_colCount + 1);
        m_found[0] = static_cast<int>(start);
        int64_t pos = start;
        for (size_t k = 0; k < m_colCount; ++k) {
            if (!decodeItemHeader(buffer, pos, end, h)) return nullptr;
            pos = h.next;
            m_found[k + 1] = static_cast<int>(pos);
            // An integer item (never a null one) decodes (DBList::get) as the
            // INT64 that most columns keep as it is.
            const bool negative = h.type == listitems::typeByte(ListType::ITEM_NEGINT);
            const bool integer = negative || h.type == listitems::typeByte(ListType::ITEM_POSINT);
            if (integer && h.length <= 8 && m_keepsIntegers[k]) {
                const int64_t v =
                    listitems::integerPayload(buffer + h.payload, static_cast<size_t>(h.length), negative);
                array->set_array_item(k, Variable::new_integer(static_cast<long long>(v)));
            } else {
                ListItem at = *item;
                positionOn(at, h);
                array->set_array_item(k, converted(this, k, Owned(DBList::get(&at, Unicode, false))));
            }
        }
    } catch (...) {
        // Whatever failed fails again on the general path, in its own order.
        return nullptr;
    }
    // Installed as indexRow installs a whole row; the item rests on the
    // last column, as the column reads leave it.
    positionOn(*item, h);
    lastListItem = item;
    partialIndex = false;
    if (newBuffer) m_firstOffset = 0;
    Update(m_found, 0);
    return array.release();
}

bool ResultSetRow::hasStreamColumn() const {
    for (const Column* c : m_columns)
        if (c != nullptr && (c->type == SQL_LONGVARCHAR || c->type == SQL_LONGVARBINARY)) return true;
    return false;
}

bool ResultSetRow::keepsIntegers(size_t column) const {
    const Column* description = column < m_columns.size() ? m_columns[column] : nullptr;
    return description == nullptr || !convertsIntegers(description->type);
}

Variable* ResultSetRow::DataRow::getDataRowLength() {
    ResultSetRow* rsRow = liveIndexer();
    complete(rsRow);
    return Variable::new_integer(offsets.size());
}

}  // namespace zorvo
