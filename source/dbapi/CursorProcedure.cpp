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

#include <memory>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"

namespace zorvo {

namespace {

BufferReader& present(BufferReader* wire) {
    if (wire == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    return *wire;
}

[[noreturn]] void parameterListMismatch() { throw CoreException(ERROR_PARAMETER, "Parameter list mismatch."); }

[[noreturn]] void notYet() { throw CoreException(ERROR_UNIMPL, "Running stored procedures is not available yet"); }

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
    m_connection->refreshPreParseParameters(sqlText, parameters.get());
    return true;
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

void Cursor::writeStoredProcedureParameters() { notYet(); }
bool Cursor::executeMultipleResultSets(bool) { notYet(); }
void Cursor::storedProcedureQuery() { notYet(); }
void Cursor::storedProcedureUpdate() { notYet(); }
bool Cursor::directExecuteStoredProcedure() { notYet(); }
void Cursor::getResultSet(Variable*) { notYet(); }

}  // namespace zorvo
