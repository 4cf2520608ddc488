// Gateway: the reverse channel. The server asks the host language to load
// packages, construct objects, call methods and walk collections, and the
// gateway answers through the extension callback. One Gateway serves one
// conversation: on a connection accepted by the gateway server (a worker
// thread owns the gateway and its connection), or on a client connection,
// where it serves the single request that the server sends in the middle of
// one of the calling thread's exchanges. The statics below form the gateway
// server: the listener, its accept loop and its worker-thread tables.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ExtensionCallback.h"
#include "GatewayCode.h"
#include "ListType.h"
#include "StreamGateway.h"
#include "zorvocore/CollectionType.h"
#include "zorvocore/MetaType.h"

namespace zorvo {

class Connection;
class Device;
class InStream;
class ListReader;
class LogFileStream;
class MetaCache;
class MetaData;
class OutStream;
class Socket;
class Variable;

class Gateway final : public ExtensionCallback, public StreamGateway {
public:
    // The 8 bytes a server must send in the first header of a conversation.
    using Passphrase = std::array<byte, 8>;

    // With `conn` (the client case): serves that connection on its device;
    // the connection is borrowed, never counted, and must outlive the
    // gateway. Without one (the worker case): takes over `sock`, builds a
    // connection on it naming this gateway (it serves the constructing
    // thread's server requests), which the gateway owns (one count), and
    // hands it `logger`, which must outlive the gateway. `passphrase` (null
    // for none) is borrowed and must outlive the conversation.
    Gateway(Connection* conn, Socket* sock, LogFileStream* logger, const Passphrase* passphrase);
    // Deletes its streams and signature cache and releases the count of a
    // connection it still owns (which closes and deletes it).
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The conversation of a worker: passphrase check, INITIALIZE_THREAD,
    // then request after request until DISCONNECT or an error; the clean-up
    // callbacks run on every path past the passphrase check. Never throws.
    void serveNewClient();
    // Serves the request just read on the gateway's reader and leaves its
    // reply (or a "Y5" error reply) prepared in the gateway's writer with
    // m_outstream_sequence_number; CONNECT sends its own reply, type 0 gets
    // none. True only for DISCONNECT. An unknown type throws
    // ERROR_MESSAGE_INVALID "Unknown Message code: <type>". The caller holds
    // m_lock (a worker) or the connection's exchange lock (a dispatch).
    bool process_message(GatewayCode code);
    // Serves the one request that `other_instream` (a client exchange of
    // this gateway's connection) has just read, and sends its reply. The
    // thread's context connection is this gateway's meanwhile and is
    // restored on every exit path. A DISCONNECT closes the connection and
    // throws ERROR_CONNECTION_CLOSED; errors of process_message pass on.
    void dispatch_reentrancy(InStream* other_instream) override;

    // The gateway of a thread that meets a server request in the middle of
    // an exchange on `connection` (the connection's per-thread maker): a
    // gateway borrowing the connection, freed by the connection.
    static std::unique_ptr<StreamGateway, void (*)(StreamGateway*)> makeThreadGateway(Connection& connection);

    // The control-request handlers (process_message calls them).
    void connect();
    void loadModules();
    void disconnect();
    void shutdown();
    void ping();
    void benchmarkEcho();
    // The dynamic-execution requests (GatewayDynamic.cpp): construct a host
    // object, set or get a property, call a method (also the utility class
    // and the collection pseudo-methods). Each reads its request from the
    // reader and prepares its reply; process_message turns a failure into
    // the "Y5" reply.
    void executeConstructor();
    void executeSet();
    void executeGet();
    void executeMethod();

    // The next request item decoded as `type`; an object reference becomes
    // the host object for it (an EXT_OBJECT holding one host reference for
    // the core) with the variant types, and is released on the server at
    // once with the others. The result is the caller's.
    Variable* dynamicUnmarshalOneParameter(MetaType type);
    // A new ARRAY of `cardinality` arguments decoded with `meta`'s
    // parameter types.
    Variable* dynamicUnmarshalParameters(size_t cardinality, const MetaData& meta);
    // Gives back the host reference an EXT_OBJECT argument holds (DECREF);
    // other values are left alone. The values stay the caller's.
    static void dynamicReleaseOneParameter(Variable* arg);
    static void dynamicReleaseParameters(size_t cardinality, Variable* args);
    // Writes a result into the reply: "value" and the value (a TAVOLIST as
    // one item of its bytes), or "object" and the host object's reference,
    // under `type` (may be null; a new one may be asked of the server with
    // "Y9"). Both values stay the caller's.
    void dynamicMarshalReturnValue(const Variable* v_returnValue, const Variable* type);

    // The signatures of the host's constructors, methods and properties,
    // from the gateway's cache (asked of the host on a miss); held by the
    // caller for as long as it uses them.
    std::shared_ptr<const MetaData> getConstructorMetaInfo(Variable* v_className, size_t cardinality);
    std::shared_ptr<const MetaData> getMethodMetaInfo(Variable* v_completeScope, size_t cardinality);
    std::shared_ptr<const MetaData> getPropertyMetaInfo(Variable* v_completeScope);

    // Collections (GatewayCollections.cpp). Writes the whole content of the
    // host collection that `v_instanceScope` names into the reply; byte
    // streams go in chunks of at most s_STREAM_CHUNK bytes.
    void dynamicMarshalCollectionReturnValue(Variable* v_instanceScope, CollectionType e_collectionType);
    // Fills the host collection from the server object `oref` names
    // ("<digits>@<class>"), asking the server for it with "YG" (a list) or
    // "YH" (a stream) on the gateway's own streams.
    void dynamicUnmarshalCollectionParameter(Variable* v_instanceScope, const std::wstring& oref);
    static constexpr int64_t s_STREAM_CHUNK = 3'000'000;

    // Prepare the "Y5" error reply in place of the reply built so far. A
    // failure to build it is raised as a general error with its text.
    void processCoreException(const CoreException& e, int sequenceNumber);
    void processException(const std::exception& e, int sequenceNumber);

    // Appends the two undefined items that end a dynamic-execution reply.
    void redirectOutput();
    // Makes the connection the thread's output connection and tells the
    // host, unless the server disabled redirection.
    void registerOutputRedirect();
    void unregisterOutputRedirect();
    // unregisterOutputRedirect, then closes the connection; an owned one is
    // also released and forgotten.
    void cleanup();

    // An ACTION record on the connection's log with its job number and
    // device id, then the text.
    void log(const char* text);
    void log(const std::string& text);
    void log(const wchar_t* text);
    void log(const std::wstring& text);

    // The sequence number the prepared reply will carry (the request's).
    int m_outstream_sequence_number = 0;
    // A conversation stops before reading the next request once set.
    bool m_rundown = false;

    // ---- The gateway server ----

    // Checks the arguments, reads the passphrase and runs the accept loop on
    // the calling thread. Returns after a requested stop (SHUTDOWN with a
    // true flag); otherwise throws: ERROR_BAD_ARG for a bad TLS argument or
    // port, ERROR_USAGE for a bad passphrase, the device's errors, and
    // ERROR_LINK_FAILURE after an interrupt. Null texts are empty, except a
    // null allowed address, which is "127.0.0.1".
    static void createGateway(const wchar_t* port, const wchar_t* logfile, const wchar_t* serverName,
                              const wchar_t* allowed_address, const wchar_t* sslconfig);
    // "" -> "" (a listener with no TLS configuration); "ssl:<name>" ->
    // "<name>"; anything else ERROR_BAD_ARG "invalid SSL configuration
    // argument".
    static std::wstring get_sslconfig(const std::wstring& sslconfig);
    // The passphrase of TAVO_GATEWAY_PASSPHRASE: null when unset or empty,
    // else its 16 hexadecimal digits as 8 bytes, high digit first; any other
    // value is ERROR_USAGE "Invalid passphrase".
    static std::shared_ptr<const Passphrase> get_passphrase();
    // A hexadecimal digit's value, -1 for any other character.
    static int hex_to_bin(char c);
    // The accept loop: one worker thread per accepted connection, each
    // holding shared ownership of `passphrase` and of the loop's log.
    static void serverLoop(const std::wstring& port, const std::wstring& logfile, const std::wstring& serverName,
                           const std::wstring& allowed_address, const std::wstring& sslconfig,
                           std::shared_ptr<const Passphrase> passphrase);
    // The interrupt signal's handler while the loop runs: it only records
    // the signal; the loop, at its next wait (at most one second), prints
    // the shutdown line and closes the listening device.
    static void handleInterrupt(int signal);
    // Workers whose conversation is still running.
    static int getActiveThreadCount();

    // Set by SHUTDOWN with a true flag: the loop stops at its next empty
    // wait. Cleared when a run starts.
    static std::atomic<bool> m_terminate_listener;
    // Set by a worker that has finished: the loop joins finished workers at
    // its next empty wait.
    static std::atomic<bool> m_update_thread_map;
    // The listening device while the loop runs (owned by the loop).
    static std::atomic<Device*> server;

private:
    // Runs `handler` for the request on the reader: takes its sequence
    // number, and turns a failure into the "Y5" reply.
    template <typename Handler>
    void serve(Handler&& handler);
    // Sends what the writer holds with m_outstream_sequence_number, under
    // the connection's exchange lock.
    void sendReply();
    // The dynamic requests' common steps (GatewayDynamic.cpp): the closed
    // list, the scope of a request on an object or class, and the end of
    // every dynamic reply.
    void removeClosedReferences();
    Variable* buildScope(const Variable* primary, const Variable* member);
    // The scope of a property request of `type` after its head, which is
    // logged after `action`; a NONE property name is refused.
    Variable* propertyScope(GatewayCode type, const wchar_t* action);
    void finishDynamicReply();
    // The pseudo-methods and the utility class of executeMethod; false when
    // the method is none of them.
    bool utilityMethod(const std::wstring& method, std::unique_ptr<Variable>& made);
    bool collectionMethod(const std::wstring& method, Variable* scope, size_t argc, ExtensionVariablePtr& result,
                          std::unique_ptr<Variable>& made, bool& wroteContent);
    // Sends a "YG" or "YH" request for `oref` on the gateway's own streams
    // and reads its reply, past its status text.
    ListReader& askServer(const byte* type, const std::wstring& oref);

    // Marks the calling worker finished in the listener's status table and
    // raises the update flag.
    static void markThreadFinished();
    // The server name of the current run, sent in CONNECT and PING replies;
    // written before any worker starts.
    static std::wstring& serverName();

    Connection* m_connection = nullptr;
    // Whether the gateway holds a count of m_connection (it built it).
    bool m_ownsConnection = false;
    Device* m_device = nullptr;
    // The log of the conversation, kept after the connection is forgotten.
    LogFileStream* m_log = nullptr;
    std::unique_ptr<InStream> m_instream;
    std::unique_ptr<OutStream> m_outstream;
    const Passphrase* m_passphrase = nullptr;
    // REGISTER_OUTPUT_REDIRECT was answered and not yet undone.
    bool m_redirecting = false;
    // Held by a worker for its whole conversation.
    std::recursive_mutex m_lock;
    std::unique_ptr<MetaCache> m_MetaCache;
};

}  // namespace zorvo
