// The SQL messages a cursor exchanges with the server: the two-letter types
// of its requests (header bytes 12-13) and the statuses of their replies.
// Used by the cursor and its tests; the error-text request "OE" is shared
// with the connection and lives in ConnectionProtocol.h.
#pragma once

#include "ConnectionProtocol.h"
#include "ListType.h"

namespace zorvo {

// Request bodies are list items; "new" marks a request that first takes a
// fresh statement id, the others carry the cursor's current one. "int 1;
// text; info" stands for the statement head (an int 1, the pre-parsed text,
// the pre-parser's parameter-information bytes without item framing).
//
// Preparing and running statements:
inline constexpr byte SQL_PREPARE[2] = {'P', 'P'};                          // new: head
inline constexpr byte SQL_PREPARED_QUERY_EXECUTE[2] = {'P', 'Q'};           // parameter sets, int 0, int 0
inline constexpr byte SQL_PREPARED_UPDATE_EXECUTE[2] = {'P', 'U'};          // null, int 0, parameter sets
inline constexpr byte SQL_DIRECT_QUERY[2] = {'D', 'Q'};                     // new: head, as "PQ"
inline constexpr byte SQL_DIRECT_UPDATE[2] = {'D', 'U'};                    // new: head, as "PU"
// Stored procedures and several results:
inline constexpr byte SQL_PREPARE_STORED_PROCEDURE[2] = {'S', 'P'};         // new: text
inline constexpr byte SQL_STORED_PROCEDURE_QUERY_EXECUTE[2] = {'S', 'Q'};   // int 0 x3, procedure parameters
inline constexpr byte SQL_STORED_PROCEDURE_UPDATE_EXECUTE[2] = {'S', 'U'};  // int 0 x3, procedure parameters
inline constexpr byte SQL_DIRECT_STORED_PROCEDURE[2] = {'D', 'S'};          // new: text, int 0 x3, parameters
inline constexpr byte SQL_EXECUTE_MULTIPLE_RESULT_SETS[2] = {'M', 'S'};     // int 0 x2, procedure parameters
inline constexpr byte SQL_GET_MORE_RESULTS[2] = {'M', 'R'};                 // int 1
// Row blocks and stream values:
inline constexpr byte SQL_FETCH_DATA[2] = {'F', 'D'};                       // empty
inline constexpr byte SQL_STORED_PROCEDURE_FETCH_DATA[2] = {'S', 'F'};      // empty
inline constexpr byte SQL_MULTIPLE_RESULT_SETS_FETCH_DATA[2] = {'M', 'D'};  // empty
inline constexpr byte SQL_GET_RESULT_SET_OBJECT[2] = {'F', 'R'};            // object reference, int 0 open / 1 next
inline constexpr byte SQL_GET_STREAM_SIZE[2] = {'S', 'S'};                  // object reference
inline constexpr byte SQL_READ_STREAM[2] = {'J', 'S'};                      // object reference, int size
// SQL_GET_SERVER_ERROR ("OE": int SQL code) comes from ConnectionProtocol.h.

// Reply statuses (header bytes 12-13, unsigned), the same for every message.
// Any other status is the server's SQL code of an error.
inline constexpr int SQL_STATUS_OK = 0;               // success; a row block: more follow
inline constexpr int SQL_STATUS_NO_DATA = 100;        // success, no (more) data: the last row block
inline constexpr int SQL_STATUS_NO_STREAM = 403;      // "SS" only: the value has no stream
inline constexpr int SQL_STATUS_STATEMENT_GONE = 404; // the prepared statement no longer exists

// 0 and 100: the statuses that are not errors of the statement.
constexpr bool isSqlSuccess(int status) { return status == SQL_STATUS_OK || status == SQL_STATUS_NO_DATA; }

}  // namespace zorvo
