// Cursor (see Cursor.h): construction, the small DB-API operations, the
// statement reset, the clearing of a result and close.

#include "dbapi/Cursor.h"

#include <exception>
#include <utility>

#include "Connection.h"
#include "CoreException.h"
#include "OutStream.h"
#include "dbapi/preparser/parser.h"

namespace zorvo {

namespace {

[[noreturn]] void nullPointer() { throw CoreException(ERROR_INTERNAL, "null pointer exception"); }

void release(CoreObject* object) {
    if (object != nullptr) object->decrement_reference_count();
}

}  // namespace

Cursor::Cursor(Connection* c) : m_connection(c) {
    if (c == nullptr) nullPointer();
    m_instream = std::make_unique<InStream>(c);
    m_outstream = std::make_unique<OutStream>(c);
    // Only once the streams stand: a constructor that fails holds nothing.
    c->increment_reference_count();
}

Cursor::~Cursor() {
    try {
        close();
    } catch (...) {
        // A destructor reports nothing; close() has released everything.
    }
    // What a reader filled in after close.
    releaseResult();
    deleteColumns();
}

void Cursor::requireOpen() const {
    if (closed) throw CoreException(ERROR_CURSOR_CLOSED);
}

Variable* Cursor::description() {
    requireOpen();
    if (columns.empty()) return Variable::new_none();
    std::unique_ptr<Variable> result(Variable::new_array(columns.size()));
    for (size_t i = 0; i < columns.size(); ++i) {
        const Column& c = *columns[i];
        // A row-id column is reported as type -12, whatever the server's type.
        result->set_array_item(
            i, Variable::new_array(7, Variable::new_string(c.name), Variable::new_integer(c.isRowId ? -12LL : c.type),
                                   Variable::new_none(), Variable::new_none(), Variable::new_integer(c.precision),
                                   Variable::new_integer(c.scale), Variable::new_integer(c.nullable)));
    }
    return result.release();
}

Variable* Cursor::get_rowcount() { return Variable::new_integer(static_cast<long long>(closed ? -1 : rowcount)); }

Variable* Cursor::isClosed() { return Variable::new_bool(closed); }

void Cursor::setNamedParamstyle(const Variable* v) {
    if (v == nullptr) nullPointer();
    if (v->get_type() == Variable::BOOL) isNamedParamstyle = v->get_int64() != 0;
}

void Cursor::addBatch() {
    requireOpen();
    ++parameterSets;
}

void Cursor::handleError100(int status) {
    if (status == SQL_STATUS_NO_DATA) fetchDone = true;
}

Parameter* Cursor::getExecParamByName(const std::wstring& name) {
    if (execParams) return execParams->get(name);
    // No EXEC arguments: the collection's own error for a name it lacks.
    ParameterCollection none;
    return none.get(name);
}

void Cursor::keepResultSetOref(const Variable* oref) {
    cacheResultSetOref.reset(oref != nullptr ? oref->make_clone_COPY() : nullptr);
}

void Cursor::cleanUp() {
    preparser.reset();
    parameters.reset();
    execParams.reset();
    additionalParameterInfo_buffer.reset();
    additionalParameterInfo_bufferSize = 0;
    outputParameterList.reset();
    currentWire = nullptr;
    inputParams.clear();
    namedInputParamsListOfMaps.clear();
    colNameParamNameMap.clear();
    batchUpdateCount.clear();
    batchUpdateErrorMessages.clear();
    sqlText.clear();
    cursorType = DEFAULT;
    statementType = UPDATE;
    statementFeatureOption = 0;
    statementID = 0;
    sqlcode = 0;
    parameterSets = 0;
    maxRowItemCount = 0;
    hasReturnValue = NO_RETURN_VALUE;
    rsIndex = -1;
    addToServerCache = false;
    isBatchUpdate = false;
    multipleResultSets = false;
    mrsDone = false;
    parameterListMismatchException = false;
    fetchDone = false;
    spReturnResultSetType = false;
    // A new statement describes its own result columns, or none.
    retireColumns();
}

void Cursor::retireColumns() {
    if (rsRow == nullptr) {
        for (Column* c : columns) delete c;
    } else {
        m_retiredColumns.insert(m_retiredColumns.end(), columns.begin(), columns.end());
    }
    columns.clear();
}

void Cursor::deleteColumns() {
    for (Column* c : columns) delete c;
    for (Column* c : m_retiredColumns) delete c;
    columns.clear();
    m_retiredColumns.clear();
}

void Cursor::releaseResult() {
    warehouse.clear();
    warehouseMap.clear();
    newResultSet.clear();
    // The indexer goes before the blocks and columns it borrows; rows
    // handed out see that it is gone.
    release(rsRow);
    rsRow = nullptr;
    resultSet.clear();
    dropParkedBlock();
    cacheResultSetOref.reset();
    cursorPtr = 0;
    lastRowInWarehouseMap = 0;
    rowNumber = 0;
    scrollFlag = false;
}

void Cursor::cleanUpQuery() {
    // First the block on the wire: when it cannot be read, the result is
    // left as it was for a later close.
    cleanUpFetches();
    releaseResult();
    deleteColumns();
    rowcount = -1;
}

void Cursor::cleanUpFetches() {
    if (outstandingReads <= 0 || !m_instream) return;
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // A closed connection has no reply left to read.
    if (m_connection->isClosed()) {
        outstandingReads = 0;
        return;
    }
    while (outstandingReads > 0) {
        // The stream lowers outstandingReads as it takes this reply.
        const int status = m_instream->readMessageSql(fdSeqNum, statementID, InStream::s_OOB_FETCH, 0, nullptr, this);
        handleError100(status);
    }
}

void Cursor::close() {
    if (closed) return;
    // The cursor closes even when its block on the wire cannot be read; the
    // error is raised once everything is released.
    std::exception_ptr drainFailure;
    {
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        try {
            cleanUpFetches();
        } catch (...) {
            drainFailure = std::current_exception();
            outstandingReads = 0;
        }
        if (m_connection->activeFetchStatement == this) m_connection->activeFetchStatement = nullptr;
        dropParkedBlock();
    }
    m_instream.reset();
    m_outstream.reset();
    Connection* connection = std::exchange(m_connection, nullptr);

    cleanUp();
    releaseResult();
    deleteColumns();
    isNamedParamstyle = false;
    closed = true;

    // Last: this may be the connection's final reference.
    connection->decrement_reference_count();
    if (drainFailure) std::rethrow_exception(drainFailure);
}

}  // namespace zorvo
