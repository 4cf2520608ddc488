// ParameterCollection: a statement's parameters in statement order, with
// the map of their names, the caller's numbering of them and the index of
// the output-parameter list of the last reply. Made by the pre-parser,
// filled and read by the cursor, deep-copied by the statement caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "ListReader.h"
#include "dbapi/Parameter.h"
#include "dbapi/RowCursor.h"

namespace zorvo {

class ResultSetRow;

// Ownership: the collection owns every Parameter in `params` (add() takes a
// parameter over; remove() hands it back to the caller; clear() and the
// destructor free them) and one reference of `paramRow` and of that row's
// current DataRow. Names are compared upper-cased, ASCII letters only.
// Errors are CoreException 1045 (ERROR_PARAMETER) with the details below.
class ParameterCollection {
public:
    using iterator_type = std::vector<Parameter*>::iterator;

    ParameterCollection() = default;
    // A deep copy of `from`'s parameters (descriptions, modes, literals),
    // caller numbering and names; no flags, no output index.
    explicit ParameterCollection(const ParameterCollection* from);
    virtual ~ParameterCollection();

    ParameterCollection(const ParameterCollection&) = delete;
    ParameterCollection& operator=(const ParameterCollection&) = delete;

    // Appends, counts the parameter as one the caller supplies; true.
    virtual bool addUserParam(Parameter* p);
    // Inserts `p` before position `index` (at most size()); a bad index is
    // "Invalid parameter number: " and the caller keeps `p`.
    virtual void add(size_t index, Parameter* p);
    // The parameter named `name` (any ASCII case); "No such parameter: ".
    // Sets hasBoundByParamName.
    virtual Parameter* get(const std::wstring& name);
    // The parameter the caller numbers `n` (1-based); "Invalid parameter
    // number: ".
    virtual Parameter* getUserParameter(int n);
    // The caller's number of the parameter named `name`; "No such
    // parameter: ".
    virtual int getUserParameterNumber(const std::wstring& name);
    // Position of the parameter named `name`; sets hasBoundByParamName.
    virtual int getParameterIndex(const std::wstring& name);
    // Position of the parameter the caller numbers `n`.
    virtual int getUserParameterIndex(int n);
    // Offsets, in the output-parameter list, of the item of a parameter
    // (by name, by position, by the caller's number); "Invalid parameter
    // number: " while no such item has been indexed.
    virtual int getListOffset(const std::wstring& name);
    virtual int getListOffset(int index);
    virtual int getUserListOffset(int n);
    // Indexes size() items of `reader` from its current item on, replacing
    // the previous index. `reader` and `cursor` are borrowed: the reader's
    // buffer must stay as it is while offsets are read.
    virtual void prepListIndex(ListReader* reader, RowCursor* cursor);
    virtual bool hasNamedParameters() const;
    // size() while userIndex is empty, else userParamCnt.
    virtual size_t userParametersSize() const;
    // Rebuilds paramNames; the first parameter of a name wins, unnamed ones
    // go under the empty name.
    virtual void updateNames();
    // Takes the cached server-side description of `from`, parameter by
    // parameter; a failure when the sizes differ is "Parameter mismatch: ".
    virtual void updateParameterInfo(const ParameterCollection* from);

    size_t size() const { return params.size(); }
    bool isEmpty() const { return params.empty(); }
    // Entry `i`; "Invalid parameter number: " unless i < size().
    Parameter* get(size_t i) const;
    Parameter* get(size_t i) { return static_cast<const ParameterCollection*>(this)->get(i); }
    // Appends; true.
    bool add(Parameter* p) {
        params.push_back(p);
        return true;
    }
    // Neither form frees the parameter: the caller takes it back.
    bool remove(const Parameter* p);
    Parameter* remove(size_t i);
    bool contains(const Parameter* p) const;
    // First / last position of `p`, or -1.
    int64_t indexOf(const Parameter* p) const;
    int64_t lastIndexOf(const Parameter* p) const;
    iterator_type iterator();
    // Position of entry `i` (at most size()).
    iterator_type listIterator(size_t i);
    // Entries [from, to); the pointers stay owned by the collection.
    std::vector<Parameter*> subList(size_t from, size_t to) const;
    // Frees every parameter and forgets the names and both flags; the
    // caller numbering stays.
    void clear();

    std::vector<Parameter*> params;
    std::unordered_map<std::wstring, int32_t> paramNames;  // upper-cased name -> position
    ResultSetRow* paramRow = nullptr;                      // counted; null until prepListIndex
    std::vector<int32_t> userIndex;                        // caller's number -> position, -1 for none
    int32_t userParamCnt = 0;
    bool hasBoundByParamName = false;
    bool arrayBound = false;

private:
    // The position `name` maps to, or "No such parameter: ".
    int32_t findName(const std::wstring& name) const;
    void releaseParamRow();
};

}  // namespace zorvo
