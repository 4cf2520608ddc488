// The entries of a connection's two statement caches: the pre-parse cache,
// keyed by the SQL text as the caller gave it, and the prepared-statement
// cache, keyed by the pre-parsed text. Built from a cursor, copied back
// into a cursor by its preparation; owned by the connection.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "ListType.h"
#include "dbapi/Column.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/StatementType.h"

namespace zorvo {

// What a statement's pre-parse yields independently of the caller's values:
// its type, pre-parsed text, parameters as the markers made them (before
// any value check or output marking) and parameter-information bytes.
// Owns deep copies of all of them.
struct Connection::CachedSQL {
    explicit CachedSQL(const Cursor* cursor);
    virtual ~CachedSQL() = default;
    CachedSQL(const CachedSQL&) = delete;
    CachedSQL& operator=(const CachedSQL&) = delete;

    int32_t hasReturnValue;
    StatementType statementType;
    std::wstring sqlText;
    std::unique_ptr<ParameterCollection> parameters;
    std::unique_ptr<byte[]> additionalParameterInfo_buffer;
    int32_t additionalParameterInfo_bufferSize;
    int32_t refCount = 1;
    // Markers the caller supplies values for, as the parser counted them.
    size_t parserParameterCount = 0;
};

// A statement the server holds prepared: the pre-parse part, the statement
// identifier and what the prepare reply described. Owns clones of the
// columns.
struct Connection::CachedPrepare : Connection::CachedSQL {
    explicit CachedPrepare(const Cursor* cursor);
    ~CachedPrepare() override;

    int32_t statementID;
    std::vector<Column*> columns;
    bool multipleResultSets;
    int64_t statementFeatureOption;
    int64_t maxRowItemCount;
    bool batchInsertErrorFormat;
    std::map<std::wstring, std::wstring> colNameParamNameMap;
};

}  // namespace zorvo
