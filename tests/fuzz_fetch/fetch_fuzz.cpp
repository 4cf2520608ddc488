// Fuzz entry point of a cursor's fetching: the input, after two bytes that
// choose the columns and the block length, is cut into row blocks that the
// cursor takes one at a time as blocks parked for it (no socket), so that
// rows cut by block ends are joined into its own block copies. The same
// blocks are read twice, by two cursors: row by row through fetchone's row
// objects, and through fetchmany, which decodes a row lying whole in its
// block in one walk; both must give the same rows, errors and bookkeeping.
// Then stored rows are scrolled back to. Errors are expected; crashes,
// overreads, leaks, hangs and broken invariants are not.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BufferReader.h"
#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"
#include "FuzzCheck.h"
#include "ReceivedBytes.h"

using namespace zorvo;

namespace {

// SQL types the columns cycle through when the first byte's high bits pick
// them (no stream types: reading those is a server exchange).
constexpr int64_t kTypes[] = {4, 12, -5, -6, 5, -2, -3, 1, 8, 2, 11, 1091, 1092, 1093};

std::unique_ptr<BufferReader> blockOf(const uint8_t* data, size_t size) {
    auto r = std::make_unique<BufferReader>(Unicode);
    loadReceived(*r, data, size);
    return r;
}

// Equal values of the same kind (doubles bit for bit, arrays element by element).
bool same(const Variable* a, const Variable* b) {
    if (a == nullptr || b == nullptr) return a == b;
    if (a->get_type() != b->get_type() || a->get_length() != b->get_length()) return false;
    if (a->get_type() == Variable::ARRAY) {
        for (size_t i = 0; i < a->get_length(); ++i)
            if (!same(a->get_array_item(i), b->get_array_item(i))) return false;
        return true;
    }
    if (a->get_type() == Variable::DOUBLE) {
        const double x = a->get_double(), y = b->get_double();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a->equals(b);
}

// An error as code and message; empty for none.
std::wstring describe(const CoreException& e) { return std::to_wstring(e.code()) + L" " + e.wwhat(); }

// What reading gave, row by row: a row's values, or the error reading it
// raised; `stopped` is the error that ended reading.
struct Outcome {
    std::vector<std::unique_ptr<Variable>> rows;  // null for a failed row
    std::vector<std::wstring> codes;
    std::wstring stopped;
};

bool same(const Outcome& a, const Outcome& b) {
    if (a.rows.size() != b.rows.size() || a.codes != b.codes || a.stopped != b.stopped) return false;
    for (size_t i = 0; i < a.rows.size(); ++i)
        if (!same(a.rows[i].get(), b.rows[i].get())) return false;
    return true;
}

// One cursor over the input's blocks.
class Reading {
public:
    Reading(const uint8_t* data, size_t size, size_t blockLength, uint8_t columnByte)
        : m_data(data), m_size(size), m_blockLength(blockLength) {
        m_connection = Connection::createConnection();
        m_cursor = new Cursor(m_connection);
        const size_t columns = 1 + columnByte % 4;
        const size_t typeChoice = columnByte >> 2;
        for (size_t i = 0; i < columns; ++i) {
            auto* c = new Column();
            // 0: VARCHAR and INTEGER in turn.
            c->type = typeChoice == 0 ? (i % 2 ? 12 : 4) : kTypes[(typeChoice + i) % std::size(kTypes)];
            c->name = L"C";
            c->slotPosition = static_cast<int64_t>(i + 1);
            m_cursor->columns.push_back(c);
        }
        m_cursor->statementID = 1;
        m_cursor->sqlcode = SQL_STATUS_NO_DATA;
        m_at = std::min(size, blockLength);
        m_cursor->resultSet.push_back(blockOf(data, m_at));
        m_cursor->newResultSet.push_back(true);
        m_cursor->currentWire = m_cursor->resultSet.front().get();
        m_cursor->rsIndex = 0;
        m_cursor->rsRow = new ResultSetRow(columns, 0, m_cursor->columns, m_cursor);
        m_cursor->rsRow->rowObjects = false;  // as the cursor's own indexer
    }
    ~Reading() {
        m_cursor->decrement_reference_count();
        m_connection->decrement_reference_count();
    }

    // Every row through fetchone and its row object's values.
    Outcome rowByRow() {
        Outcome out;
        try {
            for (int guard = 0; guard < 100000; ++guard) {
                park();
                ResultSetRow::DataRow* row = m_cursor->fetchone();
                if (row == nullptr && m_cursor->currentWire == nullptr) break;
                if (row != nullptr) {
                    ++m_handedOut;
                    record(out, row);
                }
            }
        } catch (const CoreException& e) {
            out.stopped = describe(e);
        }
        return out;
    }

    // Every row through fetchmany(1). A failed row is counted before its
    // values are decoded, so an error after the count is that row's.
    Outcome inBatches() {
        Outcome out;
        std::unique_ptr<Variable> one(Variable::new_integer(1));
        for (int guard = 0; guard < 100000; ++guard) {
            park();
            const uint64_t before = m_cursor->cursorPtr;
            try {
                std::unique_ptr<Variable> rows(m_cursor->fetchmany(one.get()));
                if (rows->get_type() != Variable::ARRAY) break;
                if (rows->get_length() == 0 && m_cursor->currentWire == nullptr) break;
                check(rows->get_length() <= 1);
                if (rows->get_length() == 1) {
                    out.rows.emplace_back(rows->set_array_item(0, nullptr));
                    out.codes.emplace_back();
                }
            } catch (const CoreException& e) {
                if (m_cursor->cursorPtr == before) {
                    out.stopped = describe(e);
                    break;
                }
                out.rows.emplace_back();
                out.codes.push_back(describe(e));
            }
        }
        m_handedOut = m_cursor->cursorPtr;
        return out;
    }

    // Scrolls back over the stored rows, from the first one on.
    Outcome scrollBack() {
        Outcome out;
        for (long long v : {1LL, -1LL, 2LL}) {
            std::unique_ptr<Variable> args(Variable::new_array(2));
            args->set_array_item(0, Variable::new_integer(v));
            args->set_array_item(1, Variable::new_string(v == 1 ? L"absolute" : L"relative"));
            try {
                ResultSetRow::DataRow* row = m_cursor->scroll(args.get());
                if (row != nullptr) record(out, row);
            } catch (const CoreException& e) {
                out.codes.push_back(describe(e));
            }
        }
        return out;
    }

    const Cursor& cursor() const { return *m_cursor; }
    uint64_t handedOut() const { return m_handedOut; }

private:
    // The next block waits, parked, for the cursor's next switch.
    void park() {
        if (m_at >= m_size || m_connection->pendingFetchReads.count(m_cursor) != 0) return;
        const size_t n = std::min(m_size - m_at, m_blockLength);
        Connection::ParkedBlock parked;
        parked.statementID = 1;
        parked.status = SQL_STATUS_NO_DATA;
        parked.block = blockOf(m_data + m_at, n);
        m_connection->pendingFetchReads.emplace(m_cursor, std::move(parked));
        m_at += n;
    }

    static void record(Outcome& out, ResultSetRow::DataRow* row) {
        try {
            out.rows.emplace_back(row->getValues());
            out.codes.emplace_back();
        } catch (const CoreException& e) {
            out.rows.emplace_back();
            out.codes.push_back(describe(e));
        }
        row->decrement_reference_count();
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_blockLength;
    size_t m_at = 0;
    uint64_t m_handedOut = 0;
    Connection* m_connection;
    Cursor* m_cursor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t columnByte = data[0];
    const size_t blockLength = 1 + data[1] % 24;
    data += 2;
    size -= 2;

    Reading single(data, size, blockLength, columnByte);
    const Outcome a = single.rowByRow();
    // Every row handed out was counted and stored.
    check(single.cursor().cursorPtr == single.handedOut());

    Reading batched(data, size, blockLength, columnByte);
    const Outcome b = batched.inBatches();
    check(same(a, b));
    const Cursor& x = single.cursor();
    const Cursor& y = batched.cursor();
    check(x.cursorPtr == y.cursorPtr && x.rsIndex == y.rsIndex && x.warehouse.size() == y.warehouse.size() &&
          x.warehouseMap.size() == y.warehouseMap.size() && (x.currentWire == nullptr) == (y.currentWire == nullptr));
    check(x.rsRow->rowIndex == y.rsRow->rowIndex && x.rsRow->partialIndex == y.rsRow->partialIndex);
    if (x.currentWire != nullptr) {
        const ListItem* i = x.currentWire->getListItem();
        const ListItem* j = y.currentWire->getListItem();
        check(i->m_nextOffset == j->m_nextOffset && i->m_dataOffset == j->m_dataOffset && i->m_type == j->m_type);
    }

    check(same(single.scrollBack(), batched.scrollBack()));
    return 0;
}
