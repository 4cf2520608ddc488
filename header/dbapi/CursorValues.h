// CursorValues: the two value rules every statement request shares: how a
// caller's value is written as a parameter item, and how the SQL text of a
// call's arguments is read.
#pragma once

#include <string>

namespace zorvo {

class ListWriter;
class Variable;

namespace cursorvalues {

// `v` as its item; null as the null item; empty text (and, unless `named`,
// empty bytes) as the SQL empty string. `v` stays the caller's.
void writeValue(ListWriter& w, const Variable* v, bool named);
// The SQL text of an argument: wide text as it is, UTF-16 text one wide
// character per 16-bit unit. Null is ERROR_INTERNAL "null pointer
// exception", any other type ERROR_BAD_ARG "Invalid SQL string type".
std::wstring sqlTextOf(const Variable* item);

}  // namespace cursorvalues
}  // namespace zorvo
