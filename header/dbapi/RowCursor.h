// RowCursor: what result rows need of the cursor they came from: reading
// the stream that a long-binary or long-character column refers to. The
// cursor implements it; rows and the parameter collection hold it as a
// plain, uncounted pointer that must outlive them.
#pragma once

#include <memory>

#include "zorvocore/Variable.h"

namespace zorvo {

class RowCursor {
public:
    // The stream `oref` names, read in full: BYTES when `binary`, else
    // 8-bit text; a none value for a none reference. The result is new and
    // owned by the caller.
    virtual Variable* getStream(const std::unique_ptr<Variable>& oref, bool binary) = 0;

protected:
    ~RowCursor() = default;
};

}  // namespace zorvo
