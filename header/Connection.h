// Connection: the session with a TAVO server. A client connection is made by
// createConnection and logs in with connect (handshake "HS", login "CN");
// a connection accepted by the gateway server is built around its device and
// initialised by "GI" instead. Every exchange runs under the connection's
// recursive exchange lock. Used by native access, the gateway, the cursor and
// the exported interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BufferReader.h"
#include "ConnectionInformation.h"
#include "ConnectionParameters.h"
#include "ListType.h"
#include "NativeProtocol.h"
#include "StreamConnection.h"
#include "zorvocore/CoreObject.h"

namespace zorvo {

class Device;
class InStream;
class LogFileStream;
class MessageHeader;
class OutStream;
class Cursor;
class TAVO;
class ParameterCollection;
class Variable;

class Connection : public CoreObject, public StreamConnection {
public:
    // A connection over `device`, which it takes over (null for a client
    // connection, whose connect makes its own); a given device also gives
    // host, port and time-out, and the connection's streams are built at
    // once. `gateway` (null for a client connection) serves the server's
    // requests on the constructing thread; it is not owned. The connection
    // starts with its own log object, logging off.
    Connection(Device* device, StreamGateway* gateway);
    // A new client connection with one reference, the caller's.
    static Connection* createConnection();

    // Closes the session (errors are swallowed), hands back any host object
    // still registered (also one registered after the close), then frees
    // the streams, the device and the connection's own log object, which
    // closes its file.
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
    // The calling thread's gateway: the one the connection was built with on
    // its thread, else one threadGatewayMaker makes on first use (after
    // which the host is told with INITIALIZE_THREAD_DATA); null when there
    // is no maker.
    StreamGateway* get_gateway() override;

    // ---- Object registries and native access (ConnectionRegistries.cpp) ----
    // A server object reference.
    using IOREF = NativeProtocol::IOREF;

    // A new native-access object on this connection, with one reference for
    // the caller. ERROR_CONNECTION_CLOSED (1012) on a closed connection.
    TAVO* createTavo();

    // The reference under which the host object `ev_ext_object` (an
    // EXT_OBJECT value) goes to the server: the lowest one it was shown
    // under with an equal type (or with none, when `type` is null), else its
    // proxy's, else a new server object ("Y9" on the connection's own
    // streams, under the exchange lock), which registers the object (INCREF,
    // ADDED_TO_OBJECT_REGISTRY) and queues the reference for release. Both
    // values stay the caller's. An "error" answer raises the server's text
    // (1000) and registers nothing.
    IOREF registry_NetRemoteObject_TAVOObject_get_oref_from_object(const Variable* ev_ext_object,
                                                                   const Variable* type);
    // Registers a host object under `oref` (INCREF and
    // ADDED_TO_OBJECT_REGISTRY first; a failing host call registers
    // nothing). An entry already under `oref` stays, and the host is not
    // called. `type` (may be null) is copied.
    void registry_NetRemoteObject_insert(IOREF oref, const Variable* ext_object, const Variable* type);
    // The host object registered under `oref`, or null.
    void* registry_NetRemoteObject_get_object_from_oref(IOREF oref);
    // A copy of the type registered under `oref` (the caller's), or null.
    Variable* registry_NetRemoteObject_get_type_from_oref(IOREF oref);
    // Forgets a host object the server no longer uses and hands it back
    // (REMOVED_FROM_OBJECT_REGISTRY, DECREF); an unknown reference does
    // nothing.
    void registry_NetRemoteObject_remove_by_oref(IOREF oref);
    // The lowest reference of the known proxy `object`, or 0.
    IOREF registry_TAVOObject_get_oref_from_object(const void* object);
    // The host object for a reference the server sent: a registered host
    // object or known proxy (INCREF, the reference queued for release), or
    // a new proxy made by the host (CREATE_TAVOOBJECT, INCREF). The object
    // holds one host reference for the caller.
    void* registry_map_oref_to_object(IOREF oref);
    // The host has closed a proxy: it is forgotten (no host call) and the
    // reference queued for release, also when no proxy was registered.
    void registry_TAVOObject_remove_by_oref(IOREF oref);
    // Queues a reference for release; 0 is ignored. The text form must be a
    // reference's decimal digits (NativeProtocol::parseOref).
    void close_unused_OREF(IOREF oref);
    void close_unused_OREF(const std::wstring& oref);
    // Sends the queued references to the server ("%ReleaseObjects") when
    // there are at least closed_proxy_update_threshold of them, or any with
    // `force`, and hands back the host objects the server lists as closed.
    // A failed exchange puts the references back in front of any queued
    // meanwhile, and its error passes on.
    void release_closed_OREFs(bool force);
    // Empties every registry and the pending list, handing each registered
    // host object back once; proxies get no call and nothing is sent. Host
    // failures are ignored (it runs when the connection closes).
    void registry_remove_all();
    // The registries and the pending list as text, for diagnosis.
    std::wstring dump_proxy_maps();
    // The number of references waiting for release.
    size_t pendingReleaseCount() const;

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
    // Every pre-parse entry of the pre-parsed text `sqlText` that has
    // parameters takes a fresh copy of `from` in place of its own (the
    // reconciled parameters of a procedure call).
    void refreshPreParseParameters(const std::wstring& sqlText, const ParameterCollection* from);
    size_t preParseCacheSize() const;
    size_t cachedPreparesSize() const;

    // Closed object references a connection collects before it asks the
    // server to release them. Set through zorvocore_setCoreOption; a plain
    // value, set while no other thread uses connections.
    static uint64_t closed_proxy_update_threshold;

    // Makes the gateway that serves server requests arriving during the
    // exchanges of a thread that has none on `connection`; the gateway must
    // not count the connection, and the deleter frees it. The connection
    // keeps it for its own lifetime. The gateway's maker is installed at
    // load; while none is installed (null) such requests cannot be served.
    using ThreadGatewayPtr = std::unique_ptr<StreamGateway, void (*)(StreamGateway*)>;
    using ThreadGatewayMaker = ThreadGatewayPtr (*)(Connection& connection);
    static std::atomic<ThreadGatewayMaker> threadGatewayMaker;

    // Set by the gateway's connect request: the host's output is not
    // redirected to the server.
    bool m_disableOutputRedirect = false;

private:
    // A gateway's CONNECT request settles the session of the connection it
    // serves (job number, namespace, locale, protocol, shared memory).
    friend class Gateway;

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

    // What close() empties besides the registries: the statement caches.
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

    // ---- Object registries and per-thread gateways ----
    // Sends the "Y9" request for a new server object that shows a host
    // object; returns its reference.
    IOREF newServerObject();
    // Hands a host object back: REMOVED_FROM_OBJECT_REGISTRY, then DECREF.
    static void handBack(void* object);
    // Appends to the pending list; the caller holds the registry lock.
    void queueRelease(IOREF oref) { if (oref != 0) m_pending_release_OREF.push_back(oref); }

    // The registry lock guards the three registries, their reverse indexes
    // and the pending list, each lookup or change on its own; it is never
    // held across a host call or an exchange, and the exchange lock is never
    // taken while it is held.
    mutable std::recursive_mutex lock_tavoobject_closed_oref;
    // Host objects shown to the server: reference -> the host's pointer, the
    // type it was shown under (NONE when none was given), and the reverse
    // index (pointer, reference) that finds a pointer's lowest reference
    // first without a walk.
    std::map<IOREF, void*> m_registry_NetRemote;
    std::map<IOREF, std::unique_ptr<Variable>> m_registry_NetRemote_type;
    std::set<std::pair<const void*, IOREF>> m_netRemoteByObject;
    // Host proxies of server objects, and their reverse index.
    std::map<IOREF, void*> m_registry_TAVOObject;
    std::set<std::pair<const void*, IOREF>> m_tavoObjectByObject;
    // References to release on the server, in order; duplicates allowed.
    std::vector<IOREF> m_pending_release_OREF;
    // The gateway that serves server requests on each calling thread (not
    // owned), under the exchange lock; and the ones get_gateway made, which
    // the connection frees last.
    std::map<std::thread::id, StreamGateway*> m_gateway_map;
    std::vector<ThreadGatewayPtr> m_threadGateways;

    // The statement caches; entries owned, freed by freeStatementCaches.
    std::map<std::wstring, CachedSQL*> prePreparseCache;
    std::map<std::wstring, CachedPrepare*> cachedPrepares;
};

}  // namespace zorvo
