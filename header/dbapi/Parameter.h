// Parameter: one statement parameter: its server-side description, its
// mode, the kind of marker it came from and the values bound to it. Made by
// the pre-parser for markers and lifted literals, bound and described by the
// cursor, deep-copied by the statement caches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ListType.h"
#include "dbapi/Descriptor.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class ParameterCollection;

// Ownership: a parameter owns `value`, every Variable in `values` and
// `matchedParameterList`, and frees them when it is destroyed. Every
// Variable handed to a constructor or to bind() becomes the parameter's:
// what it does not keep (an ARRAY given to bind(), a literal of a
// non-literal parameter, a value whose bind() fails) is freed at once, so
// the caller never deletes what it handed over. A Variable that leaves
// `values` (replaced, or the list emptied) is freed at once too. `value` may
// borrow the parameter's `textRoom`: it is valid only as long as the
// parameter, and code that keeps it longer keeps a copy (make_clone_COPY).
class Parameter : public Descriptor {
public:
    enum ParameterMode : int32_t {
        UNKNOWN = 0,
        INPUT = 1,
        INPUT_OUTPUT = 2,
        UNUSED = 3,  // declared for the server's numbering; never produced
        OUTPUT = 4,
        REPLACED_LITERAL = 5,
        DEFAULT_PARAMETER = 6,
        RETURN_VALUE = 7,
    };

    // Mode UNKNOWN, a none value, no marker kind, scale -1.
    Parameter();
    // A constant of the given mode: no value, kind 'c'.
    explicit Parameter(ParameterMode mode);
    // Kind 'c' with the text as a wide-text value (a short one kept in
    // textRoom).
    Parameter(const std::wstring& text, ParameterMode mode);
    // A none value and the given kind ('?' caller's marker, 'c' literal,
    // 'd' default argument).
    Parameter(ParameterMode mode, wchar_t kind);
    Parameter(const std::wstring& text, ParameterMode mode, wchar_t kind);
    // A BYTES value that takes over `bytes` (from new[]); `type` = dbType.
    Parameter(byte* bytes, size_t length, ParameterMode mode, int64_t dbType, wchar_t kind);
    // A lifted literal: mode REPLACED_LITERAL, `values` = [literal].
    explicit Parameter(Variable* literal);
    // A described parameter. The literal is kept as `values` = [literal]
    // for REPLACED_LITERAL and freed otherwise.
    Parameter(int64_t type, int64_t precision, int64_t scale, int64_t nullable, const std::wstring& name,
              ParameterMode mode, Variable* literal);
    // A copy of `p`'s mode, kind, name, type, bound flag, truncate and (deep)
    // value; the other description fields, `values` and the EXEC flag start
    // at their defaults.
    explicit Parameter(const Parameter* p);
    ~Parameter() override;

    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // The pre-parser makes a parameter per lifted literal, so parameters
    // come from a per-thread cache of freed blocks before the general heap.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Takes the server-side description of `desc` (type, precision, scale,
    // nullable, name, truncate) and its mode where that mode says more than
    // this one; with `copyReplaced`, a lifted literal of `desc` too (deep).
    virtual void copyCachedInfo(const Parameter* desc, bool copyReplaced);
    // Binds `val` (taken over; null binds a none value) for the 0-based
    // parameter set `parameterSets`. Binding set 0 again starts over, the
    // set after the last one appends, the last one again replaces it; any
    // other set number is 1045 "Not all parameters bound for this set." and
    // changes nothing but freeing `val`. An ARRAY value empties `values` and
    // is not kept. Marks the parameter bound and makes it an input (an
    // output one an input-output one).
    virtual void bind(Variable* val, size_t parameterSets);
    virtual void SetName(const std::wstring& newName);
    virtual std::wstring GetName() const;
    virtual ParameterMode GetMode() const;
    virtual void SetMode(ParameterMode newMode);
    // Still owned by the parameter; null when it has none.
    virtual Variable* GetValue() const;
    // A copy of the pointers; the values stay owned by the parameter.
    virtual std::vector<Variable*> GetValues() const;
    virtual bool GetBound() const;
    virtual wchar_t GetParamType() const;
    virtual bool isExecParam() const;
    virtual void SetExecParam(bool isExec);

    int64_t truncate = 0;              // truncation the server reports for a fast-insert parameter
    std::vector<Variable*> values;     // one per parameter set; owned
    Variable* value = nullptr;         // as the pre-parser found it; owned
    ParameterMode mode = UNKNOWN;
    bool bound = false;
    wchar_t paramType = 0;             // '?', 'c', 'd', or 0 when not given
    bool executeParam = false;         // a named argument of an EXEC statement
    bool parsermatched = false;        // reserved
    ParameterCollection* matchedParameterList = nullptr;  // reserved; owned
    // Room for a short text that `value` borrows (the pre-parser writes a
    // lifted literal here), so that such a value needs no buffer of its own.
    // It lives as long as the parameter; copies of the parameter copy the
    // value, never the room.
    static constexpr size_t s_TEXT_ROOM = 16;
    wchar_t textRoom[s_TEXT_ROOM];

private:
    // Frees every element of `values` and empties it.
    void clearValues();
};

}  // namespace zorvo
