// Fuzz entry point of a cursor's fetching: the input, after two bytes that
// choose the column count and the block length, is cut into row blocks that
// the cursor takes one at a time as blocks parked for it (no socket), so
// that rows cut by block ends are joined into its own block copies. Every
// row is read whole, and stored rows are scrolled back to. Errors are
// expected; crashes, overreads, leaks, hangs and broken invariants are not.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BufferReader.h"
#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"
#include "FuzzCheck.h"
#include "ReceivedBytes.h"

using namespace zorvo;

namespace {

std::unique_ptr<BufferReader> blockOf(const uint8_t* data, size_t size) {
    auto r = std::make_unique<BufferReader>(Unicode);
    loadReceived(*r, data, size);
    return r;
}

void readRow(ResultSetRow::DataRow* row) {
    if (row == nullptr) return;
    try {
        std::unique_ptr<Variable> v(row->getValues());
    } catch (const CoreException&) {
    }
    row->decrement_reference_count();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t columns = 1 + data[0] % 4;
    const size_t blockLength = 1 + data[1] % 24;
    data += 2;
    size -= 2;

    Connection* connection = Connection::createConnection();
    auto* cursor = new Cursor(connection);
    for (size_t i = 0; i < columns; ++i) {
        auto* c = new Column();
        c->type = i % 2 ? 12 : 4;  // VARCHAR, INTEGER
        c->name = L"C";
        c->slotPosition = static_cast<int64_t>(i + 1);
        cursor->columns.push_back(c);
    }
    cursor->statementID = 1;
    cursor->sqlcode = SQL_STATUS_NO_DATA;
    size_t at = std::min(size, blockLength);
    cursor->resultSet.push_back(blockOf(data, at));
    cursor->newResultSet.push_back(true);
    cursor->currentWire = cursor->resultSet.front().get();
    cursor->rsIndex = 0;
    cursor->rsRow = new ResultSetRow(columns, 0, cursor->columns, cursor);
    cursor->rsRow->rowObjects = false;  // as the cursor's own indexer

    uint64_t rows = 0;
    try {
        for (int guard = 0; guard < 100000; ++guard) {
            // The next block waits, parked, for the cursor's next switch.
            if (at < size && connection->pendingFetchReads.count(cursor) == 0) {
                const size_t n = std::min(size - at, blockLength);
                Connection::ParkedBlock parked;
                parked.statementID = 1;
                parked.status = SQL_STATUS_NO_DATA;
                parked.block = blockOf(data + at, n);
                connection->pendingFetchReads.emplace(cursor, std::move(parked));
                at += n;
            }
            ResultSetRow::DataRow* row = cursor->fetchone();
            if (row == nullptr && cursor->currentWire == nullptr) break;
            if (row != nullptr) ++rows;
            readRow(row);
        }
    } catch (const CoreException&) {
    }
    // Every row handed out was counted and stored.
    check(cursor->cursorPtr == rows);
    // Scrolling back over the stored rows, from the first one on.
    for (long long v : {1LL, -1LL, 2LL}) {
        std::unique_ptr<Variable> args(Variable::new_array(2));
        args->set_array_item(0, Variable::new_integer(v));
        args->set_array_item(1, Variable::new_string(v == 1 ? L"absolute" : L"relative"));
        try {
            readRow(cursor->scroll(args.get()));
        } catch (const CoreException&) {
        }
    }
    cursor->decrement_reference_count();
    connection->decrement_reference_count();
    return 0;
}
