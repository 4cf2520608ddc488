// Cursor (see Cursor.h): running statements. execute, directExecute and
// executemany unpack the caller's arguments, pre-parse and (except
// directExecute) prepare the statement, then send it as a prepared or a
// direct query or update ("PQ", "DQ", "PU", "DU"). A statement the server
// has dropped (404) is sent again directly, under a new statement id.
//
// What a query leaves for the fetches: after "PQ" or the second "DQ" reply,
// currentWire is the cursor's reply reader, resultSet holds one copy of
// that first row block with rsIndex 0 and newResultSet [true], rsRow is a
// new row indexer whose offset is where the rows begin in that block,
// fetchDone is set when the block came with status 100 (the last block),
// and rowcount is -1. With status 0 the stream has asked the cursor to
// request the next block (requestFetch) while this one was read.

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "InStream.h"
#include "OutStream.h"
#include "SQLException.h"
#include "dbapi/Cursor.h"
#include "dbapi/CursorBatchResults.h"
#include "dbapi/CursorValues.h"

namespace zorvo {

namespace {

using Dictionary = std::map<Variable*, Variable*>;

[[noreturn]] void nullPointer() { throw CoreException(ERROR_INTERNAL, "null pointer exception"); }
[[noreturn]] void badArg(const char* detail) { throw CoreException(ERROR_BAD_ARG, detail); }
[[noreturn]] void notAQuery() { throw CoreException(ERROR_SQL_STATEMENT, "Not a query"); }
[[noreturn]] void notAnUpdate() { throw CoreException(ERROR_SQL_STATEMENT, "Not an update"); }
using cursorvalues::sqlTextOf;

// The cast is unchecked, so callers test for EXT_OBJECT first.
Dictionary* dictionaryOf(const Variable* v) { return static_cast<Dictionary*>(v->get_pointer()); }

bool isCallQuery(StatementType t) { return t == DIRECT_CALL_QUERY || t == PREPARED_CALL_QUERY; }
bool isCallUpdate(StatementType t) { return t == DIRECT_CALL_UPDATE || t == PREPARED_CALL_UPDATE; }
bool isDDL(StatementType t) { return t == DDL_ALTER_DROP || t == DDL_OTHER; }

}  // namespace

// An open cursor can still belong to a connection that has been closed. requireOpen() does not
// notice that; this check does.
void Cursor::requireConnection() const {
    if (m_connection == nullptr || m_connection->isClosed()) throw CoreException(ERROR_CONNECTION_CLOSED);
}

Variable* Cursor::execute(const Variable* args) { return runOne(args, true); }

Variable* Cursor::directExecute(const Variable* args) { return runOne(args, false); }

// Resets the statement state, collects the caller's values, pre-parses, optionally prepares and
// then runs. The result is rowcount as the run left it: -1 after a query's first block, the
// server's count after an update.
Variable* Cursor::runOne(const Variable* args, bool prepared) {
    requireOpen();
    cleanUp();
    if (args == nullptr || args->get_type() != Variable::ARRAY || args->get_length() == 0 ||
        args->get_array_item(0) == nullptr)
        nullPointer();
    const std::wstring sql = sqlTextOf(args->get_array_item(0));
    if (args->get_length() == 2) {
        Variable* values = args->get_array_item(1);
        if (values == nullptr) nullPointer();
        if (values->get_type() == Variable::EXT_OBJECT) {
            if (!isNamedParamstyle) badArg("Incorrect syntax/unsupported type with batched updates");
            inputParams.push_back(values);
            namedInputParamsListOfMaps.push_back(dictionaryOf(values));
        } else if (values->get_type() == Variable::ARRAY) {
            // inputParams holds the caller's own pointers; bindExecParameters() clones the ones it
            // binds.
            for (size_t i = 0; i < values->get_length(); ++i) inputParams.push_back(values->get_array_item(i));
        } else {
            badArg("Provide parameters in a list format");
        }
    }
    cursorType = prepared ? PREPARED : DEFAULT;
    preparse(sql);
    // cleanUp() leaves the previous result's rows in place, so a query drops them here, once
    // preparse() has settled the type. This also reads any block still on the wire before the new
    // request is sent.
    if (statementType == QUERY) cleanUpQuery();
    if (prepared) prepare();
    executeSwitcher();
    return Variable::new_integer(static_cast<long long>(rowcount));
}

void Cursor::executeSwitcher() {
    requireOpen();
    requireConnection();
    if (statementType == QUERY)
        executeQuery();
    else if (statementType == UPDATE || isDDL(statementType))
        executeUpdate();
}

// A cursorType other than DEFAULT takes the prepared path. Otherwise the statement goes out
// directly, unless it has EXEC arguments or getCachedInfo() allows the prepared form.
void Cursor::executeQuery() {
    fetchDone = false;
    const bool withExec = execParams && !execParams->isEmpty();
    if (cursorType != DEFAULT) {
        if (statementType != QUERY && !isCallQuery(statementType)) notAQuery();
        if (withExec) bindExecParameters();
        validatePreparedParameters();
        if (cursorType == CALLABLE || statementType == PREPARED_CALL_QUERY)
            storedProcedureQuery();
        else
            preparedQueryExecute();
        return;
    }
    if (statementType != QUERY && statementType != CALL) notAQuery();
    if (withExec) {
        // EXEC with named arguments: the procedure's own description
        // decides what the call is.
        prepareStoredProcedure();
        bindExecParameters();
        if (isCallUpdate(statementType)) notAQuery();
        if (isCallQuery(statementType)) storedProcedureQuery();
        return;
    }
    validateParameters();
    if (statementType == CALL) throw CoreException(ERROR_SQL_STATEMENT, "executeQuery called with a non-query.");
    // A cached statement needs no description from the server. If the server has dropped it in the
    // meantime, preparedQueryExecute() gets a 404 and falls back to the direct form.
    if (getCachedInfo())
        preparedQueryExecute();
    else
        sendDirectQueryRequest();
}

// Mirrors executeQuery() for statements without rows, but also reads the update count. Each path
// leaves the reply positioned at that count, so nothing may read from the reply between the send
// and the end of this method.
void Cursor::executeUpdate() {
    const bool withExec = execParams && !execParams->isEmpty();
    if (cursorType != DEFAULT) {
        if (statementType == QUERY || statementType == PREPARED_CALL_QUERY) notAnUpdate();
        if (withExec) bindExecParameters();
        validatePreparedParameters();
        if (cursorType == CALLABLE || isCallUpdate(statementType))
            storedProcedureUpdate();
        else
            preparedUpdateExecute();
    } else {
        if (statementType == QUERY) notAnUpdate();
        if (withExec) {
            prepareStoredProcedure();
            bindExecParameters();
            if (isCallQuery(statementType)) notAnUpdate();
            if (!isCallUpdate(statementType)) return;
            storedProcedureUpdate();
        } else {
            validateParameters();
            if (statementType == CALL) return;
            // DDL always goes out directly: the test stops before getCachedInfo(), and
            // sendDirectUpdateRequest() likewise never adds DDL to the cache.
            if (!isDDL(statementType) && getCachedInfo())
                preparedUpdateExecute();
            else
                sendDirectUpdateRequest();
        }
    }
    // A batch reads its own results.
    if (parameterSets != 0) return;
    rowcount = reply().getInt();
}

void Cursor::preparedQueryExecute() {
    {
        // Held from the first byte written until the status is known, so that no other user of the
        // connection's lock can get between request and reply. The lock is recursive, which lets
        // exchange() take it again.
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        startRequest(SQL_PREPARED_QUERY_EXECUTE);
        writeParameters();
        BufferWriter& w = m_outstream->writer();
        w.set(0);
        w.set(0);
        const int status = exchange(InStream::s_FETCH_DATA);
        // Tested before requireSuccess(), which would raise 404 as a server error. query404()
        // sends the statement again and takes the first block itself, hence the return past
        // takeFirstBlock().
        if (status == SQL_STATUS_STATEMENT_GONE) {
            query404();
            return;
        }
        handleError100(status);
        requireSuccess(status);
    }
    takeFirstBlock();
}

// One request brings two replies under the same sequence number: first the feature, column and
// parameter descriptions, then the first row block. Both are read under one lock.
void Cursor::sendDirectQueryRequest() {
    // Must come before startRequest(), which writes statementID into the request.
    takeNewStatementID();
    {
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        startRequest(SQL_DIRECT_QUERY);
        writeStatementHead();
        writeParameters();
        BufferWriter& w = m_outstream->writer();
        w.set(0);
        w.set(0);
        const int sequenceNumber = sendRequest();
        sqlcode = readMessageSql(sequenceNumber, InStream::s_SEND_DATA);
        requireSuccess(sqlcode);
        BufferReader& r = reply();
        // The order follows the reply's items. The feature block also has to come first because
        // columnInfo() reads a slot position for each column only when the feature is
        // FEATURE_FAST_SELECT.
        if (m_connection->isFastSelectOption()) checkStatementFeature(&r);
        columnInfo(&r);
        parameterInfo(&r);
        m_connection->addCachedPrepare(this);
        sqlcode = readMessageSql(sequenceNumber, InStream::s_FETCH_DATA);
        // 404 is let through here and handled below, after the lock's block has ended; any other
        // failure is raised at once.
        if (!isSqlSuccess(sqlcode) && sqlcode != SQL_STATUS_STATEMENT_GONE) raiseServerError(sqlcode);
    }
    if (sqlcode == SQL_STATUS_STATEMENT_GONE) {
        // A statement the server drops again right after sending it
        // directly is not sent a third time.
        if (m_resending) raiseServerError(sqlcode);
        handleError504(sqlcode);
        return;
    }
    takeFirstBlock();
    handleError100(sqlcode);
}

// Copies the stream's reply reader into resultSet and builds a new row indexer over that copy.
// Call it while the reply is still the row block, as a later message read would replace it.
void Cursor::takeFirstBlock() {
    // Rows only ever point into the cursor's own block copies.
    resultSet.clear();
    resultSet.push_back(std::make_unique<BufferReader>(reply()));
    // The copy starts where the reply's rows do (after the column
    // descriptions and output values that may precede them).
    resultSet.front()->getListItem()->m_nextOffset = reply().getOffset();
    currentWire = resultSet.front().get();
    newResultSet.assign(1, true);
    ++resultSetsCount;
    rsIndex = 0;
    rowcount = -1;
    // The cursor gives up its reference instead of deleting the indexer, since others may hold
    // references of their own.
    if (rsRow != nullptr) rsRow->decrement_reference_count();
    rsRow = nullptr;
    const int offset = resultSet.front()->getOffset();
    // The two forms differ in the row's item count: a fast select uses the number
    // checkStatementFeature() read from the reply, the plain form has one item per column, so
    // three columns give 3.
    rsRow = statementFeatureOption == FEATURE_FAST_SELECT
                ? new ResultSetRow(columns, maxRowItemCount, offset, this)
                : new ResultSetRow(columns.size(), offset, columns, this);
    // Row objects are made for the rows handed out only.
    rsRow->rowObjects = false;
}

// Sends the bound sets as one request and stores the status in sqlcode. The reply is left unread
// for executeUpdate() or, for a batch, readSingleSetResult() or readBatchResults().
void Cursor::preparedUpdateExecute() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    BufferWriter& w = startRequest(SQL_PREPARED_UPDATE_EXECUTE);
    w.setNull();
    w.set(0);
    writeUpdateParameters();
    const int status = exchange();
    if (status == SQL_STATUS_STATEMENT_GONE) {
        update404();
        return;
    }
    // A batch's failed status is not raised here, because its reply may still hold results per
    // row. The batch readers look at sqlcode themselves.
    if (!isBatchUpdate) requireSuccess(status);
}

// After this the descriptions have been consumed, so the next item of the reply is the update
// count, just as it is after a prepared update.
void Cursor::sendDirectUpdateRequest() {
    takeNewStatementID();
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    startRequest(SQL_DIRECT_UPDATE);
    writeStatementHead();
    BufferWriter& w = m_outstream->writer();
    w.setNull();
    w.set(0);
    writeUpdateParameters();
    requireSuccess(exchange());
    BufferReader& r = reply();
    if (m_connection->isFastInsertOption()) checkStatementFeature(&r);
    parameterInfo(&r);
    // addToServerCache is set by parameterInfo() from the reply's flags, so this test has to
    // follow it.
    if (!isDDL(statementType) && addToServerCache) m_connection->addCachedPrepare(this);
}

// Sends a dropped query again. Procedure calls go through directExecuteStoredProcedure(),
// everything else through sendDirectQueryRequest() under a new statement id.
void Cursor::query404() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    validateParameters();
    if (rsRow != nullptr) rsRow->decrement_reference_count();
    rsRow = nullptr;
    // A callproc's statement is a call whatever type "SP" gave it.
    if (cursorType == CALLABLE || isCallQuery(statementType)) {
        directExecuteStoredProcedure();
        return;
    }
    // While this is set, another 404 is raised as an error instead of leading back here, which
    // bounds the recursion. It is cleared on the exception path too, or a later statement would
    // lose its one retry.
    m_resending = true;
    try {
        sendDirectQueryRequest();
    } catch (...) {
        m_resending = false;
        throw;
    }
    m_resending = false;
}

// Checks parameters by the prepared rules, unlike query404(), so an unset named parameter becomes
// a default instead of an error.
void Cursor::update404() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    validatePreparedParameters();
    if (cursorType == CALLABLE || isCallUpdate(statementType))
        directExecuteStoredProcedure();
    else
        sendDirectUpdateRequest();
}

void Cursor::handleError504(int status) {
    if (status == SQL_STATUS_STATEMENT_GONE)
        query404();
    else
        handleError100(status);
}

// The check for statements sent directly: each parameter must pass isNotDefaultOrReplaced(), so
// one that is still UNKNOWN or is an output is refused before anything is sent.
void Cursor::validateParameters() {
    if (!parameters) return;
    if (parameterListMismatchException && !parameters->hasBoundByParamName)
        throw CoreException(ERROR_PARAMETER, "Parameter list mismatch.");
    for (size_t i = 0; i < parameters->size(); ++i)
        if (!isNotDefaultOrReplaced(static_cast<int>(i)))
            throw CoreException(ERROR_PARAMETER, "Parameters not allowed in Cursor class.");
}

// True for INPUT, REPLACED_LITERAL and DEFAULT_PARAMETER, false for other modes. The caller makes
// sure that parameters exists.
bool Cursor::isNotDefaultOrReplaced(int i) {
    const Parameter::ParameterMode m = parameters->get(static_cast<size_t>(i))->mode;
    return m == Parameter::INPUT || m == Parameter::REPLACED_LITERAL || m == Parameter::DEFAULT_PARAMETER;
}

// The check for prepared statements. It may change what it checks: with named parameters, one
// still UNKNOWN becomes DEFAULT_PARAMETER; without names it is an error.
void Cursor::validatePreparedParameters() {
    if (!parameters) return;
    if (parameterListMismatchException && !parameters->hasBoundByParamName)
        throw CoreException(ERROR_PARAMETER, "Parameter list mismatch.");
    // With an ignored or null return value, entry 0 is left out: of three parameters only 1 and 2
    // are checked.
    const size_t from = hasReturnValue == IGNORE_RETURN_VALUE || hasReturnValue == NULL_RETURN_VALUE ? 1 : 0;
    for (size_t i = from; i < parameters->size(); ++i) {
        Parameter* p = parameters->params[i];
        if (p->mode != Parameter::UNKNOWN) continue;
        if (!parameters->hasNamedParameters())
            throw CoreException(ERROR_PARAMETER, "Not all parameters bound/registered.");
        p->mode = Parameter::DEFAULT_PARAMETER;
    }
}

// Carries the arguments written in an EXEC statement over to the procedure's parameters, matched
// by name. It does nothing until both collections exist.
void Cursor::bindExecParameters() {
    if (!parameters || !execParams) return;
    // Arguments that are markers (@a = ?) take the caller's values in their
    // order; as in callproc, None or no value at all makes an output.
    std::vector<const Parameter*> markers;
    for (const Parameter* a : execParams->params)
        if (a->mode == Parameter::UNKNOWN && a->paramType == L'?') markers.push_back(a);
    for (Parameter* p : parameters->params) {
        const Parameter* arg = getExecParamByName(p->name);
        if (arg->mode == Parameter::UNKNOWN) {
            // The position among the markers picks the caller's value. For @a = ?, @b = 5, @c = ?
            // the markers are @a and @c, so @c has k = 1 and takes inputParams[1].
            const size_t k = static_cast<size_t>(std::find(markers.begin(), markers.end(), arg) - markers.begin());
            // k equals markers.size() when the argument is UNKNOWN but not a question mark. Such a
            // parameter, and any marker under named style, keeps its present mode.
            if (k == markers.size() || isNamedParamstyle) continue;
            const Variable* v = k < inputParams.size() ? inputParams[k] : nullptr;
            if (v == nullptr || v->is_none())
                p->mode = Parameter::OUTPUT;
            else
                p->bind(v->make_clone_COPY(), static_cast<size_t>(parameterSets));
            continue;
        }
        p->mode = arg->mode;
        if (arg->mode != Parameter::OUTPUT) {
            // parameterSets doubles as the index of the set being bound. If the argument has no
            // entry for that set, its single value is used.
            const Variable* v = static_cast<size_t>(parameterSets) < arg->values.size() ? arg->values[parameterSets]
                                                                                         : arg->value;
            if (v != nullptr && v->get_type() == Variable::ARRAY) parameters->arrayBound = true;
            p->bind(v != nullptr ? v->make_clone_COPY() : nullptr, static_cast<size_t>(parameterSets));
        } else {
            p->bound = arg->bound;
        }
        // A scale of -1 means the argument gave none, so the parameter keeps its own.
        if (arg->scale != -1) p->scale = arg->scale;
    }
}

Variable* Cursor::convert_vector_to_array(const std::vector<Variable*>& v) {
    Variable* array = Variable::new_array(v.size());
    if (array == nullptr) nullPointer();
    for (size_t i = 0; i < v.size(); ++i) array->set_array_item(i, v[i]);
    return array;
}

// Runs one statement for many rows, each row being one parameter set of a single request. Returns
// the per-set results, or null where the server sends no counts.
Variable* Cursor::executemany(const Variable* args) {
    requireOpen();
    requireConnection();
    cleanUp();
    // cleanUp() does not touch rowcount, and readBatchResults() adds to it, so it has to start
    // from zero.
    rowcount = 0;
    if (args == nullptr || args->get_type() != Variable::ARRAY || args->get_length() < 2 ||
        args->get_array_item(0) == nullptr)
        nullPointer();
    const Variable* rows = args->get_array_item(1);
    if (rows == nullptr || rows->get_type() != Variable::ARRAY) badArg("Provide parameters in a list format");
    const std::wstring sql = sqlTextOf(args->get_array_item(0));
    for (size_t i = 0; i < rows->get_length(); ++i) {
        Variable* row = rows->get_array_item(i);
        if (row != nullptr && row->get_type() == Variable::EXT_OBJECT) {
            if (!isNamedParamstyle) badArg("Incorrect syntax/unsupported type with batched updates");
            namedInputParamsListOfMaps.push_back(dictionaryOf(row));
        }
        inputParams.push_back(row);
    }
    isBatchUpdate = true;
    cursorType = PREPARED;
    preparse(sql);
    prepare();
    // Raises parameterSets from the 0 that cleanUp() left to the number of rows. An empty list
    // keeps it at 0 and takes the runEmptyBatch() path.
    for (size_t i = 0; i < rows->get_length(); ++i) addBatch();

    if (parameterSets == 0) return runEmptyBatch();
    if (parameters) {
        for (const Parameter* p : parameters->params)
            if (p->mode == Parameter::INPUT_OUTPUT || p->mode == Parameter::OUTPUT)
                throw CoreException(ERROR_PARAMETER, "INOUT/OUT parameters not permitted");
    }
    validatePreparedParameters();
    preparedUpdateExecute();
    return readBatchResults();
}

// With no rows the statement still runs once, with the values it already holds. A none value is
// refused first; a replaced literal is looked up in its first set, other parameters in value.
Variable* Cursor::runEmptyBatch() {
    if (parameters) {
        for (const Parameter* p : parameters->params) {
            const Variable* v = p->mode == Parameter::REPLACED_LITERAL ? (p->values.empty() ? nullptr : p->values[0])
                                                                       : p->value;
            if (v != nullptr && v->is_none()) throw CoreException(ERROR_PARAMETER, "Missing value");
        }
    }
    preparedUpdateExecute();
    return readSingleSetResult();
}

// Even a failed reply may hold a count. It has to be read and recorded before raiseBatchError(),
// which fetches the error text through the same reply reader.
Variable* Cursor::readSingleSetResult() {
    BufferReader& r = reply();
    if (!isSqlSuccess(sqlcode) && r.isEnd()) raiseBatchError(sqlcode);
    const int64_t n = r.getInt();
    batchUpdateCount.push_back(n);
    if (n == 1) rowcount = 1;
    if (!isSqlSuccess(sqlcode)) raiseBatchError(sqlcode);
    return convert_vector_to_array({Variable::new_integer(static_cast<long long>(n))});
}

void Cursor::raiseBatchError(int status) {
    batchUpdateErrorMessages.push_back(getErrorInfo(status));
    sqlcode = status;
    throw SQLException(status, batchUpdateErrorMessages.back());
}

// The reply has one of two forms. Without batchInsertErrorFormat it lists a count per set, or
// nothing under fast insert; with it, the reply lists just the failed rows.
Variable* Cursor::readBatchResults() {
    const int status = sqlcode;
    BufferReader& r = reply();
    // A failed batch whose reply holds no results.
    if (!isSqlSuccess(status) && r.isEnd()) raiseBatchError(status);
    if (!batchInsertErrorFormat) {
        if (m_connection->isFastInsertOption()) {
            // The counts are not sent; only a failure is reported.
            rowcount = 0;
            if (!isSqlSuccess(status)) raiseBatchError(status);
            return nullptr;
        }
        std::vector<Variable*> counts;
        try {
            for (int32_t s = 0; s < parameterSets; ++s) {
                const int64_t n = r.getInt();
                batchUpdateCount.push_back(n);
                // -3 marks a failed set and is not a count: 1, -3, 1 gives a rowcount of 2, while
                // the returned list keeps all three entries.
                if (n != -3) rowcount += n;
                counts.push_back(Variable::new_integer(static_cast<long long>(n)));
            }
            // Raised inside the try so that the handler deletes the integers, which no array owns
            // yet.
            if (!isSqlSuccess(status)) raiseBatchError(status);
        } catch (...) {
            for (Variable* v : counts) delete v;
            throw;
        }
        return convert_vector_to_array(counts);
    }
    if (parameterSets == 1) return readSingleSetResult();
    if (r.isEnd()) throw CoreException(ERROR_MESSAGE_INVALID, "end of wire reached");
    BatchRowResults rows = readBatchRowResults(r, parameterSets, m_connection->streamLocale());
    // A failed batch that names no failed row must not look like success.
    if (rows.failed == 0 && !isSqlSuccess(status)) raiseBatchError(status);
    batchUpdateCount = rows.results;
    for (std::wstring& m : rows.messages) batchUpdateErrorMessages.push_back(std::move(m));
    // Each set that did not fail counts as one row: five sets with two failures give 3.
    rowcount = parameterSets - rows.failed;
    std::unique_ptr<Variable> result(Variable::new_array(static_cast<size_t>(parameterSets)));
    // A set that succeeded is reported as the integer 1, a failed one as its text, so callers can
    // tell them apart by type.
    for (size_t s = 0; s < rows.results.size(); ++s)
        result->set_array_item(s, rows.results[s] == 1 ? Variable::new_integer(1)
                                                      : Variable::new_string(rows.rowTexts[s]));
    return result.release();
}

}  // namespace zorvo
