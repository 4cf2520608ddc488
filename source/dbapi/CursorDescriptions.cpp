// Cursor (see Cursor.h): the readers of the feature block, the column
// descriptions and the parameter descriptions of a reply. They read list
// items from a reply reader and touch no socket.

#include <memory>
#include <utility>

#include "Connection.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"

namespace zorvo {

namespace {

// The reader, which must be given.
BufferReader& present(BufferReader* wire) {
    if (wire == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    return *wire;
}

[[noreturn]] void invalidParameterCount() { throw CoreException(ERROR_PARAMETER, "Invalid number of parameters."); }

// Flag `position` of a column's flag text: the character with code 1 is
// true; a position past the end of the text is false.
bool flagAt(const std::wstring& flags, size_t position) { return position < flags.size() && flags[position] == 1; }

}  // namespace

void Cursor::checkStatementFeature(BufferReader* wire) {
    requireOpen();
    BufferReader& r = present(wire);
    statementFeatureOption = r.getInt();
    const auto kind = static_cast<int32_t>(statementFeatureOption);
    maxRowItemCount = kind == FEATURE_FAST_SELECT || kind == FEATURE_FAST_INSERT ? r.getInt() : 0;
}

void Cursor::columnInfo(BufferReader* wire) {
    requireOpen();
    BufferReader& r = present(wire);
    const int64_t n = r.getInt();
    // Whatever this reply describes, the previous statement's columns are no
    // longer the cursor's description.
    retireColumns();
    if (n < 1) return;

    // Each column takes at least ten items, so the loop ends at the end of
    // the reply whatever n claims; nothing is reserved from n.
    std::vector<std::unique_ptr<Column>> read;
    const bool fastSelect = statementFeatureOption == FEATURE_FAST_SELECT;
    for (int64_t i = 0; i < n; ++i) {
        auto c = std::make_unique<Column>();
        c->name = r.getWideString();
        c->type = r.getInt();
        c->precision = r.getInt();
        c->scale = r.getInt();
        c->nullable = r.getInt();
        c->label = r.getWideString();
        c->tableName = r.getWideString();
        c->schema = r.getWideString();
        c->catalog = r.getWideString();
        const std::wstring flags = r.getWideString();
        c->isAutoIncrement = flagAt(flags, 0);
        c->isCaseSensitive = flagAt(flags, 1);
        c->isCurrency = flagAt(flags, 2);
        c->isReadOnly = flagAt(flags, 3);
        c->isRowId = flagAt(flags, 11);
        c->slotPosition = fastSelect ? r.getInt() : i + 1;
        read.push_back(std::move(c));
    }
    columns.reserve(read.size());
    for (auto& c : read) columns.push_back(c.release());
}

void Cursor::parameterInfo(BufferReader* wire) {
    requireOpen();
    BufferReader& r = present(wire);
    const int64_t n = r.getInt();
    const size_t expected = parameters ? parameters->size() : 0;
    if (n < 0 || static_cast<uint64_t>(n) != expected) invalidParameterCount();
    readParameterData(wire, n, false);
    const int64_t flags = r.getInt();
    addToServerCache = (flags & FLAG_STATEMENT_CACHED) != 0;
    if (m_connection->information().protocolVersion > s_LAST_PROTOCOL_WITHOUT_BATCH_ERRORS)
        batchInsertErrorFormat = (flags & FLAG_BATCH_INSERT_ERRORS) != 0;
}

void Cursor::readParameterData(BufferReader* wire, int64_t count, bool procedureForm) {
    BufferReader& r = present(wire);
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    if (count < 0) invalidParameterCount();
    if (count == 0 && !parameters) return;
    ParameterCollection none;
    ParameterCollection& pc = parameters ? *parameters : none;
    // Entries past the collection are refused before the caller numbering
    // is sized from the count, with the error the loop would give there.
    if (static_cast<uint64_t>(count) > pc.size()) pc.get(pc.size());

    pc.userIndex.assign(static_cast<size_t>(count) + 1, -1);
    const bool fastInsert = statementFeatureOption == FEATURE_FAST_INSERT;
    std::wstring tablePrefix;
    int32_t userCount = 0;
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        Parameter& p = *pc.get(i);
        p.type = r.getInt();
        p.precision = r.getInt();
        p.scale = r.getInt();
        if (fastInsert) {
            p.nullable = r.getInt();
            p.slotPosition = r.getInt();
            p.truncate = r.getInt();
            if (i == 0) tablePrefix = r.getWideString() + L".";
            p.name = tablePrefix + r.getWideString();
        } else {
            p.nullable = r.getInt();
            p.slotPosition = static_cast<int64_t>(i);
        }
        if (procedureForm) {
            const std::wstring callerName = std::move(p.name);
            p.name = r.getWideString();
            r.getInt();  // not used by the client
            if (!callerName.empty()) colNameParamNameMap.emplace(p.name, callerName);
        }
        if (p.mode != Parameter::REPLACED_LITERAL) pc.userIndex[static_cast<size_t>(++userCount)] = static_cast<int32_t>(i);
    }
    pc.userParamCnt = userCount;
    if (procedureForm) pc.updateNames();
}

}  // namespace zorvo
