// Cursor: the SQL statement object, with the operations of a DB-API cursor.
// This header holds its state and life cycle, the request helpers every SQL
// exchange is built from, the readers of the column, parameter and feature
// descriptions of a reply, and the error path that turns a reply status into
// an SQLException with the server's text. Created by the exported SQL
// interface on a connection; execution, fetching and procedures build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BufferReader.h"
#include "Connection.h"
#include "InStream.h"
#include "ListType.h"
#include "StreamCursor.h"
#include "dbapi/Column.h"
#include "dbapi/CursorMessages.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/ResultSetRow.h"
#include "dbapi/RowCursor.h"
#include "dbapi/StatementType.h"
#include "zorvocore/CoreObject.h"
#include "zorvocore/Variable.h"

namespace zorvo {

class BufferWriter;
class OutStream;
class Parser;

// Ownership and lifetime:
// - The cursor holds one counted reference of its connection from
//   construction until close(); its two streams live on that connection and
//   go with that reference.
// - It owns its parser, parameter collections, parameter-information bytes,
//   columns, row-block copies, output list, streams and its copy of a
//   result-set reference; it holds one reference of `rsRow`.
// - The caller's parameter values (`inputParams`, the dictionaries) stay the
//   caller's; the cursor never frees them. Every Variable and row it returns
//   belongs to the caller.
// - Columns are borrowed by the row indexer of the result they describe, so
//   the columns of a result stay alive, though no longer described, until
//   that result is cleared (cleanUpQuery, close).
//
// Threads: one cursor is used by one thread at a time. Every exchange runs
// under the connection's recursive exchange lock (exchangeLock()), which the
// readers below also take; "OE" and the read-ahead of another cursor nest
// inside it on the same thread.
//
// Closed: after close() every operation that exchanges messages or returns
// rows or descriptions fails with ERROR_CURSOR_CLOSED (1013) "Cursor
// closed"; get_rowcount() answers -1, isClosed() true, and close() again
// does nothing. The object lives until its reference count reaches 0.
class Cursor : public CoreObject, public StreamCursor, public RowCursor {
public:
    // How the current statement was started.
    enum CursorType : int32_t {
        DEFAULT = 0,   // direct execution
        PREPARED = 1,  // execute, executemany
        CALLABLE = 2,  // callproc
    };
    // How the statement's return value is handled (held in hasReturnValue).
    enum ServerReturnType : int32_t {
        NO_RETURN_VALUE = 0,
        IGNORE_RETURN_VALUE = 1,  // the server reports one the caller did not ask for
        HAS_RETURN_VALUE = 2,
        NULL_RETURN_VALUE = 3,    // the caller asked for one the procedure lacks
    };
    // Bits of the flags word that ends a parameter description.
    static constexpr int64_t FLAG_STATEMENT_CACHED = 1;
    static constexpr int64_t FLAG_SHARDED_INSERT = 2;  // declared by the server; not used
    static constexpr int64_t FLAG_BATCH_INSERT_ERRORS = 4;
    // The granted statement features (statementFeatureOption).
    static constexpr int64_t FEATURE_FAST_SELECT = 1;
    static constexpr int64_t FEATURE_FAST_INSERT = 2;
    // Protocol versions above this one report batch errors row by row.
    static constexpr int s_LAST_PROTOCOL_WITHOUT_BATCH_ERRORS = 65;

    // A cursor on `c` with one reference, the caller's; raises c's count.
    // A null connection is ERROR_INTERNAL "null pointer exception".
    explicit Cursor(Connection* c);
    // Closes the cursor (errors are swallowed) and frees what it holds.
    ~Cursor() override;

    // ---- DB-API operations of the exported interface ----

    // An ARRAY with one 7-item ARRAY per result column of the current
    // statement: name, type (-12 for a row-id column), none, none,
    // precision, scale, nullable; a none value when the statement has no
    // result columns. New, owned by the caller.
    Variable* description();
    // INT64: the row count, -1 on a closed cursor.
    Variable* get_rowcount();
    // BOOL: whether the cursor is closed.
    Variable* isClosed();
    // A BOOL value sets the named parameter style (kept across statements,
    // cleared by close); other types change nothing; null is
    // ERROR_INTERNAL "null pointer exception".
    void setNamedParamstyle(const Variable* v);
    // Drains a row block still on the wire, gives the connection back and
    // frees every statement and result resource; the cursor is closed for
    // good. A second call does nothing. When the drain fails the cursor is
    // closed all the same and the error is raised afterwards.
    void close();

    // Each of the three runs one statement from a fresh cleanUp. `args` is
    // an ARRAY [SQL text (WCHARS, or UCHARS taken unit by unit),
    // parameters]: an ARRAY of values, or in named style one dictionary
    // (EXT_OBJECT over a std::map<Variable*, Variable*>); a third item and
    // beyond are ignored, and so are the parameters then. The caller keeps
    // `args`, which must outlive the call. execute prepares the statement
    // (cached or "PP"), directExecute sends it directly unless the
    // connection holds it prepared. Both return a new INT64 value with
    // rowcount (-1 for a query, whose first row block is left for the
    // fetches: currentWire, resultSet, rsRow; see CursorExecute.cpp).
    Variable* execute(const Variable* args);
    Variable* directExecute(const Variable* args);
    // ARRAY [SQL text, ARRAY of rows]: one prepared statement run over every
    // row as one batch. A new ARRAY with one result per row (a count, or in
    // the per-row error format 1 or the row's error text), or null for a
    // fast-insert batch without that format.
    Variable* executemany(const Variable* args);

    // ---- Fetching and scrolling (CursorFetch.cpp, CursorScroll.cpp) ----
    // Rows are numbered from 0 in fetch order; cursorPtr is the next one.
    // Every row fetched (callproc results excepted) is also kept in the row
    // store for scrolling back, until the result is cleared.
    // Closed: 1013; no result: 1047 (ERROR_USAGE).

    // The next row, or null at the end of the result. Owned by the caller.
    ResultSetRow::DataRow* fetchone();
    // A new ARRAY of up to the INT64 `n` rows (each the ARRAY of its
    // values), or a none value once the result is used up; a null `n` is
    // ERROR_INTERNAL "null pointer exception", another type ERROR_BAD_ARG.
    Variable* fetchmany(const Variable* n);
    // A new ARRAY of all remaining rows as value ARRAYs, or a none value.
    Variable* fetchall();
    // `args` is ARRAY [INT64 value, optional mode "relative" (default) or
    // "absolute"]: relative 1 is the next row, absolute 1 the first. The
    // row reached (owned by the caller), or null past the end. Argument
    // errors are 1014; a target before the first row is 1001.
    ResultSetRow::DataRow* scroll(const Variable* args);
    // Moves to the next row block when the current one holds no further
    // complete row: a block parked for this cursor, else the next block from
    // the wire; with none to come, currentWire becomes null. A row cut by
    // the end of the current block is joined to the front of the next one.
    void switchBuffer();
    // Indexes the next row (1) and stores it, or finds the end of the
    // result (0). The row is the indexer's current row; takeCurrentRow makes
    // the row object for a caller.
    int fetchoneHelper();
    // Counts the indexer's current row, just indexed, and notes it in the
    // row store when rows are kept.
    void countRow();
    // One row of the row store: where it lies in the cursor's block copies,
    // from which a row object is made again for a caller (rowFromStore).
    struct StoredRow {
        BufferReader* block;  // in resultSet
        int32_t start;        // first item; fast select: payload of the row item
        int32_t end;          // fast select: end of that payload
    };
    // The stored row number `row`, or null; owned by the row store.
    const StoredRow* retrieveFromWarehouse(size_t row);

    // Slot 2 of the virtual operations that follow the destructors: builds
    // `parameters` from `p`'s markers and checks them against the caller's
    // values (buildParameters, then checkParameterValues).
    virtual void updateParameters(Parser* p);

    // ---- Stored procedures: virtual slots 3 to 13, in the order the binary
    // interface fixes (CursorProcedure.cpp) ----

    // Reconciles `parameters` with the server's parameter count (the next
    // int) and reads that many entries in procedure form. `hasReturn`: the
    // procedure has a return value. False (the reader moved to its end)
    // when the lists cannot be reconciled. Counts beyond what the rest of
    // the reply can hold are 1039 "Invalid parameter count".
    virtual bool storedProcedureParameterInfo(BufferReader* wire, bool hasReturn, bool strict);
    // The description of a procedure with several results.
    virtual void multipleResultSetsMetaData(BufferReader* wire, bool hasReturn, bool strict);
    // The procedure description of an "SP" or "DS" reply; `strict` turns an
    // unreconciled or noted parameter mismatch into 1045 "Parameter list
    // mismatch.". Sets statementType from the description.
    virtual void processStoredProcedureMetaData(BufferReader* wire, bool strict);
    // "SP": prepares the call on the server.
    virtual void prepareStoredProcedure();
    // The procedure parameters of "SQ", "SU", "DS" and "MS" into the
    // request being built.
    virtual void writeStoredProcedureParameters();
    // Steps over the output values of a reply (one item per parameter,
    // from parameter 1 when hasReturnValue is NULL_RETURN_VALUE) and keeps
    // them as outputParameterList, indexed by `parameters`.
    virtual void getOutputParameters(BufferReader* wire);
    // "MS": runs a call with several results; true when the first result
    // is a result set (its columns and rows follow in the reply).
    virtual bool executeMultipleResultSets(bool validate);
    // "SQ": runs a call that returns rows; the output values, then the
    // first row block in a second reply.
    virtual void storedProcedureQuery();
    // "SU": runs a call without rows; the update count follows the outputs.
    virtual void storedProcedureUpdate();
    // "DS": sends the call text with its parameters (also the resend of a
    // dropped call); true when rows follow (or status 100 ended them).
    virtual bool directExecuteStoredProcedure();
    // "FR": opens a result set returned as an output value; its further
    // blocks are fetched with its reference. A NONE value does nothing.
    virtual void getResultSet(Variable* oref);

    // ARRAY [call text (WCHARS or UCHARS), parameters]: an ARRAY of values
    // (None for an output) or, in named style, one dictionary. Prepares the
    // call ("SP", or from the cache) and runs it; a new value: the reported
    // parameters as an ARRAY (none when there is none), or BOOL for a
    // procedure with several results (true when the first is a result set).
    Variable* callproc(const Variable* args);
    // The next result of a procedure with several results ("MR"): true
    // when it is a result set (its columns and rows replace the current
    // ones); false for an update count (rowcount) or the end.
    bool getMoreResults();
    // BOOL true when the next result is a result set, else a none value
    // (also before any result). New, owned by the caller.
    Variable* nextset();
    // The callproc value from outputParameterList.
    Variable* processReturnValues();

    // ---- State operations used by execution, fetching and procedures ----

    // Resets the statement state at the start of every execute,
    // executemany and callproc. The result of a previous query (blocks,
    // rows, indexer, result-set reference) and the named parameter style
    // stay; its columns stay alive for its rows but are no longer described.
    void cleanUp();
    // Clears the current result before a new one: stored rows, the block on
    // the wire (cleanUpFetches), the row indexer, the block copies, the
    // columns and the result-set reference; rowcount -1, row counters 0.
    void cleanUpQuery();
    // Reads and drops this cursor's row block still on the wire, if any,
    // without requesting another; 100 sets fetchDone.
    void cleanUpFetches();
    // Status 100 (the last row block) sets fetchDone.
    void handleError100(int status);
    // One more parameter set of a batch; 1013 when closed.
    void addBatch();
    // The EXEC argument named `name` (any ASCII case); 1045 "No such
    // parameter: " when there is none. Owned by the cursor.
    Parameter* getExecParamByName(const std::wstring& name);
    // Keeps its own copy of `oref` (a result set returned as a value) for
    // the fetches of that result; null forgets it. Cleared with the result.
    void keepResultSetOref(const Variable* oref);

    // ---- Preparation (CursorPrepare.cpp) ----

    // Turns the caller's text into the statement to send: from the
    // pre-parse cache or by a parse, then the checks of the caller's values
    // (1014, 1016), which run on every call.
    void preparse(const std::wstring& sql);
    // The value-independent part of updateParameters: the parameters of
    // `p`'s markers, literals and omitted arguments, and the caller's
    // numbering of them.
    void buildParameters(Parser* p);
    // The value-dependent part: the switch to named style for one ":name"
    // marker, the count checks against the caller's values and, for a
    // callproc, the marking of output parameters.
    void checkParameterValues();
    // The statement prepared on the server: from the connection's prepared-
    // statement cache, else by "PP" (DDL statements always by "PP").
    void prepare();
    void prepareNew();
    // prepareCached with the cache's entry for sqlText; false without one.
    bool getCachedInfo();
    // Restores a prepared statement from `e` without an exchange; false
    // when it does not fit (the entry is then dropped from the cache and
    // freed). The caller holds exchangeLock().
    bool prepareCached(Connection::CachedPrepare* e);

    // ---- Execution (CursorExecute.cpp) ----

    void executeSwitcher();
    void executeQuery();
    void executeUpdate();
    void preparedQueryExecute();    // "PQ"
    void preparedUpdateExecute();   // "PU"
    void sendDirectQueryRequest();  // "DQ"
    void sendDirectUpdateRequest(); // "DU"
    // The resend of a statement the server dropped (404).
    void query404();
    void update404();
    void handleError504(int status);
    // The parameter sets of the query form ("PQ", "DQ") and the update form
    // ("PU", "DU") into the request being built.
    void writeParameters();
    void writeUpdateParameters();
    void validateParameters();
    void validatePreparedParameters();
    bool isNotDefaultOrReplaced(int i);
    void bindExecParameters();
    // A new ARRAY of the given values, which it takes over.
    static Variable* convert_vector_to_array(const std::vector<Variable*>& v);

    // ---- Readers of reply descriptions ----
    // Each reads from `wire`'s next item on and moves it; a null reader is
    // ERROR_INTERNAL "null pointer exception", a closed cursor 1013. List
    // errors (1035 "No more data" and the like) pass on, keeping what was
    // read before them. They touch no socket.

    // The feature block: int feature (statementFeatureOption); when its low
    // 32 bits are 1 or 2 an int maxRowItemCount, else maxRowItemCount is 0.
    void checkStatementFeature(BufferReader* wire);
    // Column descriptions: int n, then n columns (name; type, precision,
    // scale, nullable; label, table, schema, catalog; flag text; and for a
    // fast select its slot, else the 1-based position). The statement's
    // previous columns are no longer described, whatever n is; when the
    // read fails the statement has no described columns.
    void columnInfo(BufferReader* wire);
    // Parameter descriptions: int n, which must equal the number of the
    // statement's parameters (1045 "Invalid number of parameters."), n
    // entries, then the flags word (addToServerCache; batchInsertErrorFormat
    // on protocol versions above 65).
    void parameterInfo(BufferReader* wire);
    // `count` parameter entries for the statement's parameters 0 to
    // count - 1 (1045 "Invalid parameter number: " past the collection, and
    // "Invalid number of parameters." for a negative count), in the plain or
    // the procedure form; rebuilds the caller's numbering. Takes the lock.
    void readParameterData(BufferReader* wire, int64_t count, bool procedureForm);

    // ---- Request helpers ----
    // Building, sending and reading run under exchangeLock(), which the
    // caller takes around the whole exchange; startRequest and sendRequest
    // fail with 1013 on a closed cursor.

    // The connection's recursive exchange lock.
    std::recursive_mutex& exchangeLock();
    // Takes a fresh statement identifier from the connection, for the
    // requests that start a statement ("PP", "DQ", "DU", "DS": just before
    // the lock is taken; "SP": under it).
    void takeNewStatementID();
    // Starts a request of `type` on the cursor's request stream: the
    // statement identifier into the header, then the type, which empties
    // the body. Returns the writer for the body (owned by the stream).
    BufferWriter& startRequest(const byte* type);
    // Writes the statement head: int 1, sqlText, then the parameter-
    // information bytes without item framing.
    void writeStatementHead();
    // Sends the request with a new sequence number and returns that number.
    int sendRequest();
    // Reads the reply to request `sequenceNumber` with the stream call type
    // `callType` (InStream::s_SEND_DATA, ...) and returns its raw status; a
    // row block still on the wire is read in first. Server requests in
    // between are served by the connection's gateway.
    int readMessageSql(int sequenceNumber, int callType);
    // sendRequest, then readMessageSql; sqlcode = the status, returned.
    int exchange(int callType = InStream::s_SEND_DATA);
    // The latest reply on the cursor's reply stream, positioned after what
    // has been read of it. Replaced by the next read.
    BufferReader& reply();
    // An SQL error status: sqlcode = status, then SQLException(status, the
    // server's text for it).
    [[noreturn]] void raiseServerError(int status);
    // raiseServerError unless the status is 0 or 100.
    void requireSuccess(int status);
    // The server's message for an SQL code: "OE" with the code, in the
    // header the statement id of the previous request; the reply's status
    // is not looked at. Empty when the reply holds no text.
    std::wstring getErrorInfo(int sqlcode);

    // ---- What the streams and result rows call ----

    // The current row indexer, or null; 1013 when closed. Not counted for
    // the caller.
    ResultSetRow* get_rsRow();
    bool hasCurrentRow() override;
    // The cursor joins a cut row itself when it appends the next block
    // (parked or read), so it never asks the stream to carry one: false.
    bool currentRowIsPartial() override;
    // Sends this cursor's next fetch request ("FD", "FR" for a result set
    // returned as a value, "SF" / "MD" for procedure results) with
    // `sequenceNumber`; the caller holds the exchange lock.
    void requestFetch(int sequenceNumber) override;
    // Reads this cursor's row block on the wire now and parks a copy on the
    // connection; 1 when more blocks follow. 404 is SQLException(404,
    // "Unable to fetch more data: query has been deleted.").
    int readOOBFetch() override;
    // The value of a stream column or output ("SS", then "JS"): text for a
    // character stream, bytes for a binary one, a none value for no stream.
    // Length mismatches are 1039. New, owned by the caller.
    Variable* getStream(const std::unique_ptr<Variable>& oref, bool binary) override;

    // ---- State (statement, result, batch, procedure) ----
    // outstandingReads and fetchDone come from StreamCursor.

    std::unique_ptr<Parser> preparser;
    std::unique_ptr<ParameterCollection> parameters;
    std::unique_ptr<ParameterCollection> execParams;  // EXEC named arguments, or null
    std::unique_ptr<byte[]> additionalParameterInfo_buffer;
    int32_t additionalParameterInfo_bufferSize = 0;
    StatementType statementType = UPDATE;
    std::wstring sqlText;
    int32_t statementID = 0;
    int64_t statementFeatureOption = 0;  // FEATURE_FAST_SELECT, FEATURE_FAST_INSERT, else none
    int64_t maxRowItemCount = 0;         // items in a fast-select row
    bool batchInsertErrorFormat = false;
    bool addToServerCache = false;
    std::vector<Column*> columns;        // owned; the current statement's result columns
    bool multipleResultSets = false;
    int32_t hasReturnValue = NO_RETURN_VALUE;
    std::map<std::wstring, std::wstring> colNameParamNameMap;  // server name -> caller's name
    Connection* m_connection = nullptr;  // counted; null once closed
    std::unique_ptr<InStream> m_instream;
    std::unique_ptr<OutStream> m_outstream;
    CursorType cursorType = DEFAULT;
    bool closed = false;
    int32_t parameterSets = 0;
    BufferReader* currentWire = nullptr;  // not owned; null when no further block will come
    std::vector<std::unique_ptr<BufferReader>> resultSet;  // copies of the result's row blocks
    int32_t rsIndex = 0;
    int64_t rowcount = -1;
    ResultSetRow* rsRow = nullptr;  // counted
    int32_t sqlcode = 0;            // status of the latest reply
    int32_t fdSeqNum = 0;           // sequence number of the fetch request on the wire
    bool isBatchUpdate = false;
    std::vector<int64_t> batchUpdateCount;
    std::vector<std::wstring> batchUpdateErrorMessages;
    std::vector<Variable*> inputParams;  // the caller's; not owned
    uint64_t cursorPtr = 0;              // number of the next row to return
    uint64_t lastRowInWarehouseMap = 0;
    uint64_t rowNumber = 0;              // target row of a pending scroll
    bool scrollFlag = false;
    std::vector<StoredRow> warehouse;  // rows of the current block
    std::map<int32_t, std::vector<StoredRow>> warehouseMap;  // finished blocks by last row
    bool mrsDone = false;
    bool parameterListMismatchException = false;
    std::unique_ptr<ListReader> outputParameterList;
    bool spReturnResultSetType = false;
    // The cursor's own copy of the reference of a result set returned as a
    // value, used by the fetches of that result (keepResultSetOref).
    std::unique_ptr<Variable> cacheResultSetOref;
    std::vector<bool> newResultSet;  // one flag per block of resultSet
    int64_t resultSetsCount = 0;
    bool isNamedParamstyle = false;
    // Markers the caller supplies values for, as the parser counted them
    // (kept with the pre-parse cache entry).
    size_t parserParameterCount = 0;
    std::map<Variable*, Variable*>* namedInputParamsMap = nullptr;  // the caller's
    std::vector<std::map<Variable*, Variable*>*> namedInputParamsListOfMaps;  // the caller's

private:
    // 1013 "Cursor closed" when closed.
    void requireOpen() const;
    // 1012 when the connection is gone or closed.
    void requireConnection() const;
    // execute and directExecute after their cursor type is set: unpacking,
    // preparse, prepare (when `prepared`), the run; the row-count value.
    Variable* runOne(const Variable* args, bool prepared);
    // The checks of the caller's values that precede a parse (step by
    // style); `missing` notes an empty positional row.
    void checkValueTypes(bool& missing);
    // The first row block of a query on the reply reader becomes the
    // current result, with a new row indexer.
    void takeFirstBlock();
    // The second reply of a call that returns rows ("SQ", "DS") becomes
    // the current result; returns true.
    bool readProcedureRows(int sequenceNumber);
    // Names the parameters of `pc` as the caller wrote the markers: the
    // server's names mapped back through colNameParamNameMap, none for a '?'.
    void nameAsTheCallerDid(ParameterCollection& pc) const;
    // Starts "SQ", "SU" or "DS" (`text`: the call text that "DS" carries
    // first, else null): int 0 three times, then the procedure parameters.
    // The caller holds exchangeLock() until the reply is read.
    void startProcedureExecution(const byte* type, const std::wstring* text);
    // Parameter sets in the query form or the update form.
    void writeParameterSets(bool updateForm);
    // The results of a batch's "PU" reply.
    Variable* readBatchResults();
    // A "PU" of no caller values for executemany without rows.
    Variable* runEmptyBatch();
    // The one count of a batch of at most one set: 1 sets rowcount to 1; an
    // error status raises (raiseBatchError). A new ARRAY holding the count.
    Variable* readSingleSetResult();
    // An error status of a whole batch: the server's text for it joins
    // batchUpdateErrorMessages and is raised as SQLException.
    [[noreturn]] void raiseBatchError(int status);
    // The current columns stop being described. They are freed at once
    // when no row indexer may borrow them, else kept until the result goes.
    void retireColumns();
    // Frees the current and the retired columns.
    void deleteColumns();
    // Empties the row store and releases the row indexer, the block
    // copies and the result-set reference.
    void releaseResult();

    // ---- Fetch helpers (CursorFetch.cpp) ----
    // Rows held by the row store: the finished block lists, and warehouse
    // while a block is current.
    uint64_t storedRowCount() const;
    // Stored row `row`, or null.
    const StoredRow* storedRow(uint64_t row);
    // A new row object (the caller's) for a stored row.
    ResultSetRow::DataRow* rowFromStore(const StoredRow& stored);
    // Appends a copy of `block` to resultSet, with the cut row of the
    // current block in front of its body.
    void appendBlock(const BufferReader& block);
    // Files warehouse in warehouseMap under its last row number; `keep`
    // leaves it in warehouse too (the result ended with this block).
    void storeWarehouse(bool keep);
    // A new row object (the caller's) for the indexer's current row.
    ResultSetRow::DataRow* takeCurrentRow();
    // fetchmany / fetchall: up to `limit` rows as value ARRAYs.
    Variable* fetchRows(uint64_t limit);
    // The fast-select form of fetchoneHelper.
    int fetchoneFastSelect();
    // Removes this cursor's parked block, if any, from the connection.
    void dropParkedBlock();
    // Whether this result keeps its rows in the row store.
    bool keepsRows() const { return cursorType != CALLABLE; }

    // A query is being sent again after the server dropped it (404).
    bool m_resending = false;
    // Columns of a result that are no longer the statement's but may still
    // be borrowed by its row indexer; owned.
    std::vector<Column*> m_retiredColumns;
};

}  // namespace zorvo
