// ParameterCollection: lookups by name and number, the caller numbering,
// the output-list index and the copies the statement caches make.

#include "dbapi/ParameterCollection.h"

#include <algorithm>
#include <memory>

#include "CoreException.h"
#include "dbapi/ResultSetRow.h"

namespace zorvo {

namespace {

// Names match without regard to ASCII case; other characters match exactly.
std::wstring upperName(const std::wstring& name) {
    std::wstring upper(name);
    for (wchar_t& c : upper)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return upper;
}

[[noreturn]] void noSuchParameter(const std::wstring& name) {
    throw CoreException(ERROR_PARAMETER, L"No such parameter: " + name);
}

template <typename N>
[[noreturn]] void invalidNumber(N n) {
    throw CoreException(ERROR_PARAMETER, L"Invalid parameter number: " + std::to_wstring(n));
}

}  // namespace

// Builds new parameters from the descriptions and literals of `from`; bound values are not carried
// over. `userIndex` holds positions rather than pointers, so it stays valid for the copies as it
// is.
ParameterCollection::ParameterCollection(const ParameterCollection* from) {
    if (from == nullptr) return;
    params.reserve(from->params.size());
    try {
        for (const Parameter* source : from->params) {
            auto copy = std::make_unique<Parameter>();
            copy->copyCachedInfo(source, true);
            params.push_back(copy.get());
            copy.release();
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the copies made
        // so far are deleted here.
        for (Parameter* p : params) delete p;
        throw;
    }
    userParamCnt = from->userParamCnt;
    userIndex = from->userIndex;
    if (from->hasNamedParameters()) updateNames();
}

ParameterCollection::~ParameterCollection() {
    releaseParamRow();
    for (Parameter* p : params) delete p;
}

void ParameterCollection::releaseParamRow() {
    if (paramRow == nullptr) return;
    // The row object is dropped first, because `offsets` cannot be read once `paramRow` itself may
    // be gone.
    if (paramRow->offsets != nullptr) paramRow->offsets->decrement_reference_count();
    paramRow->decrement_reference_count();
    paramRow = nullptr;
}

// Only the count changes here; `userIndex`, which maps the caller's numbers to positions, is left
// to others.
bool ParameterCollection::addUserParam(Parameter* p) {
    add(p);
    ++userParamCnt;
    return true;
}

// An index equal to the size appends. Later parameters move up by one, but `paramNames` and
// `userIndex` keep their old positions, so `updateNames` has to run before the next lookup by
// name.
void ParameterCollection::add(size_t index, Parameter* p) {
    if (index > params.size()) invalidNumber(index);
    params.insert(params.begin() + static_cast<std::ptrdiff_t>(index), p);
}


int32_t ParameterCollection::findName(const std::wstring& name) const {
    const auto it = paramNames.find(upperName(name));
    if (it == paramNames.end()) noSuchParameter(name);
    return it->second;
}

// The flag is set before the lookup, so it stays set even when the name is unknown.
Parameter* ParameterCollection::get(const std::wstring& name) {
    hasBoundByParamName = true;
    const int32_t index = findName(name);
    // Removing a parameter does not refresh `paramNames`, so a stored position can lie past the
    // end of the list.
    if (index < 0 || static_cast<size_t>(index) >= params.size()) noSuchParameter(name);
    return params[static_cast<size_t>(index)];
}

int ParameterCollection::getParameterIndex(const std::wstring& name) {
    hasBoundByParamName = true;
    return findName(name);
}

// Turns a name into the caller's number, which counts from 1, by searching `userIndex` for the
// name's position. With `userIndex` {-1, 0, 2} and a count of 2, the name at position 2 gives
// number 2. Unlike `getParameterIndex`, it leaves `hasBoundByParamName` alone.
int ParameterCollection::getUserParameterNumber(const std::wstring& name) {
    const int32_t index = findName(name);
    // The search must stay inside both the count and the vector: a count of 3 with a vector of 3
    // entries searches only entries 1 and 2.
    const size_t last = std::min(static_cast<size_t>(std::max(userParamCnt, 0)), userIndex.empty() ? 0 : userIndex.size() - 1);
    for (size_t k = 1; k <= last; ++k)
        if (userIndex[k] == index) return static_cast<int>(k);
    noSuchParameter(name);
}

// The inverse of `getUserParameterNumber`. An entry of -1 marks a number that has no parameter.
int ParameterCollection::getUserParameterIndex(int n) {
    if (n < 0 || static_cast<size_t>(n) >= userIndex.size() || userIndex[static_cast<size_t>(n)] == -1)
        invalidNumber(n);
    return userIndex[static_cast<size_t>(n)];
}

Parameter* ParameterCollection::getUserParameter(int n) {
    const int index = getUserParameterIndex(n);
    if (index < 0 || static_cast<size_t>(index) >= params.size()) invalidNumber(n);
    return params[static_cast<size_t>(index)];
}

// `index` is a position in `params`, not a caller's number. There are no offsets to give until
// `prepListIndex` has set `paramRow`.
int ParameterCollection::getListOffset(int index) {
    if (paramRow == nullptr || index < 0 || static_cast<size_t>(index) >= paramRow->itemCount()) invalidNumber(index);
    return paramRow->getOffset(index);
}

int ParameterCollection::getListOffset(const std::wstring& name) { return getListOffset(getParameterIndex(name)); }

// Goes from the caller's number through `userIndex` to the position, then to the offset: with {-1,
// 0, 2}, number 2 reads the offset of item 2.
int ParameterCollection::getUserListOffset(int n) {
    if (paramRow == nullptr || n < 0 || static_cast<size_t>(n) >= userIndex.size()) invalidNumber(n);
    const int32_t index = userIndex[static_cast<size_t>(n)];
    if (index < 0 || static_cast<size_t>(index) >= paramRow->itemCount()) invalidNumber(n);
    return paramRow->getOffset(index);
}

void ParameterCollection::prepListIndex(ListReader* reader, RowCursor* cursor) {
    if (reader == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    // The new row is indexed by its constructor, which throws on a malformed list. Building it
    // before the old one is released keeps `paramRow` as it was on failure.
    auto* row = new ResultSetRow(static_cast<int>(params.size()), reader, cursor);
    releaseParamRow();
    paramRow = row;
}

bool ParameterCollection::hasNamedParameters() const { return !paramNames.empty(); }

// Without a numbering, all parameters count as the caller's; with one, `userParamCnt` decides, and
// a negative count reads as 0.
size_t ParameterCollection::userParametersSize() const {
    return userIndex.empty() ? params.size() : static_cast<size_t>(std::max(userParamCnt, 0));
}

// `emplace` keeps the first entry, so when positions 0 and 3 are named "Id" and "ID", both
// spellings find position 0. The map is built aside and swapped in, so a failure leaves the old
// names in place.
void ParameterCollection::updateNames() {
    std::unordered_map<std::wstring, int32_t> names(params.size() + 1);
    for (size_t i = 0; i < params.size(); ++i) names.emplace(upperName(params[i]->name), static_cast<int32_t>(i));
    paramNames.swap(names);
}

void ParameterCollection::updateParameterInfo(const ParameterCollection* from) {
    if (from == nullptr) return;
    try {
        for (size_t i = 0; i < from->size(); ++i) get(i)->copyCachedInfo(from->get(i), false);
        // The numbering is replaced only when the count here differs from the number of parameters
        // in `from`: 2 against 3 copies it, 3 against 3 keeps it.
        if (static_cast<size_t>(userParamCnt) != from->size()) {
            userParamCnt = from->userParamCnt;
            userIndex = from->userIndex;
        }
        if (from->hasNamedParameters()) updateNames();
    } catch (const CoreException& e) {
        // When `from` is longer, `get` fails at the first position missing here, and the message
        // then names the mismatch as the cause. Parameters before that position have already been
        // updated.
        if (size() != from->size()) throw CoreException(ERROR_PARAMETER, L"Parameter mismatch: " + e.wwhat());
        throw;
    }
}

Parameter* ParameterCollection::get(size_t i) const {
    if (i >= params.size()) invalidNumber(i);
    return params[i];
}

// Only the pointer leaves the list; the parameter is not deleted, so the caller must take care of
// it. The same holds for removal by position.
bool ParameterCollection::remove(const Parameter* p) {
    const auto it = std::find(params.begin(), params.end(), p);
    if (it == params.end()) return false;
    params.erase(it);
    return true;
}

Parameter* ParameterCollection::remove(size_t i) {
    Parameter* p = get(i);
    params.erase(params.begin() + static_cast<std::ptrdiff_t>(i));
    return p;
}

bool ParameterCollection::contains(const Parameter* p) const {
    return std::find(params.begin(), params.end(), p) != params.end();
}

// Compares pointers, so an equal but separate parameter is not found.
int64_t ParameterCollection::indexOf(const Parameter* p) const {
    const auto it = std::find(params.begin(), params.end(), p);
    return it == params.end() ? -1 : it - params.begin();
}

int64_t ParameterCollection::lastIndexOf(const Parameter* p) const {
    const auto it = std::find(params.rbegin(), params.rend(), p);
    // `rend() - it` is the position plus one: in a list of three, a match on the last entry gives
    // 3 - 1 = 2.
    return it == params.rend() ? -1 : static_cast<int64_t>(params.rend() - it) - 1;
}

ParameterCollection::iterator_type ParameterCollection::iterator() { return params.begin(); }

// The size itself is accepted and gives the end iterator. Adding or removing parameters can
// invalidate it.
ParameterCollection::iterator_type ParameterCollection::listIterator(size_t i) {
    if (i > params.size()) invalidNumber(i);
    return params.begin() + static_cast<std::ptrdiff_t>(i);
}

// The range is half open: 1 to 3 gives positions 1 and 2. The collection still owns the
// parameters. Checking `to` first means `from <= to` is enough to bound both.
std::vector<Parameter*> ParameterCollection::subList(size_t from, size_t to) const {
    if (to > params.size()) invalidNumber(to);
    if (from > to) invalidNumber(from);
    return std::vector<Parameter*>(params.begin() + static_cast<std::ptrdiff_t>(from),
                                   params.begin() + static_cast<std::ptrdiff_t>(to));
}

// Deletes the parameters, so pointers handed out earlier by `get` or `subList` must not be used
// afterwards.
void ParameterCollection::clear() {
    for (Parameter* p : params) delete p;
    params.clear();
    paramNames.clear();
    hasBoundByParamName = false;
    arrayBound = false;
}

}  // namespace zorvo
