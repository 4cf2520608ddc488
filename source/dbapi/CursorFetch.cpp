// Cursor (see Cursor.h): reading the rows of a result. The server sends
// them in row blocks, one reply per fetch request; the reply stream asks
// the cursor for the next block (requestFetch) as soon as the header of a
// block with status 0 arrives, so the server prepares it while the client
// decodes. When another exchange needs the connection first, the block on
// the wire is read at once and parked on the connection (readOOBFetch) until
// this cursor switches blocks.
//
// Blocks: resultSet holds the cursor's own copies of the result's blocks;
// currentWire is block rsIndex, null once the result has ended. Rows and
// the indexer only point into these copies, so no later read can change a
// row already handed out. A row cut by the end of a block is joined to the
// front of the copy of the next block, once, when that block is appended.
//
// Row store: every row indexed is noted in warehouse (the rows of the
// current block) by its block and offset; leaving a block files warehouse in
// warehouseMap under the number of its last row, so rows 0..k0, k0+1..k1,
// ... are in the map and warehouse holds the rows after the largest key.
// When the result ends the last list is filed and also stays in warehouse.
// A stored row becomes a row object again only when it is asked for.
//
// Row objects are made only for the rows handed out (fetchone, scroll):
// fetchmany and fetchall decode each row's values straight off the
// indexer.

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "DBList.h"
#include "InStream.h"
#include "OutStream.h"
#include "SQLException.h"
#include "dbapi/Cursor.h"

namespace zorvo {

namespace {

const char* const kNoResult =
    "Either execute has not yet been called, or the previous call of execute did not return a result set";
const char* const kQueryDeleted = "Unable to fetch more data: query has been deleted.";
// A procedure's rows cannot be asked for again: the call is not resent.
const char* const kCallRowsGone = "Unable to fetch more data";

void releaseRow(ResultSetRow::DataRow* row) {
    if (row != nullptr) row->decrement_reference_count();
}

}  // namespace

// ---- Read-ahead hooks ----

void Cursor::requestFetch(int sequenceNumber) {
    const bool procedureResult =
        cursorType == CALLABLE || statementType == DIRECT_CALL_QUERY || statementType == PREPARED_CALL_QUERY;
    if (procedureResult && !spReturnResultSetType) {
        startRequest(multipleResultSets ? SQL_MULTIPLE_RESULT_SETS_FETCH_DATA : SQL_STORED_PROCEDURE_FETCH_DATA);
    } else if (cacheResultSetOref) {
        BufferWriter& w = startRequest(SQL_GET_RESULT_SET_OBJECT);
        w.set(cacheResultSetOref.get());
        w.set(1);
    } else {
        startRequest(SQL_FETCH_DATA);
    }
    // Sending first reads in another cursor's block still on the wire; only
    // then is this cursor the one whose block is outstanding.
    m_outstream->send(sequenceNumber);
    fdSeqNum = sequenceNumber;
    outstandingReads = 1;
    m_connection->activeFetchStatement = this;
}

int Cursor::readOOBFetch() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // Call type s_OOB_FETCH sends no further request: the switch that takes
    // the parked block asks for the next one.
    const int status = readMessageSql(fdSeqNum, InStream::s_OOB_FETCH);
    m_connection->activeFetchStatement = nullptr;
    if (status == SQL_STATUS_STATEMENT_GONE) {
        sqlcode = status;
        throw SQLException(status, kQueryDeleted);
    }
    sqlcode = status;
    handleError100(status);
    Connection::ParkedBlock parked;
    parked.statementID = statementID;
    parked.status = status;
    parked.block = std::make_unique<BufferReader>(reply());
    // One block a cursor at most; an entry already there stays.
    m_connection->pendingFetchReads.emplace(this, std::move(parked));
    return status == SQL_STATUS_OK ? 1 : 0;
}

void Cursor::dropParkedBlock() {
    if (m_connection == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(m_connection->exchangeLock());
    m_connection->pendingFetchReads.erase(this);
}

// ---- Blocks ----

void Cursor::appendBlock(const BufferReader& block) {
    const BufferReader* current = currentWire;
    size_t carryFrom = 0;
    size_t carryLength = 0;
    if (rsRow != nullptr && rsRow->partialIndex && current != nullptr) {
        const int start = rsRow->rowIndex.empty() ? 0 : rsRow->rowIndex.back();
        const size_t end = current->getListEnd();
        if (start >= 0 && static_cast<size_t>(start) < end) {
            carryFrom = static_cast<size_t>(start);
            carryLength = end - carryFrom;
        }
    }
    auto copy = std::make_unique<BufferReader>(block);
    if (carryLength > 0) {
        const size_t bodyLength = block.getListEnd();
        copy->replaceBuffer(carryLength + bodyLength);
        std::memcpy(copy->getDataBuffer(), current->getDataBuffer() + carryFrom, carryLength);
        if (bodyLength > 0) std::memcpy(copy->getDataBuffer() + carryLength, block.getDataBuffer(), bodyLength);
        copy->rewind(carryLength + bodyLength);
    }
    // The cut row now lives in the new block: it is joined once only.
    if (rsRow != nullptr) rsRow->partialIndex = false;
    resultSet.push_back(std::move(copy));
    newResultSet.push_back(true);
}

void Cursor::storeWarehouse(bool keep) {
    if (!keepsRows() || warehouse.empty()) return;
    const uint64_t filed = warehouseMap.empty() ? 0 : lastRowInWarehouseMap + 1;
    const auto key = static_cast<int32_t>(filed + warehouse.size() - 1);
    if (keep) {
        warehouseMap.emplace(key, warehouse);
    } else {
        warehouseMap.emplace(key, std::move(warehouse));
        warehouse.clear();
    }
    lastRowInWarehouseMap = static_cast<uint64_t>(warehouseMap.rbegin()->first);
}

void Cursor::switchBuffer() {
    bool added = false;
    {
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        Connection& c = *m_connection;
        Connection::ParkedBlock entry;
        const auto parked = c.pendingFetchReads.find(this);
        if (parked != c.pendingFetchReads.end()) {
            entry = std::move(parked->second);
            c.pendingFetchReads.erase(parked);
            // A block read for an earlier result of this cursor is stale.
            if (entry.statementID != statementID) entry.block.reset();
        }
        if (entry.block) {
            if (!isSqlSuccess(entry.status)) raiseServerError(entry.status);
            appendBlock(*entry.block);
            added = true;
            if (entry.status == SQL_STATUS_OK) {
                requestFetch(c.getNewSequenceNumber());
                c.hasOutstandingFetchStatement = true;
            }
        } else if (sqlcode == SQL_STATUS_STATEMENT_GONE) {
            throw SQLException(sqlcode, kQueryDeleted);
        } else if (sqlcode == SQL_STATUS_OK && outstandingReads > 0 && !(cursorType == CALLABLE && fetchDone)) {
            // The stream sends the following request when this block's
            // status is 0.
            const int status = readMessageSql(fdSeqNum, InStream::s_FETCH_DATA);
            sqlcode = status;
            if (status == SQL_STATUS_STATEMENT_GONE)
                throw SQLException(status, cursorType == CALLABLE ? kCallRowsGone : kQueryDeleted);
            requireSuccess(status);
            handleError100(status);
            appendBlock(reply());
            added = true;
        }
    }
    if (!added) {
        storeWarehouse(true);
        currentWire = nullptr;
        return;
    }
    storeWarehouse(false);
    rsRow->newBuffer = true;
    rsRow->m_firstOffset = 0;
    ++rsIndex;
    currentWire = resultSet[static_cast<size_t>(rsIndex)].get();
}

// ---- Rows ----

ResultSetRow::DataRow* Cursor::takeCurrentRow() {
    if (statementFeatureOption == FEATURE_FAST_SELECT) return std::exchange(rsRow->offsets, nullptr);
    return rsRow->newCurrentRow();
}

int Cursor::fetchoneHelper() {
    if (currentWire == nullptr || rsRow == nullptr) return 0;
    if (statementFeatureOption == FEATURE_FAST_SELECT) return fetchoneFastSelect();
    for (;;) {
        BufferReader* block = currentWire;
        if (rsRow->indexRow(block->getDataBuffer(), block->getListEnd(), block->getListItem())) break;
        switchBuffer();
        if (currentWire == nullptr) return 0;
    }
    if (rsRow->itemCount() == 0) return 0;
    // The next block is switched to when a row is asked of it, not when this
    // row ends the current one: a failed read then leaves this row handed
    // out and counted.
    countRow();
    return 1;
}

void Cursor::countRow() {
    if (keepsRows()) warehouse.push_back({currentWire, rsRow->rowIndex.front(), 0});
    ++cursorPtr;
}

int Cursor::fetchoneFastSelect() {
    for (;;) {
        BufferReader* block = currentWire;
        ListItem* item = block->getListItem();
        if (rsRow->newBuffer) {
            item->m_nextOffset = rsRow->m_firstOffset;
            rsRow->m_firstOffset = 0;
            rsRow->newBuffer = false;
            rsRow->partialIndex = false;
        }
        if (item->hasNext()) break;
        switchBuffer();
        if (currentWire == nullptr) return 0;
    }
    ListItem* item = currentWire->getListItem();
    DBList::getListElement(item);
    auto* row = new ResultSetRow::DataRow(rsRow, true);
    row->setListItemFS(*item);
    row->setOffsetsFS(item->m_dataOffset, item->m_dataOffset + item->m_dataLength);
    releaseRow(rsRow->offsets);
    rsRow->offsets = row;
    if (keepsRows()) warehouse.push_back({currentWire, row->m_dataOffset, row->m_nextOffset});
    ++cursorPtr;
    return 1;
}

const Cursor::StoredRow* Cursor::retrieveFromWarehouse(size_t row) {
    const auto it = warehouseMap.lower_bound(static_cast<int32_t>(std::min<size_t>(row, INT32_MAX)));
    if (it == warehouseMap.end() || row > static_cast<size_t>(INT32_MAX)) return nullptr;
    const size_t first = it == warehouseMap.begin() ? 0 : static_cast<size_t>(std::prev(it)->first) + 1;
    const size_t index = row - first;
    return index < it->second.size() ? &it->second[index] : nullptr;
}

uint64_t Cursor::storedRowCount() const {
    const uint64_t filed = warehouseMap.empty() ? 0 : lastRowInWarehouseMap + 1;
    // Once the result has ended warehouse repeats the last filed list.
    return currentWire != nullptr ? filed + warehouse.size() : filed;
}

const Cursor::StoredRow* Cursor::storedRow(uint64_t row) {
    if (!keepsRows()) return nullptr;
    if (!warehouseMap.empty() && row <= lastRowInWarehouseMap) return retrieveFromWarehouse(row);
    if (currentWire == nullptr) return nullptr;
    const uint64_t filed = warehouseMap.empty() ? 0 : lastRowInWarehouseMap + 1;
    return row - filed < warehouse.size() ? &warehouse[row - filed] : nullptr;
}

ResultSetRow::DataRow* Cursor::rowFromStore(const StoredRow& stored) {
    BufferReader* block = stored.block;
    if (statementFeatureOption != FEATURE_FAST_SELECT)
        return rsRow->rowAt(block->getDataBuffer(), block->getListEnd(), block->getListItem(), stored.start);
    auto* row = new ResultSetRow::DataRow(rsRow, true);
    row->setListItemFS(*block->getListItem());
    row->setOffsetsFS(stored.start, stored.end);
    return row;
}

ResultSetRow::DataRow* Cursor::fetchone() {
    requireOpen();
    if (resultSet.empty()) throw CoreException(ERROR_USAGE, kNoResult);
    if (!scrollFlag) {
        if (const StoredRow* stored = storedRow(cursorPtr)) {
            ResultSetRow::DataRow* row = rowFromStore(*stored);
            ++cursorPtr;
            return row;
        }
        if (currentWire == nullptr) return nullptr;
        return fetchoneHelper() ? takeCurrentRow() : nullptr;
    }
    // A pending scroll: fetch forward to row rowNumber; the rows passed on
    // the way are only stored.
    bool reached = false;
    while (cursorPtr <= rowNumber) {
        if (statementFeatureOption == FEATURE_FAST_SELECT) releaseRow(std::exchange(rsRow->offsets, nullptr));
        reached = fetchoneHelper() != 0;
        if (!reached) break;
    }
    scrollFlag = false;
    return reached ? takeCurrentRow() : nullptr;
}

Variable* Cursor::fetchRows(uint64_t limit) {
    requireOpen();
    if (resultSet.empty()) throw CoreException(ERROR_USAGE, kNoResult);
    if (currentWire == nullptr && cursorPtr >= storedRowCount()) return Variable::new_none();
    std::vector<Variable*> values;
    try {
        while (values.size() < limit) {
            // A new row from the blocks is read straight off the indexer,
            // in one walk when it lies whole in the current block; stored
            // rows, fast-select rows and a pending scroll go through
            // fetchone's row object.
            if (!scrollFlag && statementFeatureOption != FEATURE_FAST_SELECT && storedRow(cursorPtr) == nullptr) {
                if (currentWire == nullptr) break;
                BufferReader* block = currentWire;
                if (rsRow != nullptr) {
                    std::unique_ptr<Variable> v(
                        rsRow->decodeNextRow(block->getDataBuffer(), block->getListEnd(), block->getListItem()));
                    if (v) {
                        countRow();
                        values.push_back(v.get());
                        v.release();
                        continue;
                    }
                }
                if (!fetchoneHelper()) break;
                std::unique_ptr<Variable> v(rsRow->currentValues());
                values.push_back(v.get());
                v.release();
                continue;
            }
            ResultSetRow::DataRow* row = fetchone();
            if (row == nullptr) break;
            std::unique_ptr<Variable> v;
            try {
                v.reset(row->getValues());
            } catch (...) {
                releaseRow(row);
                throw;
            }
            releaseRow(row);
            values.push_back(v.release());
        }
    } catch (...) {
        for (Variable* v : values) delete v;
        throw;
    }
    return convert_vector_to_array(values);
}

Variable* Cursor::fetchmany(const Variable* n) {
    requireOpen();
    if (n == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    // The count of any other type would be its raw bits (a text's address).
    if (n->get_type() != Variable::INT64)
        throw CoreException(ERROR_BAD_ARG, "Unsupported argument type for 'size', only 'int' accepted");
    const int64_t count = n->get_int64();
    return fetchRows(count > 0 ? static_cast<uint64_t>(count) : 0);
}

Variable* Cursor::fetchall() { return fetchRows(UINT64_MAX); }

}  // namespace zorvo
