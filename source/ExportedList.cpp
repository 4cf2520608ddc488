// The list family of the exported interface: zorvocore_executeTAVOList
// dispatches each TAVOListCode onto a free-standing TAVOList, inside the one
// catch pattern of ExportBoundary.h.

#include <climits>
#include <cstdint>
#include <string>

#include "CoreException.h"
#include "ExportBoundary.h"
#include "TAVOList.h"
#include "zorvocore/zorvocore.h"

using zorvo::CoreException;
using zorvo::CoreObject;
using zorvo::TAVOList;
using zorvo::Variable;

namespace {

// Checks the loosely typed arguments of a list call and carries out the one operation that its
// code names. Control runs from the exported function through guarded into execute, which resolves
// the handle, index and arguments with small helpers that throw on a mismatch. Operations without
// a result return a none value, because null is kept for failure. Creating a list is the one
// operation that does not look at the handle.
[[noreturn]] void badFormat() {
    throw CoreException(zorvo::ERROR_BAD_ARG, std::string("Invalid argument format for TAVOList"));
}

// A null pointer and a none value both count as an argument left out.
bool absent(const Variable* value) { return value == nullptr || value->is_none(); }

TAVOList& listOf(CoreObject* handle) { return zorvo::handleAs<TAVOList>(handle, "TAVOList"); }

// The 1-based position in the index value's 64-bit data word. A value
// beyond the int range names no position: 0 stands for it, which every
// operation refuses as it refuses any other bad index (never truncated).
int positionOf(const Variable* index) {
    const int64_t position = zorvo::requireValue(index).get_int64();
    // An index of 4294967297 gives 0 here, where a cast to a 32-bit int would yield 1 and address
    // the first item.
    return position >= 1 && position <= INT_MAX ? static_cast<int>(position) : 0;
}

// NEW: no arguments, or [initial bytes or a list to copy, locale, compact doubles].
Variable* newList(const Variable* args) {
    // A null argument means the defaults, but an array must have exactly three entries; those left
    // out are passed as null or none.
    if (args == nullptr) return TAVOList::newValue(new TAVOList(zorvo::Unicode, false));
    if (args->get_type() != Variable::ARRAY || args->get_length() != 3) badFormat();
    const Variable* initial = args->get_array_item(0);
    const Variable* locale = args->get_array_item(1);
    const Variable* compact = args->get_array_item(2);

    if (!absent(initial) && initial->get_type() == Variable::TAVOLIST) {
        const auto* source = dynamic_cast<const TAVOList*>(initial->get_core_object());
        // A copy takes over the source's own settings, so a locale or compact flag given beside it
        // is refused rather than ignored.
        if (source == nullptr || !absent(locale) || !absent(compact)) badFormat();
        return TAVOList::newValue(new TAVOList(*source));
    }
    // With the copy case handled above, raw bytes are the only other content a new list can start
    // from.
    if (!absent(initial) && initial->get_type() != Variable::BYTES) badFormat();

    auto charSet = zorvo::Unicode;
    if (!absent(locale)) {
        if (locale->get_type() != Variable::INT64) badFormat();
        charSet = static_cast<zorvo::TAVOLocale>(locale->get_int64());
    }
    bool compactDouble = false;
    if (!absent(compact)) {
        if (compact->get_type() != Variable::BOOL) badFormat();
        compactDouble = compact->get_int64() != 0;
    }
    // Absent is not the same as empty: a BYTES value of length 0 still goes to the constructor
    // that takes bytes.
    if (absent(initial)) return TAVOList::newValue(new TAVOList(charSet, compactDouble));
    return TAVOList::newValue(new TAVOList(initial->get_bytes(), initial->get_length(), charSet, compactDouble));
}

// The result refers to the list held by args and owns nothing, so it must not be used after args
// is gone.
const TAVOList& otherListOf(const Variable* args) {
    const TAVOList* other = args != nullptr && args->get_type() == Variable::TAVOLIST
                                ? dynamic_cast<const TAVOList*>(args->get_core_object())
                                : nullptr;
    if (other == nullptr)
        throw CoreException(zorvo::ERROR_BAD_ARG, std::string("Invalid argument: Argument should be an TAVOList."));
    return *other;
}

using Code = zorvo::TAVOListCode;

Variable* execute(Code code, CoreObject* handle, zorvo::MetaType returnType,
                  const Variable* index, const Variable* args) {
    switch (code) {
    case Code::NEW:
        return newList(args);
    case Code::GET: {
        // The index is read before the handle is resolved, so when both are bad the index error is
        // the one reported.
        const int position = positionOf(index);
        Variable* value = listOf(handle).get(position, returnType);
        // A decoding that yields no value (TUPLE) must not read as a failure.
        return value != nullptr ? value : Variable::new_none();
    }
    case Code::ADD:
        listOf(handle).add(args);
        return Variable::new_none();
    case Code::SET: {
        // Resolving the handle first makes a wrong handle win over a bad index, the reverse of
        // GET.
        TAVOList& list = listOf(handle);
        list.set(positionOf(index), args);
        return Variable::new_none();
    }
    case Code::REMOVE: {
        TAVOList& list = listOf(handle);
        // The false result has to become an exception, since the none value returned below would
        // otherwise report success.
        if (!list.remove(positionOf(index)))
            throw CoreException(zorvo::ERROR_BAD_ARG, std::string("Could not remove item from this index."));
        return Variable::new_none();
    }
    case Code::CLEAR:
        listOf(handle).clear();
        return Variable::new_none();
    case Code::COUNT:
        return Variable::new_integer(listOf(handle).count());
    case Code::SIZE:
        return Variable::new_integer(listOf(handle).size());
    case Code::EQUALS: {
        // The handle is checked ahead of the argument, so two wrong operands report the handle.
        const TAVOList& list = listOf(handle);
        return Variable::new_bool(list.equals(&otherListOf(args)));
    }
    case Code::TO_STRING:
        return Variable::new_string(listOf(handle).toString());
    case Code::GET_BUFFER:
        return listOf(handle).bytesValue();
    case Code::COMPACT_DOUBLE:
        return Variable::new_bool(listOf(handle).isCompactDoubleEnabled());
    case Code::LOCALE:
        return Variable::new_integer(listOf(handle).getCharSet());
    default:
        throw CoreException(zorvo::ERROR_UNSUPPORTED,
                            "Unsupported TAVOListCode: " + std::to_string(static_cast<int32_t>(code)));
    }
}

}  // namespace

extern "C" {

Variable* zorvocore_executeTAVOList(zorvo::TAVOListCode tavolist_code, CoreObject* tavolist_handle,
                                    zorvo::MetaType return_type, Variable* index, Variable* args) {
    return zorvo::guarded(nullptr, [&]() -> Variable* {
        return execute(tavolist_code, tavolist_handle, return_type, index, args);
    });
}

}  // extern "C"
