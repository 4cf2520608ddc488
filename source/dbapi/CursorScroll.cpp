// Cursor (see Cursor.h): scrolling over the rows of a result. Rows already
// fetched come from the row store; a target past them is fetched forward to
// (the rows passed on the way are stored, not returned). Callproc results
// keep no stored rows, so they only scroll forward.

#include <cstdint>
#include <limits>
#include <string>

#include "CoreException.h"
#include "dbapi/Cursor.h"

namespace zorvo {

namespace {

// A none value or an empty text counts as no mode given.
bool modeGiven(const Variable* mode) {
    if (mode == nullptr || mode->is_none()) return false;
    return !mode->equals("");
}

}  // namespace

ResultSetRow::DataRow* Cursor::scroll(const Variable* args) {
    requireOpen();
    if (args == nullptr || args->get_type() != Variable::ARRAY || args->get_length() < 1 || args->get_length() > 2)
        throw CoreException(ERROR_BAD_ARG, "Incorrect number of arguments");
    const Variable* valueItem = args->get_array_item(0);
    if (valueItem == nullptr || valueItem->get_type() != Variable::INT64)
        throw CoreException(ERROR_BAD_ARG, "Unsupported argument type for 'value', only 'int' accepted");
    bool absolute = false;
    const Variable* mode = args->get_length() == 2 ? args->get_array_item(1) : nullptr;
    if (modeGiven(mode)) {
        if (mode->equals("absolute"))
            absolute = true;
        else if (!mode->equals("relative"))
            throw CoreException(ERROR_BAD_ARG, "This mode is not supported - use 'relative' or 'absolute'");
    }
    const int64_t value = valueItem->get_int64();
    if (absolute && value < 0)
        throw CoreException(ERROR_BAD_ARG, "Negative values with absolute scrolling are not allowed.");
    if (resultSet.empty()) return fetchone();  // the "no result" error

    // The target row, from the row after the current one (relative) or the
    // first row (absolute); computed without overflow.
    const int64_t from = absolute ? 0 : static_cast<int64_t>(cursorPtr);
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t target = value > kMax - from ? kMax : from + value - 1;

    if (value >= 0) {
        if (absolute) cursorPtr = 0;
        // Row -1 (absolute 0, or relative 0 before any row) is taken as the
        // largest row number: the rest of the result is read.
        rowNumber = target < 0 ? UINT64_MAX : static_cast<uint64_t>(target);
        if (target >= 0) {
            if (const StoredRow* stored = storedRow(rowNumber)) {
                ResultSetRow::DataRow* row = rowFromStore(*stored);
                cursorPtr = rowNumber + 1;
                scrollFlag = false;
                return row;
            }
        }
        scrollFlag = true;
        cursorPtr = storedRowCount();
        if (currentWire == nullptr) {
            scrollFlag = false;
            return nullptr;
        }
        return fetchone();
    }

    // Backwards. A target before the first row counts from the end of the
    // result: the remaining rows are read into the row store first.
    const uint64_t startedAt = cursorPtr;
    if (target < 0) {
        while (currentWire != nullptr) {
            ResultSetRow::DataRow* row = fetchone();
            if (row == nullptr) break;
            row->decrement_reference_count();
        }
        target += static_cast<int64_t>(storedRowCount());
    }
    if (target < 0) {
        // The rows read stay stored; the position is where it was.
        cursorPtr = startedAt;
        throw CoreException(ERROR_SYSTEM, "Scroll target " + std::to_string(target) + " lies before the first row");
    }
    rowNumber = static_cast<uint64_t>(target);
    cursorPtr = rowNumber + 1;
    const StoredRow* stored = storedRow(rowNumber);
    return stored != nullptr ? rowFromStore(*stored) : nullptr;
}

}  // namespace zorvo
