// Column: the description of one result column. The cursor creates columns
// from its column-description reply and owns them; the prepared-statement
// cache keeps clones; result rows borrow them for types and names.
#pragma once

#include <string>

#include "dbapi/Descriptor.h"

namespace zorvo {

class Column : public Descriptor {
public:
    Column() = default;
    using Descriptor::Descriptor;
    ~Column() override;

    // A new Column, owned by the caller, equal to this one in every field.
    Column* clone() const;

    std::wstring label;
    std::wstring tableName;
    std::wstring schema;
    std::wstring catalog;
    bool isAutoIncrement = false;
    bool isCaseSensitive = false;
    bool isCurrency = false;
    bool isReadOnly = false;
    bool isRowId = false;
};

}  // namespace zorvo
