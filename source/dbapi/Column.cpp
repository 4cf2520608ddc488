// Column: the clone the prepared-statement cache keeps.

#include "dbapi/Column.h"

#include <memory>

namespace zorvo {

Column::~Column() = default;

// The unique_ptr owns the copy until release(), so an exception while a string is being copied
// frees it. After that the caller owns the returned column and must delete it.
Column* Column::clone() const {
    auto copy = std::make_unique<Column>();
    copy->cloneMe(this);
    copy->label = label;
    copy->tableName = tableName;
    copy->schema = schema;
    copy->catalog = catalog;
    copy->isAutoIncrement = isAutoIncrement;
    copy->isCaseSensitive = isCaseSensitive;
    copy->isCurrency = isCurrency;
    copy->isReadOnly = isReadOnly;
    copy->isRowId = isRowId;
    return copy.release();
}

}  // namespace zorvo
