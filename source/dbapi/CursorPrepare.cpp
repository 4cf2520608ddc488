// Cursor (see Cursor.h): turning the caller's SQL text into the statement
// to send (the pre-parse, with the connection's pre-parse cache), checking
// the caller's values against its markers, and preparing it on the server
// ("PP") unless the connection's prepared-statement cache holds it.
//
// The pre-parse cache keeps only what does not depend on the caller's
// values: a cache hit skips the parse, never the value checks.

#include <cstring>
#include <map>
#include <memory>

#include "BufferReader.h"
#include "BufferWriter.h"
#include "Connection.h"
#include "ConnectionStatementCache.h"
#include "CoreException.h"
#include "dbapi/Cursor.h"
#include "dbapi/preparser/parser.h"

namespace zorvo {

namespace {

using Dictionary = std::map<Variable*, Variable*>;

// Marked noreturn, so code after a failed check may rely on the condition: checkValueTypes reads
// v->get_type() straight after badArg has handled a null v.
[[noreturn]] void badArg(const char* detail) { throw CoreException(ERROR_BAD_ARG, detail); }

// A type a parameter value may have inside a row or a dictionary: at most
// DATETIME, and not one of the object, array, list and reference types.
bool isElementType(Variable::Type t) {
    // The range test relies on the order of the enumerators in Variable::Type: a type added
    // between EXT_OBJECT and TAVOREFERENCE is refused, one added elsewhere below DATETIME is
    // accepted.
    return t <= Variable::DATETIME && (t < Variable::EXT_OBJECT || t > Variable::TAVOREFERENCE);
}

// A type a value standing alone may not have.
bool isRejectedSingleType(Variable::Type t) {
    // ARRAY is not listed because checkValueTypes handles arrays in a branch of their own before
    // it asks this.
    return t == Variable::EXT_OBJECT || t == Variable::CORE_OBJECT || t == Variable::TAVOLIST ||
           t == Variable::TAVOREFERENCE;
}

bool isTextKey(const Variable* key) {
    // A null key counts as not text, so a dictionary holding one is refused with the same message
    // as a key of a wrong type.
    if (key == nullptr) return false;
    const Variable::Type t = key->get_type();
    return t == Variable::CCHARS || t == Variable::WCHARS || t == Variable::UCHARS;
}

// The dictionary's value under the text `name`, found with Variable::equals.
bool dictionaryHolds(const Dictionary& d, const std::wstring& name, const Variable** value) {
    std::unique_ptr<Variable> key(Variable::new_string(name));
    // The map is ordered by the address of its keys, so find() with a newly made key could not
    // match; the entries are walked and compared by content instead.
    for (const auto& [k, v] : d) {
        if (k != nullptr && k->equals(key.get())) {
            *value = v;
            return true;
        }
    }
    // *value is left untouched here, so the caller may read it only after a true result.
    return false;
}

bool isNone(const Variable* v) { return v == nullptr || v->is_none(); }

// An owned copy of `size` bytes, or null when there are none.
std::unique_ptr<byte[]> copyOf(const byte* bytes, int32_t size) {
    if (bytes == nullptr || size <= 0) return nullptr;
    auto copy = std::make_unique<byte[]>(static_cast<size_t>(size));
    std::memcpy(copy.get(), bytes, static_cast<size_t>(size));
    return copy;
}

}  // namespace

// Checks types and shapes before anything is known of the markers. An empty row is reported
// through missing instead of thrown, because it is an error only if the statement has parameters,
// which preparse tests afterwards. The named branch leaves missing false and moves
// namedInputParamsMap along the dictionaries as it goes.
void Cursor::checkValueTypes(bool& missing) {
    missing = false;
    if (!isNamedParamstyle) {
        size_t firstWidth = 0;
        for (size_t i = 0; i < inputParams.size(); ++i) {
            const Variable* v = inputParams[i];
            size_t width = 1;
            if (v == nullptr) badArg("Unsupported argument type");
            if (v->get_type() == Variable::ARRAY) {
                // An array stands for one row of a batch, so outside a batch it is refused as a
                // value.
                if (!isBatchUpdate) badArg("Unsupported argument type");
                width = v->get_length();
                for (size_t k = 0; k < width; ++k) {
                    const Variable* e = v->get_array_item(k);
                    if (e == nullptr || !isElementType(e->get_type())) badArg("Unsupported argument type");
                }
                if (width == 0) missing = true;
            } else if (isRejectedSingleType(v->get_type())) {
                badArg("Unsupported argument type");
            }
            // All values must be as wide as the first, a plain value counting as 1. Rows (1, 2)
            // and (3) have widths 2 and 1 and are refused. A plain value next to a row of one
            // element passes here, and checkParameterValues refuses that mix for a batch whose
            // statement has positional parameters.
            if (i == 0) {
                firstWidth = width;
            } else if (width != firstWidth) {
                badArg("Parameter count does not match");
            }
        }
        return;
    }

    if (inputParams.empty()) throw std::out_of_range("named style without parameter values");
    if (inputParams[0] == nullptr || inputParams[0]->get_type() != Variable::EXT_OBJECT)
        badArg("Unsupported syntax for named parameters, use a dictionary");
    size_t previous = 0;
    for (size_t j = 0; j < namedInputParamsListOfMaps.size(); ++j) {
        namedInputParamsMap = namedInputParamsListOfMaps[j];
        const Dictionary* d = namedInputParamsMap;
        if (d == nullptr || d->empty()) {
            // A callproc may pass one empty dictionary: checkParameterValues then counts no caller
            // values and makes the procedure's parameters outputs.
            if (cursorType == CALLABLE && namedInputParamsListOfMaps.size() == 1 && inputParams.size() == 1 &&
                !isBatchUpdate)
                return;
            throw CoreException(ERROR_EMPTY_ARG, "Dictionary is empty");
        }
        for (const auto& [k, v] : *d) {
            if (!isTextKey(k)) badArg("Dictionary keys should be of string type");
            if (v == nullptr || !isElementType(v->get_type())) badArg("Unsupported argument type");
        }
        // Equal sizes are enforced here because checkParameterValues compares the number of
        // markers with the first dictionary only. Dictionaries of 2 and 1 pairs stop at the second
        // one.
        if (j > 0 && d->size() != previous) badArg("Number of key/value pairs in each dictionary do not match");
        previous = d->size();
    }
}

void Cursor::preparse(const std::wstring& sql) {
    bool missing = false;
    {
        // The lock is held through the whole hit branch because hit points into the connection's
        // cache while its contents are being copied.
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        if (const Connection::CachedSQL* hit = m_connection->findPreParseCache(sql)) {
            hasReturnValue = hit->hasReturnValue;
            statementType = hit->statementType;
            sqlText = hit->sqlText;
            // The cursor works on a collection of its own, since checkParameterValues may turn
            // modes from INPUT to OUTPUT to suit this call's values.
            parameters = std::make_unique<ParameterCollection>(hit->parameters.get());
            parserParameterCount = hit->parserParameterCount;
            additionalParameterInfo_bufferSize = hit->additionalParameterInfo_bufferSize;
            additionalParameterInfo_buffer =
                copyOf(hit->additionalParameterInfo_buffer.get(), additionalParameterInfo_bufferSize);
            // copyOf returns null for an empty or absent buffer; the size is reset with it so that
            // the two members agree.
            if (!additionalParameterInfo_buffer) additionalParameterInfo_bufferSize = 0;
            checkValueTypes(missing);
            if (missing && parserParameterCount != 0) throw CoreException(ERROR_EMPTY_ARG, "Missing value");
            checkParameterValues();
            return;
        }
    }

    parameters = std::make_unique<ParameterCollection>();
    // Runs before the parse, so values of an unsupported type are refused without parsing the text
    // or adding a cache entry.
    checkValueTypes(missing);

    // A preparser that is already set is used with its earlier results and sql is not parsed, so
    // it must have been made for this same text.
    if (!preparser) {
        const bool delIds = m_connection->information().delimitedIDs == 1;
        preparser = std::make_unique<Parser>(sql, delIds, 0);
        preparser->preparse();
        execParams = preparser->getExecParams();
        const ListWriter* info = preparser->getParamInfo();
        additionalParameterInfo_bufferSize = info != nullptr ? info->getOffset() : 0;
        additionalParameterInfo_buffer =
            copyOf(info != nullptr ? info->getBuffer() : nullptr, additionalParameterInfo_bufferSize);
    }
    statementType = preparser->getStatementType();
    sqlText = preparser->getPreparsedSQL();
    parserParameterCount = preparser->getParametersCount();
    if (missing && parserParameterCount != 0) throw CoreException(ERROR_EMPTY_ARG, "Missing value");

    // Other statement types leave hasReturnValue as it was.
    if (statementType == CALLWITHRESULT) hasReturnValue = HAS_RETURN_VALUE;
    if (statementType == CALL) hasReturnValue = NO_RETURN_VALUE;
    buildParameters(preparser.get());
    // Cached before the value checks: the entry holds nothing they change.
    if (statementType != DDL_ALTER_DROP && statementType != DDL_OTHER && statementType != STMT_USE)
        m_connection->addPreParseCache(sql, this);
    // If this throws, the entry just cached stays, so a repeat of the same text with correct
    // values can skip the parse.
    checkParameterValues();
}

// buildParameters adds to the collection that is already there; unlike preparse, this method does
// not start a new one.
void Cursor::updateParameters(Parser* p) {
    buildParameters(p);
    checkParameterValues();
}

// Turns the parser's items into this cursor's parameters, one for one and in the same order. That
// order matters: item i and parsed[i] describe the same marker, and in a collection that starts
// empty i is also the new parameter's position.
void Cursor::buildParameters(Parser* p) {
    if (p == nullptr || p->getParametersCount() == 0) return;
    if (!parameters) parameters = std::make_unique<ParameterCollection>();
    // The parser's own parameters, EXEC arguments left out, in the order of
    // getParameters().
    std::vector<const Parameter*> parsed;
    for (const Parameter* q : p->getParameterCollection()->params)
        if (!q->isExecParam()) parsed.push_back(q);

    const std::vector<Parser::ParserParameter> items = p->getParameters();
    // Maps the caller's marker number, counted from 1, to its position among all parameters; slot
    // 0 stays -1. Items c, ?, d, ? give userIndex[1] = 1, userIndex[2] = 3 and a userParamCnt of
    // 2.
    parameters->userIndex.assign(p->getParametersCount() + 1, -1);
    int32_t u = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Parser::ParserParameter& item = items[i];
        if (item.type == L'c') {
            auto literal = std::make_unique<Parameter>(item.value != nullptr ? item.value->make_clone_COPY()
                                                                             : Variable::new_none());
            literal->paramType = L'c';
            parameters->add(literal.get());
            // Ownership is given up only after add has returned, so a throw inside add still frees
            // the parameter. The other branches do the same.
            literal.release();
        } else if (item.type == L'd') {
            auto omitted = std::make_unique<Parameter>(Parameter::DEFAULT_PARAMETER);
            parameters->add(omitted.get());
            omitted.release();
        } else if (item.type == L'?') {
            // The return value of a callproc is also written as a marker, but the caller supplies
            // nothing for it. It gets a position in the collection without advancing u.
            if (cursorType == CALLABLE && parsed[i]->mode == Parameter::RETURN_VALUE) {
                auto ret = std::make_unique<Parameter>(Parameter::RETURN_VALUE, L'?');
                parameters->add(ret.get());
                ret.release();
                continue;
            }
            auto input = std::make_unique<Parameter>(Parameter::INPUT, L'?');
            input->name = parsed[i]->name;
            parameters->addUserParam(input.get());
            input.release();
            ++u;
            if (static_cast<size_t>(u) < parameters->userIndex.size()) parameters->userIndex[u] = static_cast<int32_t>(i);
        } else {
            throw CoreException(ERROR_INTERNAL, "Should not have gotten here...");
        }
    }
    parameters->userParamCnt = u;
    for (const Parameter* q : parameters->params) {
        if (!q->name.empty()) {
            parameters->updateNames();
            break;
        }
    }
}

// Matches the number of markers with the caller's values and, for a callproc, decides which
// parameters are outputs. It needs the modes and names set by buildParameters or copied from the
// cache, and the value types already checked by checkValueTypes.
void Cursor::checkParameterValues() {
    if (!parameters || parameters->isEmpty()) return;
    // Caller's markers (q) and whether one of them is named. Only they are
    // inputs before the server describes the statement.
    size_t q = 0;
    bool named = false;
    for (const Parameter* p : parameters->params) {
        if (p->mode != Parameter::INPUT) continue;
        ++q;
        if (!p->name.empty()) named = true;
    }
    // A lone named marker switches the cursor to named style. This lets a batch of plain values
    // such as 5, 6, 7 feed it: the first value is no dictionary, so the batch branch below
    // returns, and writeParameterSets writes one value per set.
    if (named && !isNamedParamstyle) {
        if (parameters->size() != 1) badArg("Unsupported syntax for named parameters, use a dictionary");
        isNamedParamstyle = true;
    }

    const bool callproc = cursorType == CALLABLE;
    if (isBatchUpdate) {
        if (inputParams.empty()) return;
        const Variable* first = inputParams[0];
        if (isNamedParamstyle) {
            if (first != nullptr && first->get_type() == Variable::EXT_OBJECT) {
                namedInputParamsMap = static_cast<Dictionary*>(first->get_pointer());
                if (namedInputParamsMap == nullptr || q != namedInputParamsMap->size())
                    badArg("Parameter mismatch for batched named parameters");
            }
            return;
        }
        // A batch is either all rows or all plain values. With two markers, rows (1, 2) and (3, 4)
        // pass; plain values supply one value per set and so need exactly one marker.
        const bool rows = first != nullptr && first->get_type() == Variable::ARRAY;
        if (rows && q != first->get_length()) badArg("Parameter mismatch");
        if (!rows && q != 1) badArg("Parameter mismatch");
        for (size_t i = 1; i < inputParams.size(); ++i) {
            const bool isRow = inputParams[i] != nullptr && inputParams[i]->get_type() == Variable::ARRAY;
            if (isRow != rows) badArg("Inconsistent type in user parameters");
            if (rows && inputParams[i]->get_length() != q) badArg("Parameter mismatch");
        }
        return;
    }

    // A callproc may give fewer values than there are markers, because the positions left over
    // become outputs below.
    if (!isNamedParamstyle) {
        if (!callproc && q != inputParams.size()) badArg("Incorrect number of parameters");
    } else {
        if (inputParams.size() != 1 || inputParams[0] == nullptr ||
            inputParams[0]->get_type() != Variable::EXT_OBJECT)
            badArg("Incorrect syntax/unsupported type for non-batch SQL statements with named parameters");
        namedInputParamsMap = static_cast<Dictionary*>(inputParams[0]->get_pointer());
        if (!callproc && (namedInputParamsMap == nullptr || q != namedInputParamsMap->size()))
            badArg("Incorrect number of named parameters");
    }
    if (!callproc) return;

    // The outputs of a callproc: values of type NONE, and every position
    // past the caller's values.
    const size_t t = parameters->size();
    const size_t a = isNamedParamstyle ? (namedInputParamsMap ? namedInputParamsMap->size() : 0) : inputParams.size();
    if (a > t) return;
    size_t k = 0;
    for (Parameter* p : parameters->params) {
        // These two take no value from the caller, so they do not advance k. For a return value
        // followed by three markers and the values (7, None), a is 2: the first marker stays an
        // input, the second is an output for its None, and the third because k has reached a.
        if (p->mode == Parameter::DEFAULT_PARAMETER || p->mode == Parameter::RETURN_VALUE) continue;
        bool output = k >= a;
        if (!output) {
            if (isNamedParamstyle) {
                const Variable* v = nullptr;
                output = namedInputParamsMap != nullptr && dictionaryHolds(*namedInputParamsMap, p->name, &v) &&
                         isNone(v);
            } else {
                output = inputParams[k] != nullptr && inputParams[k]->is_none();
            }
        }
        // writeParameterSets sends no item for an OUTPUT parameter, so a None given to a callproc
        // is not sent as a value.
        if (output) p->mode = Parameter::OUTPUT;
        ++k;
    }
}

// The two DDL types are prepared anew without looking in the cache. For other statements a usable
// entry replaces the exchange with the server.
void Cursor::prepare() {
    if (statementType == DDL_ALTER_DROP || statementType == DDL_OTHER || !getCachedInfo()) prepareNew();
}

void Cursor::prepareNew() {
    takeNewStatementID();
    {
        // The lock covers the request, the reply and its decoding, so no other exchange on the
        // connection comes in between.
        std::lock_guard<std::recursive_mutex> guard(exchangeLock());
        startRequest(SQL_PREPARE);
        writeStatementHead();
        requireSuccess(exchange());
        BufferReader& r = reply();
        // The parts of the reply are read from one reader in the order they arrive, so these three
        // steps cannot be swapped, and each must consume exactly its own part.
        if (m_connection->isFastOption()) checkStatementFeature(&r);
        if (statementType == QUERY) columnInfo(&r);
        parameterInfo(&r);
    }
    // Reached only when the server accepted the statement and the reply was decoded; a failure
    // above throws first and caches nothing.
    if (addToServerCache) m_connection->addCachedPrepare(this);
}

bool Cursor::getCachedInfo() {
    std::lock_guard<std::recursive_mutex> guard(exchangeLock());
    // The key is the pre-parsed text, not the caller's, so different texts that pre-parse to the
    // same sqlText share one entry. The lock stays held while prepareCached reads through e.
    Connection::CachedPrepare* e = m_connection->findCachedPrepare(sqlText);
    return e != nullptr && prepareCached(e);
}

// Takes over the state of a statement already prepared on the server. On false the cursor may
// already carry the entry's statement ID; prepare then calls prepareNew, which takes a new one.
bool Cursor::prepareCached(Connection::CachedPrepare* e) {
    if (e == nullptr) return false;
    if (!parameters) parameters = std::make_unique<ParameterCollection>();
    statementID = e->statementID;
    statementFeatureOption = e->statementFeatureOption;
    const bool callType = statementType == CALL || statementType == CALLWITHRESULT;
    if (!callType) {
        if (statementType == QUERY) {
            retireColumns();
            // The columns are cloned because the entry can be freed by removeCachedPrepare while
            // this cursor is still using them.
            for (const Column* c : e->columns) columns.push_back(c->clone());
        }
    } else {
        if (parameters->size() != e->parameters->size()) {
            // The entry has one parameter more, for a return value this call does not ask for. An
            // output is put in front to line the positions up: two parameters against three become
            // three, with the caller's now at 1 and 2.
            if (statementType == CALL && hasReturnValue == NO_RETURN_VALUE &&
                e->hasReturnValue == IGNORE_RETURN_VALUE && parameters->size() + 1 == e->parameters->size()) {
                auto ret = std::make_unique<Parameter>(Parameter::OUTPUT);
                parameters->add(0, ret.get());
                ret.release();
            } else if (e->parameters->size() == 0 && parameters->size() == 1) {
                parameters->clear();
            } else {
                // e is freed here and must not be used again.
                m_connection->removeCachedPrepare(sqlText);
                return false;
            }
        }
        // The entry tells what the procedure turned out to be, which the text of the call does not
        // show. The PREPARED_CALL types keep it apart from a plain query, and requestFetch relies
        // on this to choose the procedure's fetch request.
        if (e->statementType == QUERY)
            statementType = PREPARED_CALL_QUERY;
        else if (e->statementType == UPDATE)
            statementType = PREPARED_CALL_UPDATE;
        else
            statementType = e->statementType;
        hasReturnValue = e->hasReturnValue;
        multipleResultSets = e->multipleResultSets;
        mrsDone = false;
        if (!e->multipleResultSets &&
            (statementType == QUERY || statementType == DIRECT_CALL_QUERY || statementType == PREPARED_CALL_QUERY)) {
            retireColumns();
            for (const Column* c : e->columns) columns.push_back(c->clone());
        }
    }

    // The caller's names are saved before updateParameterInfo brings in the entry's data. Outside
    // callproc they are put back afterwards, since writeParameterSets looks up dictionary values
    // by these names.
    std::vector<std::wstring> names;
    if (isNamedParamstyle)
        for (const Parameter* p : parameters->params) names.push_back(p->name);
    parameters->updateParameterInfo(e->parameters.get());
    if (isNamedParamstyle && cursorType != CALLABLE && names.size() == parameters->size()) {
        for (size_t i = 0; i < names.size(); ++i) parameters->params[i]->name = names[i];
        parameters->updateNames();
    }

    maxRowItemCount = e->maxRowItemCount;
    batchInsertErrorFormat = e->batchInsertErrorFormat;
    colNameParamNameMap = e->colNameParamNameMap;
    // Without a map from the entry, one is built from each parameter's present name to the name
    // the caller used at that position. With a repeated name, emplace keeps the first pair.
    if (isNamedParamstyle && colNameParamNameMap.empty() && parameters->hasNamedParameters()) {
        for (size_t i = 0; i < names.size() && i < parameters->size(); ++i)
            colNameParamNameMap.emplace(parameters->params[i]->name, names[i]);
    }
    return true;
}

}  // namespace zorvo
