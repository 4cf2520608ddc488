// DBAPICode: the operation codes of zorvocore_executeDBAPI, the one exported
// entry point for SQL cursors.
#pragma once

#include <cstdint>

namespace zorvo {

enum DBAPICode : int32_t {
    NEW_CURSOR = 0,            // a new cursor on a connection
    DIRECT_EXECUTE = 1,        // run a statement directly
    EXECUTE = 2,               // prepare and run a statement
    EXECUTEMANY = 3,           // one statement over many parameter rows
    FETCHONE = 4,              // the next row
    FETCHMANY = 5,             // the next rows
    FETCHALL = 6,              // every row left
    SCROLL = 7,                // move to a row and return it
    CALLPROC = 8,              // call a stored procedure
    NEXTSET = 9,               // move to the next result
    DESCRIPTION = 10,          // the result columns
    ROWCOUNT = 11,             // the row count
    CLOSE = 12,                // close the cursor
    IS_CLOSED = 13,            // whether it is closed
    SET_NAMED_PARAMSTYLE = 14, // switch to named parameters
};

}  // namespace zorvo
