// Cursor (see Cursor.h): stored procedures. The reconciliation of the
// caller's markers with the procedure's own parameter list (a return value
// asked for or not, arguments left out), the procedure description of an
// "SP" or "DS" reply, the "SP" preparation and the output values of a reply.
//
// The reconciliation works on `parameters` and `hasReturnValue`:
// - NULL_RETURN_VALUE: the caller asked for a return value the procedure
//   does not have; the output list gets an SQL empty string in front for it.
// - IGNORE_RETURN_VALUE: the procedure has a return value the caller did not
//   ask for; a parameter is inserted at 0 for it and never written.
// - Arguments the caller left out are appended as DEFAULT_PARAMETER.

#include <map>
#include <memory>
#include <vector>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "InStream.h"
#include "OutStream.h"
#include "dbapi/Cursor.h"
#include "dbapi/CursorValues.h"

namespace zorvo {

namespace {

BufferReader& present(BufferReader* wire) {
    if (wire == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    return *wire;
}

[[noreturn]] void parameterListMismatch() { throw CoreException(ERROR_PARAMETER, "Parameter list mismatch."); }

using Dictionary = std::map<Variable*, Variable*>;

// SQL types of output parameters that stand for more than their item.
constexpr int64_t SQL_RESULT_SET = -51;
constexpr int64_t SQL_LONGVARBINARY = -4;
constexpr int64_t SQL_LONGVARCHAR = -1;

[[noreturn]] void nullPointer() { throw CoreException(ERROR_INTERNAL, "null pointer exception"); }
[[noreturn]] void badArg(const char* detail) { throw CoreException(ERROR_BAD_ARG, detail); }
[[noreturn]] void missingValue() { throw CoreException(ERROR_EMPTY_ARG, "Missing value"); }

bool isArray(const Variable* v) { return v != nullptr && v->get_type() == Variable::ARRAY; }

using cursorvalues::writeValue;

bool isReported(Parameter::ParameterMode m) {
    return m == Parameter::INPUT || m == Parameter::INPUT_OUTPUT || m == Parameter::OUTPUT ||
           m == Parameter::RETURN_VALUE;
}

bool isOutputMode(Parameter::ParameterMode m) {
    return m == Parameter::INPUT_OUTPUT || m == Parameter::OUTPUT || m == Parameter::RETURN_VALUE;
}

}  // namespace

bool Cursor::storedProcedureParameterInfo(BufferReader* wire, bool hasReturn, bool /*strict*/) {
    BufferReader& r = present(wire);
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    const int64_t m = r.getInt();
    if (m < 0) throw CoreException(ERROR_PARAMETER, "Invalid number of parameters.");
    if (!parameters) parameters = std::make_unique<ParameterCollection>();
    ParameterCollection& pc = *parameters;
    const auto n = [&pc] { return static_cast<int64_t>(pc.size()); };
    // Every parameter entry takes bytes of the reply: a count that the rest
    // of it cannot hold is refused before anything is added for it.
    const int64_t left = static_cast<int64_t>(r.getListEnd()) - r.getOffset();
    if (m - n() > left) throw CoreException(ERROR_MESSAGE_INVALID, "Invalid parameter count");

    const auto refuse = [&r] {
        r.moveToEnd();
        return false;
    };
    const auto insertFront = [&pc](Parameter::ParameterMode mode) {
        auto p = std::make_unique<Parameter>(mode);
        pc.add(0, p.get());
        p.release();
    };
    const auto appendDefault = [&pc] {
        auto p = std::make_unique<Parameter>(Parameter::DEFAULT_PARAMETER);
        pc.add(p.get());
        p.release();
    };

    const bool callproc = cursorType == CALLABLE;
    if (!callproc && hasReturnValue == IGNORE_RETURN_VALUE) return refuse();

    if (execParams && !execParams->isEmpty()) {
        while (m > n()) insertFront(Parameter::UNKNOWN);
        if (hasReturn) hasReturnValue = IGNORE_RETURN_VALUE;
    } else if (m == n()) {
        const bool fits = hasReturn ? hasReturnValue == HAS_RETURN_VALUE : hasReturnValue == NO_RETURN_VALUE;
        if (!fits) {
            // One marker that stands for the return value the procedure has.
            if (n() != 1 || !hasReturn) return refuse();
            const Parameter::ParameterMode first = pc.get(size_t{0})->mode;
            const bool defaultFirst = first == Parameter::DEFAULT_PARAMETER && hasReturnValue == NO_RETURN_VALUE;
            const bool unknownFirst = first == Parameter::UNKNOWN && hasReturnValue == IGNORE_RETURN_VALUE;
            if (!defaultFirst && !unknownFirst) return refuse();
            delete pc.remove(size_t{0});
            insertFront(Parameter::UNKNOWN);
            hasReturnValue = IGNORE_RETURN_VALUE;
        }
    } else if (m == n() - 1) {
        if (!hasReturn && hasReturnValue == HAS_RETURN_VALUE) {
            hasReturnValue = NULL_RETURN_VALUE;
        } else {
            // A trailing default marker the procedure does not take.
            if (!((n() == 2 && m == 1) || (n() == 1 && m == 0))) return refuse();
            if (pc.get(pc.size() - 1)->mode != Parameter::DEFAULT_PARAMETER) return refuse();
            if (hasReturnValue != (hasReturn ? HAS_RETURN_VALUE : NO_RETURN_VALUE)) return refuse();
            delete pc.remove(pc.size() - 1);
        }
    } else if (m == n() + 1) {
        if (hasReturn && hasReturnValue == NO_RETURN_VALUE) {
            insertFront(Parameter::UNKNOWN);
            hasReturnValue = IGNORE_RETURN_VALUE;
        } else {
            appendDefault();
        }
    } else {
        parameterListMismatchException = true;
        if (hasReturn && hasReturnValue == NO_RETURN_VALUE) {
            hasReturnValue = IGNORE_RETURN_VALUE;
            insertFront(Parameter::OUTPUT);
        }
        while (m > n()) appendDefault();
    }

    readParameterData(&r, m, true);
    // The pre-parse entry of the call takes the reconciled list, named as
    // the caller wrote the markers (a '?' has no name): the server's names
    // would read as named markers at the next pre-parse of the text.
    ParameterCollection reconciled(parameters.get());
    nameAsTheCallerDid(reconciled);
    m_connection->refreshPreParseParameters(sqlText, &reconciled);
    return true;
}

void Cursor::nameAsTheCallerDid(ParameterCollection& pc) const {
    for (Parameter* p : pc.params) {
        const auto it = colNameParamNameMap.find(p->name);
        p->name = it == colNameParamNameMap.end() ? std::wstring() : it->second;
    }
    pc.updateNames();
}

void Cursor::multipleResultSetsMetaData(BufferReader* wire, bool hasReturn, bool strict) {
    multipleResultSets = true;
    mrsDone = false;
    if (!storedProcedureParameterInfo(&present(wire), hasReturn, strict)) parameterListMismatch();
    statementType = cursorType == CALLABLE ? QUERY : cursorType == PREPARED ? PREPARED_CALL_QUERY : DIRECT_CALL_QUERY;
}

void Cursor::processStoredProcedureMetaData(BufferReader* wire, bool strict) {
    BufferReader& r = present(wire);
    const int64_t k = r.getInt();
    if (k < 0) {
        multipleResultSetsMetaData(&r, k != -1, strict);
        return;
    }
    const bool returnsRows = (k & 1) != 0;
    if (returnsRows) columnInfo(&r);
    const bool ok = storedProcedureParameterInfo(&r, k > 1, strict);
    if (strict && (!ok || parameterListMismatchException)) {
        if (!ok && returnsRows) r.moveToEnd();
        parameterListMismatch();
    }
    switch (cursorType) {
    case CALLABLE: statementType = returnsRows ? QUERY : UPDATE; break;
    case PREPARED: statementType = returnsRows ? PREPARED_CALL_QUERY : PREPARED_CALL_UPDATE; break;
    default: statementType = returnsRows ? DIRECT_CALL_QUERY : DIRECT_CALL_UPDATE; break;
    }
}

void Cursor::prepareStoredProcedure() {
    {
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        takeNewStatementID();
        startRequest(SQL_PREPARE_STORED_PROCEDURE).set(sqlText);
        requireSuccess(exchange());
        processStoredProcedureMetaData(&reply(), false);
    }
    if (!multipleResultSets) m_connection->addCachedPrepare(this);
}

void Cursor::getOutputParameters(BufferReader* wire) {
    BufferReader& r = present(wire);
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    const int begin = r.getOffset();
    const bool addNull = hasReturnValue == NULL_RETURN_VALUE;
    const size_t count = parameters ? parameters->size() : 0;
    for (size_t i = addNull ? 1 : 0; i < count; ++i) {
        if (isOutputMode(parameters->get(i)->mode)) {
            r.nextUnlessUndefined();
        } else {
            // A reply cut short is bad input for an input parameter too.
            r.next();
            if (r.isPastLastItem()) throw CoreException(ERROR_END_OF_LIST, "No more data");
        }
    }
    outputParameterList.reset(r.getOutputParameterList(begin, addNull));
    if (addNull) hasReturnValue = HAS_RETURN_VALUE;
    if (parameters) parameters->prepListIndex(outputParameterList.get(), this);
}

void Cursor::writeStoredProcedureParameters() {
    BufferWriter& w = m_outstream->writer();
    const size_t count = parameters ? parameters->size() : 0;
    if (parameterSets != 0) {
        w.set(static_cast<int>(parameterSets));
        w.set(static_cast<unsigned long>(count));
        for (size_t s = 0; s < static_cast<size_t>(parameterSets); ++s) {
            for (const Parameter* p : parameters->params) {
                if (s >= p->values.size()) missingValue();
                writeValue(w, p->values[s], false);
            }
        }
        return;
    }
    const size_t from = hasReturnValue != NO_RETURN_VALUE && count > 0 ? 1 : 0;
    w.set(1);
    w.set(static_cast<unsigned long>(count - from));
    size_t position = 0;  // the caller's value looked at
    size_t element = 0;   // and the element of an ARRAY value there
    const auto advance = [&] {
        if (position < inputParams.size() && isArray(inputParams[position]) &&
            element + 1 < inputParams[position]->get_length()) {
            ++element;
        } else {
            ++position;
            element = 0;
        }
    };
    for (size_t i = from; i < count; ++i) {
        const Parameter* p = parameters->get(i);
        if (p->mode == Parameter::OUTPUT || p->mode == Parameter::DEFAULT_PARAMETER) {
            w.setUndefined();
            // An output has the caller's placeholder (None) in the values;
            // an argument left out or appended has none to skip.
            if (p->mode == Parameter::OUTPUT && !isNamedParamstyle) advance();
            continue;
        }
        if (p->mode != Parameter::INPUT && p->mode != Parameter::INPUT_OUTPUT) continue;
        // A value bound to the parameter (an EXEC argument) is its value;
        // the caller's values belong to the markers.
        if (p->bound && !p->values.empty()) {
            writeValue(w, p->values[0], false);
            continue;
        }
        if (inputParams.empty()) missingValue();
        if (!isNamedParamstyle) {
            if (position >= inputParams.size()) missingValue();
            const Variable* v = inputParams[position];
            if (isArray(v)) {
                if (element >= v->get_length()) missingValue();
                writeValue(w, v->get_array_item(element), false);
            } else {
                writeValue(w, v, false);
            }
            advance();
            continue;
        }
        if (isBatchUpdate) badArg("Batch updates with stored procedures using named parameters isn't allowed");
        if (namedInputParamsListOfMaps.size() != 1 || inputParams.size() != 1) badArg("Only one dictionary expected");
        namedInputParamsMap = namedInputParamsListOfMaps[0];
        for (const auto& [serverName, callerName] : colNameParamNameMap) {
            if (serverName != p->name) continue;
            std::unique_ptr<Variable> key(Variable::new_string(callerName));
            const Variable* found = nullptr;
            bool present = false;
            if (namedInputParamsMap != nullptr) {
                for (const auto& [k, v] : *namedInputParamsMap) {
                    if (k != nullptr && k->equals(key.get())) {
                        found = v;
                        present = true;
                        break;
                    }
                }
            }
            if (!present) throw CoreException(ERROR_BAD_ARG, L"'" + callerName + L"' not found in the list of parameters");
            writeValue(w, found, true);
        }
    }
}

namespace {
constexpr int64_t RESULT_SET = -1;
constexpr int64_t NO_MORE_RESULTS = -2;
[[noreturn]] void invalidResultKind() { throw CoreException(ERROR_MESSAGE_INVALID, "Invalid result type value"); }
}  // namespace

bool Cursor::executeMultipleResultSets(bool validate) {
    fetchDone = false;
    if (validate) validateParameters();
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    BufferWriter& w = startRequest(SQL_EXECUTE_MULTIPLE_RESULT_SETS);
    w.set(0);
    w.set(0);
    writeStoredProcedureParameters();
    // A row block may follow: read as one, with the cursor (a status of 0
    // has the stream ask for the next block at once).
    const int status = exchange(InStream::s_FETCH_DATA);
    requireSuccess(status);
    handleError100(status);
    BufferReader& wire = reply();
    getOutputParameters(&wire);
    currentWire = &wire;
    const int64_t kind = wire.getInt();
    if (kind >= 0) {
        rowcount = kind;
        return false;
    }
    if (kind == RESULT_SET) return true;
    if (kind == NO_MORE_RESULTS) {
        rowcount = -1;
        mrsDone = true;
        return false;
    }
    invalidResultKind();
}

bool Cursor::getMoreResults() {
    requireOpen();
    requireConnection();
    if (mrsDone || !multipleResultSets) return false;
    const bool callsType = statementType == CALL || statementType == CALLWITHRESULT ||
                           statementType == DIRECT_CALL_QUERY || statementType == PREPARED_CALL_QUERY ||
                           (statementType == QUERY && cursorType == CALLABLE);
    if (!callsType) return false;
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // The previous result's block still on the wire is read in first, so
    // the reply read below is the one to "MR".
    cleanUpFetches();
    startRequest(SQL_GET_MORE_RESULTS).set(1);
    const int status = exchange();
    requireSuccess(status);
    BufferReader& wire = reply();
    currentWire = &wire;
    const int64_t kind = wire.getInt();
    if (kind >= 0) {
        rowcount = kind;
        return false;
    }
    if (kind == NO_MORE_RESULTS) {
        rowcount = -1;
        mrsDone = true;
        return false;
    }
    if (kind != RESULT_SET) invalidResultKind();
    columnInfo(&wire);
    takeFirstBlock();  // the block copy, a new row indexer over the new columns
    resultSetsCount = 1;
    if (status == SQL_STATUS_NO_DATA) {
        fetchDone = true;
    } else {
        fetchDone = false;
        requestFetch(m_connection->getNewSequenceNumber());
    }
    return true;
}

Variable* Cursor::nextset() {
    requireOpen();
    if (resultSetsCount < 1) return Variable::new_none();
    return getMoreResults() ? Variable::new_bool(true) : Variable::new_none();
}

void Cursor::startProcedureExecution(const byte* type, const std::wstring* text) {
    BufferWriter& w = startRequest(type);
    if (text != nullptr) w.set(*text);
    w.set(0);
    w.set(0);
    w.set(0);
    writeStoredProcedureParameters();
}

bool Cursor::readProcedureRows(int sequenceNumber) {
    // The rows come in a second reply to the same request: read as a row
    // block, with the cursor (a status of 0 has the stream ask for the next
    // block at once).
    sqlcode = readMessageSql(sequenceNumber, InStream::s_FETCH_DATA);
    requireSuccess(sqlcode);
    handleError100(sqlcode);
    takeFirstBlock();
    return true;
}

void Cursor::storedProcedureQuery() {
    if (multipleResultSets) {
        if (executeMultipleResultSets(false)) {
            columnInfo(&reply());
            takeFirstBlock();
        }
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    startProcedureExecution(SQL_STORED_PROCEDURE_QUERY_EXECUTE, nullptr);
    const int sequenceNumber = sendRequest();
    sqlcode = readMessageSql(sequenceNumber, InStream::s_SEND_DATA);
    if (sqlcode == SQL_STATUS_STATEMENT_GONE) {
        handleError504(sqlcode);
        return;
    }
    requireSuccess(sqlcode);
    if (sqlcode == SQL_STATUS_NO_DATA) {
        fetchDone = true;
        return;
    }
    getOutputParameters(&reply());
    readProcedureRows(sequenceNumber);
}

void Cursor::storedProcedureUpdate() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    startProcedureExecution(SQL_STORED_PROCEDURE_UPDATE_EXECUTE, nullptr);
    const int status = exchange();
    if (isSqlSuccess(status)) {
        getOutputParameters(&reply());
    } else if (status == SQL_STATUS_STATEMENT_GONE) {
        update404();
    } else {
        raiseServerError(status);
    }
}

bool Cursor::directExecuteStoredProcedure() {
    takeNewStatementID();
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    startProcedureExecution(SQL_DIRECT_STORED_PROCEDURE, &sqlText);
    const int sequenceNumber = sendRequest();
    sqlcode = readMessageSql(sequenceNumber, InStream::s_SEND_DATA);
    const int status = sqlcode;
    requireSuccess(status);
    // The list was described before ("SP" or the cache) and carries the
    // server's names: it is described again from the caller's, as at the
    // first reading, else the server's names would stand as the caller's.
    if (parameters) nameAsTheCallerDid(*parameters);
    colNameParamNameMap.clear();
    processStoredProcedureMetaData(&reply(), true);
    if (multipleResultSets) return executeMultipleResultSets(false);
    m_connection->addCachedPrepare(this);
    if (status == SQL_STATUS_NO_DATA) {
        fetchDone = true;
        return true;
    }
    getOutputParameters(&reply());
    const bool update = statementType == UPDATE || statementType == DIRECT_CALL_UPDATE ||
                        statementType == PREPARED_CALL_UPDATE;
    return update ? false : readProcedureRows(sequenceNumber);
}

void Cursor::getResultSet(Variable* oref) {
    if (oref == nullptr) nullPointer();
    if (oref->is_none()) return;
    spReturnResultSetType = true;
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    BufferWriter& w = startRequest(SQL_GET_RESULT_SET_OBJECT);
    w.set(oref);
    w.set(0);
    const int status = exchange();
    requireSuccess(status);
    handleError100(status);
    columnInfo(&reply());
    takeFirstBlock();
    if (fetchDone) return;
    // Further blocks are asked for with the result set's reference.
    keepResultSetOref(oref);
    requestFetch(m_connection->getNewSequenceNumber());
}

Variable* Cursor::callproc(const Variable* args) {
    requireOpen();
    requireConnection();
    cleanUp();
    inputParams.clear();
    namedInputParamsListOfMaps.clear();
    namedInputParamsMap = nullptr;
    if (args == nullptr || args->get_type() != Variable::ARRAY || args->get_length() < 1) nullPointer();
    const std::wstring text = cursorvalues::sqlTextOf(args->get_array_item(0));
    if (args->get_length() >= 2) {
        Variable* values = args->get_array_item(1);
        if (values == nullptr) nullPointer();
        if (values->get_type() == Variable::EXT_OBJECT) {
            if (!isNamedParamstyle) badArg("Incorrect syntax/unsupported type with batched updates");
            inputParams.push_back(values);
            namedInputParamsListOfMaps.push_back(static_cast<Dictionary*>(values->get_pointer()));
        } else if (values->get_type() == Variable::ARRAY) {
            for (size_t i = 0; i < values->get_length(); ++i) inputParams.push_back(values->get_array_item(i));
        } else {
            badArg("Provide parameters in a list format");
        }
    }
    cursorType = CALLABLE;
    preparse(text);
    if (statementType == DIRECT_CALL_QUERY || statementType == PREPARED_CALL_QUERY) cleanUpQuery();
    if (!getCachedInfo()) prepareStoredProcedure();

    if (multipleResultSets) {
        const bool resultSet = executeMultipleResultSets(true);
        // The first result is a result set: its columns and first rows
        // follow in the reply.
        if (resultSet) {
            columnInfo(&reply());
            takeFirstBlock();
        }
        return Variable::new_bool(resultSet);
    }
    if (statementType == QUERY || statementType == PREPARED_CALL_QUERY) {
        executeQuery();
        rowcount = -1;
        if (fetchDone && reply().getListEnd() == 0) return Variable::new_none();
    } else {
        executeUpdate();  // reads the update count after the outputs
    }
    return processReturnValues();
}

Variable* Cursor::processReturnValues() {
    std::vector<std::unique_ptr<Variable>> items;
    const size_t count = parameters && outputParameterList ? parameters->size() : 0;
    for (size_t i = 0; i < count; ++i) {
        const Parameter* p = parameters->get(i);
        if (!isReported(p->mode)) continue;
        const int offset = parameters->getUserListOffset(static_cast<int>(i) + 1);
        std::unique_ptr<Variable> v(outputParameterList->getAtOffset(offset));
        if (p->type == SQL_RESULT_SET) {
            // The rows of the result set as one item, then one item for
            // each further result set.
            getResultSet(v.get());
            items.emplace_back(fetchall());
            while (true) {
                std::unique_ptr<Variable> more(nextset());
                if (more->is_none()) break;
                items.emplace_back(fetchall());
            }
            continue;
        }
        if (p->type == SQL_LONGVARBINARY || p->type == SQL_LONGVARCHAR) {
            items.emplace_back(getStream(v, p->type == SQL_LONGVARBINARY));
            continue;
        }
        // Three item forms stand for values of their own: null and 03 01 01
        // are none, the SQL empty string is an empty 8-bit text.
        const ListItem& item = *outputParameterList->getListItem();
        const byte* b = item.m_buffer + offset;
        const size_t left = item.m_listBufferEnd - static_cast<size_t>(offset);
        if ((left >= 2 && b[0] == 0x02 && b[1] == 0x01) || (left >= 3 && b[0] == 0x03 && b[1] == 0x01 && b[2] == 0x01))
            v.reset(Variable::new_none());
        else if (left >= 3 && b[0] == 0x03 && b[1] == 0x01 && b[2] == 0x00)
            v.reset(Variable::new_string(""));
        items.push_back(std::move(v));
    }
    if (items.empty()) return Variable::new_none();
    std::vector<Variable*> raw;
    for (auto& v : items) raw.push_back(v.release());
    return convert_vector_to_array(raw);
}

}  // namespace zorvo
