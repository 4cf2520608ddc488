// Connection: the session with a TAVO server. A client connection is made by
// createConnection and logs in with connect (handshake "HS", login "CN");
// a connection accepted by the gateway server is built around its device and
// initialised by "GI" instead. Every exchange runs under the connection's
// recursive exchange lock. Used by native access, the gateway, the cursor and
// the exported interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BufferReader.h"
#include "ConnectionInformation.h"
#include "ConnectionParameters.h"
#include "ListType.h"
#include "StreamConnection.h"
#include "zorvocore/CoreObject.h"

namespace zorvo {

class Device;
class Gateway;
class InStream;
class LogFileStream;
class MessageHeader;
class OutStream;
class Cursor;
class Variable;

class Connection : public CoreObject, public StreamConnection {
public:
    // A connection over `device`, which it takes over (null for a client
    // connection, whose connect makes its own); a given device also gives
    // host, port and time-out, and the connection's streams are built at
    // once. `gateway` (null for a client connection) serves the server's
    // requests on the constructing thread; it is not owned. The connection
    // starts with its own log object, logging off.
    Connection(Device* device, Gateway* gateway);
    // A new client connection with one reference, the caller's.
    static Connection* createConnection();

    // Closes the session (errors are swallowed), then frees the streams,
    // the device and the connection's own log object, which closes its file.
    ~Connection() override;

    // Establishes the session. The arguments are checked first, before
    // anything else happens, and failures are raised as they are:
    // ERROR_BAD_ARG (port), ERROR_EMPTY_ARG / ERROR_LARGE_ARG (host name,
    // namespace, an empty TLS configuration), ERROR_ENCODING (a user name or
    // password with a character above U+FFFF). `sslconfig` null or "tcp"
    // means no TLS. A `timeout` of 0 sets no limit while connecting. Every
    // later failure closes the connection and is raised as ERROR_BAD_ARG
    // (time-out, feature options) or ERROR_FAILED_TO_CONNECT, with the first
    // error's message in the details; a log file that was opened stays open.
    // Holds the exchange lock for the whole call. The credentials are only
    // read; the connection keeps no copy of them.
    void connect(const std::wstring& hostname, int port, const std::wstring& ns, const std::wstring& username,
                 const std::wstring& password, int timeout, bool sharedmemory, const std::wstring& logfile,
                 const wchar_t* sslconfig, bool autoCommit, int isolationLevel,
                 const std::wstring& featureOptionsModifier);

    // Moves the device to the server job's shared-memory channel named by the
    // host name's fourth '|' field, upper-cased; true when done. A refusal is
    // written to the log with its reason and the connection stays on TCP.
    bool establishSharedMemory();

    // ---- Session operations; each takes the exchange lock itself ----

    // The next odd request sequence number (1, 3, 5, ...).
    int getNewSequenceNumber() override;
    // The next statement identifier (1, 2, 3, ...).
    int getStatementID();
    // No open device and no open session.
    bool isClosed() const override;
    bool isUsingSharedMemory() const { return m_cinfo.isUsingSHM; }

    // Bytes to and from the device in one call each; device errors pass on.
    void send(const byte* buffer, size_t length);
    size_t receive(byte* buffer, size_t length);
    void receive(MessageHeader& header);
    // The device; only valid while the connection has one (after connect,
    // or for a gateway connection). getDeviceID tells devices apart in logs.
    Device& getDevice();
    void* getDeviceID() const { return m_device.get(); }

    // Destroys the connection's own log object and writes to `logStream`
    // instead, which the caller keeps and closes (the gateway's shared log);
    // it must outlive the connection. Call before the connection is shared.
    void setLogStream(LogFileStream* logStream);
    LogFileStream* getLogStream() const { return m_logger; }

    // The requested (not the negotiated) feature options.
    bool isFastSelectOption() const { return (m_cinput.featureOptions & optionFastSelect) != 0; }
    bool isFastInsertOption() const { return (m_cinput.featureOptions & optionFastInsert) != 0; }
    bool isFastOption() const { return isFastSelectOption() || isFastInsertOption(); }
    int getFeatureOption() const { return m_cinput.featureOptions; }

    // One native exchange: sends what the caller built in `outstream` with a
    // new sequence number and reads the reply on `instream`; 0, or
    // `allowed_error` when the server answered with it.
    int send_and_receive_sysio(OutStream* outstream, InStream* instream, int allowed_error);
    // One control exchange on the connection's own streams (the arguments are
    // not used; callers pass the connection's streams). Returns the reply's
    // status, which it does not examine.
    int send_and_receive_sql(OutStream* outstream, InStream* instream);

    // "TC" / "TR". A reply status other than success raises SQLException
    // with the server's SQL code and its text for it ("OE"). These and the
    // other exchanges below fail with ERROR_CONNECTION_CLOSED on a closed
    // connection.
    void commit();
    void rollback();
    // "AN" or "AF": `argument`'s truth when it is a BOOL, else the current
    // setting again. No reply is read.
    void setAutoCommit(Variable* argument);
    // "GI" for a connection that did not log in, until the server accepts
    // it; a refusal is ERROR_MESSAGE_INVALID with the server's text.
    void check_xdbc_initialization();
    // The server's message for an SQL code ("OE").
    std::wstring getErrorInfo(int sqlcode);

    // "DC" with sequence number 0 and no reply, then close; nothing when
    // closed. The connection is closed even when the send fails.
    void disconnect();
    // Ends the session: hands the registries' host objects back, closes the
    // device and frees the statement caches. Keeps the sequence counter,
    // the streams, the log and the initialisation flag. Safe to call again
    // and from inside an exchange.
    void close() override;

    // "Not connected yet." before a connect, else host, port, namespace,
    // time-out and log file, one a line.
    std::wstring toString() const;

    // The exchange lock, which cursors and the gateway take around their
    // exchanges too.
    std::recursive_mutex& exchangeLock() { return m_lock; }
    const ConnectionParameters& parameters() const { return m_cinput; }
    const ConnectionInformation& information() const { return m_cinfo; }
    // The connection's own streams (null before connect for a client).
    OutStream* outStream() const { return m_outstream.get(); }
    InStream* inStream() const { return m_instream.get(); }

    // ---- What the streams need (StreamConnection) ----
    Device* streamDevice() override { return m_device.get(); }
    LogFileStream* streamLog() override { return m_logger; }
    const wchar_t* streamJobNumber() override { return m_cinfo.serverJobNum.c_str(); }
    TAVOLocale streamLocale() const override { return m_cinfo.locale; }
    bool streamCompactDouble() const override { return m_cinfo.compactDouble; }
    StreamGateway* get_gateway() override;

    // ---- Row blocks read ahead for a cursor (under the exchange lock) ----
    // A block read on behalf of a cursor while another exchange needed the
    // connection, kept until that cursor switches blocks. Keyed by the
    // cursor (not owned), which removes its entry whenever its result is
    // cleared or it closes; the statement id and status it was read with
    // come along so that a cursor never takes a block of another result.
    struct ParkedBlock {
        int32_t statementID = 0;
        int32_t status = 0;
        std::unique_ptr<BufferReader> block;  // owned copy of the reply
    };
    std::map<const StreamCursor*, ParkedBlock> pendingFetchReads;

    // ---- Statement caches (entries in ConnectionStatementCache.h) ----
    // Each call takes the exchange lock itself; a caller that uses a
    // returned entry holds exchangeLock() around the lookup and the use.
    // Entries are owned by the connection and freed by close().
    struct CachedSQL;
    struct CachedPrepare;
    static constexpr size_t s_PREPARSE_CACHE_LIMIT = 50;
    // The pre-parse entry of the caller's text `sql`, or null.
    CachedSQL* findPreParseCache(const std::wstring& sql);
    // Caches `cursor`'s pre-parse under `sql` while fewer than 50 entries
    // are held and the statement has no EXEC arguments; an existing entry
    // is kept. Entries are never evicted.
    void addPreParseCache(const std::wstring& sql, Cursor* cursor);
    // The prepared entry of the pre-parsed text `sqlText`, or null.
    CachedPrepare* findCachedPrepare(const std::wstring& sqlText);
    // Caches `cursor`'s prepared statement under its pre-parsed text unless
    // that text has an entry already (the first one wins).
    void addCachedPrepare(Cursor* cursor);
    // Takes the prepared entry of `sqlText` out of the cache and frees it.
    void removeCachedPrepare(const std::wstring& sqlText);
    size_t preParseCacheSize() const;
    size_t cachedPreparesSize() const;

    // Closed object references a connection collects before it asks the
    // server to release them. Set through zorvocore_setCoreOption; a plain
    // value, set while no other thread uses connections.
    static uint64_t closed_proxy_update_threshold;

    // Set by the gateway's connect request: the host's output is not
    // redirected to the server.
    bool m_disableOutputRedirect = false;

private:
    // The login itself, under the lock: everything after the argument checks.
    void login(const std::wstring& hostname, int port, const std::wstring& ns, const std::wstring& username,
               const std::wstring& password, int timeout, bool sharedmemory, const std::wstring& logfile,
               const wchar_t* sslconfig, bool autoCommit, int isolationLevel,
               const std::wstring& featureOptionsModifier);
    // Sends what the connection's own stream holds with a new sequence
    // number and reads the reply as a gateway read; returns its type.
    int exchangeOwnMessage();
    // "TC" or "TR" and the status check.
    void endTransaction(const byte* type);
    // ERROR_CONNECTION_CLOSED unless the session is open (or, for a gateway
    // connection, its device) and has its streams.
    void requireOpen() const;
    // Builds the connection's own streams for the settings as they stand.
    void makeStreams();

    // Hooks for what close() empties. The registries arrive with native
    // access; until then registry_remove_all does nothing.
    void registry_remove_all();
    void freeStatementCaches();

    ConnectionParameters m_cinput;
    ConnectionInformation m_cinfo;
    std::unique_ptr<Device> m_device;
    // The server job number as a number (0 when unknown).
    int m_job = 0;
    int m_seqNum = -1;
    bool m_open = false;
    bool m_xdbc_initialized = false;
    mutable std::recursive_mutex m_lock;
    std::unique_ptr<InStream> m_instream;
    std::unique_ptr<OutStream> m_outstream;
    // A client connection's own log; empty once setLogStream handed in a
    // shared one.
    std::unique_ptr<LogFileStream> m_ownLog;
    // The log written to: m_ownLog's, or the shared one.
    LogFileStream* m_logger = nullptr;
    int nextStatementID = 0;
    // The statement caches; entries owned, freed by freeStatementCaches.
    std::map<std::wstring, CachedSQL*> prePreparseCache;
    std::map<std::wstring, CachedPrepare*> cachedPrepares;
    // The gateway that serves server requests on each calling thread; the
    // gateways are not owned.
    std::map<std::thread::id, Gateway*> m_gateway_map;
};

}  // namespace zorvo
