// StatementType: what kind of statement a text is, as the pre-parser
// classifies it and the cursor runs it. The pre-parser yields UPDATE, QUERY,
// CALL, CALLWITHRESULT, DDL_ALTER_DROP, DDL_OTHER and STMT_USE (WITH only
// inside its classification); the cursor sets the four call kinds itself.
#pragma once

#include <cstdint>

namespace zorvo {

enum StatementType : int32_t {
    UPDATE = 0,
    QUERY = 1,
    CALL = 2,
    SYNC_COMMIT = 3,
    ASYNC_COMMIT = 4,
    STREAMS_OFF = 5,
    STREAMS_ON = 6,
    CALLWITHRESULT = 7,
    DDL_ALTER_DROP = 8,
    DDL_OTHER = 9,
    DIRECT_CALL_QUERY = 10,
    DIRECT_CALL_UPDATE = 11,
    PREPARED_CALL_QUERY = 12,
    PREPARED_CALL_UPDATE = 13,
    SQL_DIALECT = 14,
    STMT_USE = 15,
    WITH = 16,
};

}  // namespace zorvo
