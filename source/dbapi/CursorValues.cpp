// CursorValues (see CursorValues.h).

#include "dbapi/CursorValues.h"

#include "CoreException.h"
#include "ListWriter.h"
#include "zorvocore/Variable.h"

namespace zorvo::cursorvalues {

// An absent value goes out as null, not as an empty string. The `named` flag matters only for
// empty bytes: they become the SQL empty string when it is false and go through `set` when it is
// true.
void writeValue(ListWriter& w, const Variable* v, bool named) {
    if (v == nullptr) {
        w.setNull();
    } else if (v->is_empty_string() || (!named && v->is_empty_bytes())) {
        w.setSQLEmptyString();
    } else {
        w.set(v);
    }
}

std::wstring sqlTextOf(const Variable* item) {
    if (item == nullptr) throw CoreException(ERROR_INTERNAL, "null pointer exception");
    if (item->get_type() == Variable::WCHARS) return item->get_wstring();
    if (item->get_type() == Variable::UCHARS) {
        const std::u16string units = item->get_u16string();
        // Each 16-bit unit is widened by itself, so a surrogate pair stays two elements.
        return std::wstring(units.begin(), units.end());
    }
    throw CoreException(ERROR_BAD_ARG, "Invalid SQL string type");
}

}  // namespace zorvo::cursorvalues
