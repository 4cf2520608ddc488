// Connection (see Connection.h): the two statement caches and their entries
// (ConnectionStatementCache.h). Every lookup, insert and removal runs under
// the connection's exchange lock, so cursors on one connection in several
// threads see consistent maps.

#include "ConnectionStatementCache.h"

#include <cstring>

#include "dbapi/Cursor.h"

namespace zorvo {

// Keeps snapshots of cursors so that a statement text seen before can be looked up instead of
// being worked out again. An entry deep-copies the parameters, the info buffer and, for prepared
// statements, the columns, so it does not depend on the cursor's lifetime. The maps own their
// entries through plain pointers, and the find methods hand those same pointers out; they die with
// removeCachedPrepare or freeStatementCaches, which close() calls, so a user must prevent removal
// meanwhile.
Connection::CachedSQL::CachedSQL(const Cursor* cursor)
    : hasReturnValue(cursor->hasReturnValue),
      statementType(cursor->statementType),
      sqlText(cursor->sqlText),
      parameters(std::make_unique<ParameterCollection>(cursor->parameters.get())),
      additionalParameterInfo_bufferSize(cursor->additionalParameterInfo_bufferSize),
      parserParameterCount(cursor->parserParameterCount) {
    // Without a buffer to copy, the pointer stays null although the size member keeps the cursor's
    // value.
    if (cursor->additionalParameterInfo_buffer && additionalParameterInfo_bufferSize > 0) {
        additionalParameterInfo_buffer = std::make_unique<byte[]>(additionalParameterInfo_bufferSize);
        std::memcpy(additionalParameterInfo_buffer.get(), cursor->additionalParameterInfo_buffer.get(),
                    additionalParameterInfo_bufferSize);
    }
}

Connection::CachedPrepare::CachedPrepare(const Cursor* cursor)
    : CachedSQL(cursor),
      statementID(cursor->statementID),
      multipleResultSets(cursor->multipleResultSets),
      statementFeatureOption(cursor->statementFeatureOption),
      maxRowItemCount(cursor->maxRowItemCount),
      batchInsertErrorFormat(cursor->batchInsertErrorFormat),
      colNameParamNameMap(cursor->colNameParamNameMap) {
    // With room reserved, push_back needs no allocation, so a fresh clone cannot be lost on its
    // way into the list.
    columns.reserve(cursor->columns.size());
    try {
        for (const Column* c : cursor->columns) columns.push_back(c->clone());
    } catch (...) {
        // A constructor that throws gets no destructor call. If the third clone fails, the first
        // two are deleted here.
        for (Column* c : columns) delete c;
        throw;
    }
}

Connection::CachedPrepare::~CachedPrepare() {
    for (Column* c : columns) delete c;
}

Connection::CachedSQL* Connection::findPreParseCache(const std::wstring& sql) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = prePreparseCache.find(sql);
    return it == prePreparseCache.end() ? nullptr : it->second;
}

void Connection::addPreParseCache(const std::wstring& sql, Cursor* cursor) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A full cache evicts nothing: new texts are turned away until the caches are freed.
    if (prePreparseCache.size() >= s_PREPARSE_CACHE_LIMIT) return;
    if (cursor->execParams && !cursor->execParams->isEmpty()) return;
    if (prePreparseCache.count(sql) != 0) return;
    // The unique_ptr owns the entry until the map has it, so a throwing emplace leaks nothing.
    auto entry = std::make_unique<CachedSQL>(cursor);
    prePreparseCache.emplace(sql, entry.get());
    entry.release();
}

void Connection::refreshPreParseParameters(const std::wstring& sqlText, const ParameterCollection* from) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Walks the whole map because the key may differ from the entry's sqlText, and several entries
    // may share one.
    for (auto& [sql, entry] : prePreparseCache) {
        if (entry->sqlText != sqlText || !entry->parameters || entry->parameters->isEmpty()) continue;
        // The copy is complete before the old collection goes, so a failed copy leaves the entry
        // as it was.
        entry->parameters = std::make_unique<ParameterCollection>(from);
    }
}

Connection::CachedPrepare* Connection::findCachedPrepare(const std::wstring& sqlText) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = cachedPrepares.find(sqlText);
    return it == cachedPrepares.end() ? nullptr : it->second;
}

void Connection::addCachedPrepare(Cursor* cursor) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // An existing entry wins; replacing it takes removeCachedPrepare first. Unlike the other
    // cache, this one has no size limit.
    if (cachedPrepares.count(cursor->sqlText) != 0) return;
    auto entry = std::make_unique<CachedPrepare>(cursor);
    cachedPrepares.emplace(cursor->sqlText, entry.get());
    entry.release();
}

void Connection::removeCachedPrepare(const std::wstring& sqlText) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto it = cachedPrepares.find(sqlText);
    if (it == cachedPrepares.end()) return;
    delete it->second;
    // Erasing by iterator does not read sqlText again, so it may even be the deleted entry's own
    // text.
    cachedPrepares.erase(it);
}

size_t Connection::preParseCacheSize() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return prePreparseCache.size();
}

size_t Connection::cachedPreparesSize() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return cachedPrepares.size();
}

void Connection::freeStatementCaches() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Clearing a map of plain pointers frees no entries, so they are deleted first. Both maps
    // remain usable afterwards.
    for (auto& entry : prePreparseCache) delete entry.second;
    prePreparseCache.clear();
    for (auto& entry : cachedPrepares) delete entry.second;
    cachedPrepares.clear();
}

}  // namespace zorvo
