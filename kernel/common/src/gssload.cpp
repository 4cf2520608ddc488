// Opens the GSS-API library by name and drives it for the transport: the
// function table, the client side of context establishment, the token codec,
// the texts of GSS-API failures and the Kerberos calls on a caller's socket.
#include "gssload.h"

#include "k5creds.h"
#include "tavoconnectgssc.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

// Loads the GSS-API into the global table gss and runs the client side of a Kerberos login on top
// of it. load_gssapi fills the table once; context set-up and the token codec call through it, so
// loading must succeed first, while the clean-up helpers tolerate an empty table. A login passes
// through a KerberosContextStart: the start step imports the target name and makes the first token
// without I/O, and the finish step exchanges tokens until the context is complete and moves it to
// the caller. TAVOconnectInitContext joins these steps for a caller's socket, and
// tavoconnect_kerberos offers them to the connection code.
GSS_API_PTRS gss{};

// Settings a caller may store; nothing in the library reads them.
char* TAVOconnectLibPath = nullptr;
char* TAVOconnectLibExtension = nullptr;
int TAVOconnectLibVersion = 11;

namespace {

// Versioned sonames first, so that a machine without the development
// packages (which carry the unversioned links) still finds the library.
const char* const kGssLibraries[] = {"libgssapi_krb5.so.2", "libgssapi_krb5.so", "libgssapi.so"};

// Kerberos 5 mechanism 1.2.840.113554.1.2.2 and its principal name type
// 1.2.840.113554.1.2.2.1, DER-encoded.
gss_OID_desc kKrb5Mechanism = {9, const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};
// The length excludes the literal's terminating NUL: the mechanism's 9 bytes plus one for the
// final arc, giving 10.
gss_OID_desc kKrb5PrincipalNameType = {10,
                                       const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};

// Mutual authentication, replay detection, confidentiality and integrity.
constexpr OM_uint32 kContextFlags =
    GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;

constexpr size_t kErrorCapacity = sizeof TAVOconnectErrorArray;
constexpr size_t kStatusMessageMax = 255;

// dlerror clears its message when read, so this must be called once per failure, before another dl
// call can replace the text.
std::string dlErrorText() {
    const char* text = dlerror();
    return text ? text : "no error returned by dlerror()";
}

// Appends the library's messages for one status to text.
void appendStatusMessages(std::string& text, OM_uint32 status, int type) {
    if (gss.display_status == nullptr) {
        text += "\ngss_display_status() returned nothing";
        return;
    }
    // The library uses this as its cursor: zero asks for the first message, and a nonzero value on
    // return means that another call will yield more.
    OM_uint32 messageContext = 0;
    bool any = false;
    // A status carries a handful of messages at most; the bound keeps a
    // misbehaving library from looping for ever.
    for (int i = 0; i < 32; ++i) {
        OM_uint32 minor = 0;
        gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
        OM_uint32 major = gss.display_status(&minor, status, type, &kKrb5Mechanism,
                                             &messageContext, &message);
        if (GSS_ERROR(major)) {
            text += "\nngss_display_status() returned error";
            return;
        }
        if (message.length > 0) {
            text += '\n';
            // A GSS-API buffer carries a length and need not end in NUL, so the text is copied by
            // count, with at most 255 bytes taken from each message.
            text.append(static_cast<const char*>(message.value),
                        message.length < kStatusMessageMax ? message.length : kStatusMessageMax);
            any = true;
        }
        gss.release_buffer(&minor, &message);
        if (messageContext == 0) break;
    }
    if (!any) text += "\ngss_display_status() returned nothing";
}

// Replaces a stored setting with a private copy. Null clears the slot yet returns 0, the same
// result as a failed copy; only a stored copy returns 1. Both setters share this one mutex.
int storeText(char*& slot, const char* text) {
    static std::mutex settingsMutex;
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (text == nullptr) {
        free(slot);
        slot = nullptr;
        return 0;
    }
    // The copy is made before the old text is freed, so the old setting survives a failed
    // allocation, and passing the stored pointer itself works.
    char* copy = strdup(text);
    if (copy == nullptr) return 0;
    free(slot);
    slot = copy;
    return 1;
}

}  // namespace

// The file name matters only while *handle is null. Once a library is open, callers pass null for
// the file and reuse the handle, which stays open because the addresses found in it depend on it.
void* get_sharedlib_symbol_ext(const char* file, const char* symbol, void** handle) {
    if (*handle == nullptr) {
        *handle = dlopen(file, RTLD_NOW);
        if (*handle == nullptr) return nullptr;
    }
    return dlsym(*handle, symbol);
}

// Chooses the first library that exports a host-based service name type under either its current
// or its older symbol, then binds the whole table from that one handle. It is all or nothing: on
// failure reason is set and table is left unchanged.
bool load_gssapi_from(GSS_API_PTRS& table, const char* const* names, size_t count,
                      std::string& reason) {
    void* handle = nullptr;
    void* serviceName = nullptr;
    bool opened = false;
    std::string why = "no error returned by dlerror()";
    // Opening is not enough to be chosen. A library with neither name-type symbol is passed over
    // and the next name is tried with a fresh handle.
    for (size_t i = 0; i < count && serviceName == nullptr; ++i) {
        handle = nullptr;
        serviceName = get_sharedlib_symbol_ext(names[i], "GSS_C_NT_HOSTBASED_SERVICE", &handle);
        if (serviceName == nullptr && handle != nullptr)
            serviceName = get_sharedlib_symbol_ext(names[i], "gss_nt_service_name", &handle);
        if (serviceName == nullptr) why = dlErrorText();
        if (handle != nullptr) opened = true;
    }
    if (serviceName == nullptr) {
        reason = opened ? "Could not load symbol 'gss_nt_service_name' from the gssapi library, "
                          "reason:  " + why + "."
                        : "Could not load the gssapi library, reason:  " + why + ".";
        return false;
    }

    // Entries are collected in a local copy, so a symbol missing halfway never leaves the caller
    // with a partly filled table.
    GSS_API_PTRS loaded{};
    // The symbol is a variable holding a gss_OID, so dlsym returns the variable's address and one
    // dereference is needed to get the OID itself.
    loaded.nt_service_name = *static_cast<gss_OID*>(serviceName);
    const char* missing = nullptr;
    auto find = [&](const char* name) -> void* {
        // After the first miss no further dlsym is made. This keeps both the missing name and the
        // dlerror text belonging to it intact until the reason is built below.
        if (missing != nullptr) return nullptr;
        void* found = get_sharedlib_symbol_ext(nullptr, name, &handle);
        if (found == nullptr) missing = name;
        return found;
    };
    // This lookup bypasses find because a miss is allowed here; only the absence of the older name
    // as well counts as a failure.
    void* userName = get_sharedlib_symbol_ext(nullptr, "GSS_C_NT_USER_NAME", &handle);
    if (userName == nullptr) userName = find("gss_nt_user_name");
    // Each entry takes its own function type from the table.
    auto bind = [&](auto& entry, const char* name) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(find(name));
    };
    bind(loaded.init_sec_context, "gss_init_sec_context");
    bind(loaded.acquire_cred, "gss_acquire_cred");
    bind(loaded.display_name, "gss_display_name");
    bind(loaded.display_status, "gss_display_status");
    bind(loaded.unwrap, "gss_unwrap");
    bind(loaded.delete_sec_context, "gss_delete_sec_context");
    bind(loaded.release_buffer, "gss_release_buffer");
    bind(loaded.import_name, "gss_import_name");
    bind(loaded.wrap, "gss_wrap");
    bind(loaded.release_name, "gss_release_name");
    bind(loaded.accept_sec_context, "gss_accept_sec_context");
    if (missing != nullptr) {
        reason = std::string("Could not load symbol '") + missing +
                 "' from the gssapi library, reason:  " + dlErrorText() + ".";
        return false;
    }
    loaded.nt_user_name = *static_cast<gss_OID*>(userName);
    table = loaded;
    return true;
}

// The outcome is remembered for the life of the process, failures included: later calls do not
// search again but copy the same reason. err_txt may be null, and a short buffer gets a truncated,
// terminated text.
int load_gssapi(char* err_txt, size_t err_size) {
    static std::once_flag once;
    static bool loaded = false;
    static std::string reason;
    std::call_once(once, [] {
        loaded = load_gssapi_from(gss, kGssLibraries, sizeof kGssLibraries / sizeof kGssLibraries[0],
                                  reason);
    });
    if (!loaded && err_txt != nullptr && err_size > 0) snprintf(err_txt, err_size, "%s", reason.c_str());
    return loaded ? 1 : 0;
}

// Builds the explanation, both codes in hexadecimal and the library's messages for each nonzero
// code. For example, GSS_S_FAILURE with no minor code adds ", maj_stat = d0000, min_stat = 0". The
// minor code is handled last, so it wins in *last_code when both are nonzero; with both zero,
// *last_code is not written.
std::string gss_status_text(const char* explanation, OM_uint32 maj_stat, OM_uint32 min_stat,
                            int* last_code) {
    char statuses[64];
    snprintf(statuses, sizeof statuses, ", maj_stat = %x, min_stat = %x", maj_stat, min_stat);
    std::string text = std::string(explanation ? explanation : "") + statuses;
    if (maj_stat != 0) {
        appendStatusMessages(text, maj_stat, GSS_C_GSS_CODE);
        *last_code = static_cast<int>(maj_stat);
    }
    if (min_stat != 0) {
        appendStatusMessages(text, min_stat, GSS_C_MECH_CODE);
        *last_code = static_cast<int>(min_stat);
    }
    // Leaves room for the terminating NUL in the process-wide error array: a text of exactly
    // kErrorCapacity characters loses its last one.
    if (text.size() >= kErrorCapacity) text.resize(kErrorCapacity - 1);
    return text;
}

void record_gsserror(const char* explanation, OM_uint32 maj_stat, OM_uint32 min_stat) {
    int code = 0;
    std::string text = gss_status_text(explanation, maj_stat, min_stat, &code);
    eformat(text.c_str(), 0);
    // With both statuses zero there is no GSS-API code to report, as when sending or receiving a
    // token fails, so this function assigns no code of its own.
    if (maj_stat != 0 || min_stat != 0) dwConnectionError = code;
    tavoconnect_tracelog(3, "record_gsserror():  %s\n", text.c_str());
}

// The last byte carries the security level: level 2 gives 00 00 7F 01 02. It goes out before the
// first token.
void kerberos_preamble(int level, unsigned char out[kKerberosPreambleSize]) {
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0x7F;
    out[3] = 0x01;
    out[4] = static_cast<unsigned char>(level);
}

namespace {

// Gives back what a started context holds and records why it failed.
int startFailed(KerberosContextStart& start, const char* explanation, OM_uint32 maj, OM_uint32 min) {
    kerberos_abandon_context(start);
    record_gsserror(explanation, maj, min);
    return 0;
}

}  // namespace

// Releases the name, the pending token and the context, and resets each one. It can therefore be
// called again, or on a start that holds only some of them.
void kerberos_abandon_context(KerberosContextStart& start) {
    OM_uint32 ignored = 0;
    if (start.target != GSS_C_NO_NAME && gss.release_name != nullptr) gss.release_name(&ignored, &start.target);
    start.target = GSS_C_NO_NAME;
    kerberos_release_buffer(&start.token);
    kerberos_delete_context(&start.context);
}

// Makes the first token without touching the network, so it can run under the login lock. A null
// or empty principal becomes "cache". On success the caller must pass start on to
// kerberos_finish_context or kerberos_abandon_context; on failure nothing is left to release.
int kerberos_start_context(const char* principal, KerberosContextStart& start) {
    start = KerberosContextStart{};
    const char* target = (principal != nullptr && *principal != '\0') ? principal : "cache";
    gss_buffer_desc targetText = {strlen(target), const_cast<char*>(target)};
    OM_uint32 minor = 0;
    OM_uint32 major = gss.import_name(&minor, &targetText, &kKrb5PrincipalNameType, &start.target);
    if (major != GSS_S_COMPLETE) {
        start.target = GSS_C_NO_NAME;
        record_gsserror("Cannot import name:  ", major, minor);
        return 0;
    }
    start.major = gss.init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &start.context, start.target, &kKrb5Mechanism,
                                       kContextFlags, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr,
                                       &start.token, &start.flags, nullptr);
    // GSS_ERROR tests only the error bits. GSS_S_CONTINUE_NEEDED, the usual result when the server
    // still has to answer, therefore passes and stays in start.major for the finish step.
    if (GSS_ERROR(start.major)) return startFailed(start, "Error initializing context:  ", start.major, minor);
    return 1;
}

// Continues from the status and token left by the start step, alternating between sending and
// receiving until no continuation is needed. Success moves the context to *context; failure
// releases what start holds and leaves *context empty. *ret_flags follows the latest step, so it
// is also set when the exchange fails.
int kerberos_finish_context(KerberosContextStart& start, const KerberosTokenIo& io, gss_ctx_id_t* context,
                            OM_uint32* ret_flags) {
    *context = GSS_C_NO_CONTEXT;
    OM_uint32 major = start.major;
    OM_uint32 minor = 0;
    gss_buffer_desc input = GSS_C_EMPTY_BUFFER;
    for (;;) {
        *ret_flags = start.flags;
        // The token goes out before the status is examined: a failing step can still produce a
        // token that tells the peer why, and a completing step can produce one that the peer needs
        // to finish. An empty token is not sent.
        if (start.token.length != 0) {
            bool sent = io.send_token(io.arg, start.token.value, start.token.length);
            if (!sent) return startFailed(start, "Cannot send output_token:  ", 0, 0);
        }
        kerberos_release_buffer(&start.token);
        if (GSS_ERROR(major)) return startFailed(start, "Error initializing context:  ", major, minor);
        if ((major & GSS_S_CONTINUE_NEEDED) == 0) {
            // The flags asked for are only a request: a context whose peer has
            // not proved its identity is refused.
            if ((start.flags & GSS_C_MUTUAL_FLAG) == 0)
                return startFailed(start, "Mutual authentication not established with the server:  ", 0, 0);
            *context = start.context;
            // Ownership has moved to *context. Without this reset the clean-up on the next line
            // would delete the context just handed out.
            start.context = GSS_C_NO_CONTEXT;
            kerberos_abandon_context(start);
            return 1;
        }
        if (!io.recv_token(io.arg, &input))
            return startFailed(start, "Cannot receive next input token in s_establish_context:  ", 0, 0);
        major = gss.init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &start.context, start.target, &kKrb5Mechanism,
                                     kContextFlags, 0, GSS_C_NO_CHANNEL_BINDINGS, &input, nullptr, &start.token,
                                     &start.flags, nullptr);
    }
}

// Runs the whole exchange in one call, with I/O supplied by the caller. Unlike the seam's path it
// writes the preamble before the first context step, so the peer may have received those bytes
// even when that step then fails.
int kerberos_establish_context(int level, const char* principal, const KerberosTokenIo& io,
                               gss_ctx_id_t* context, OM_uint32* ret_flags) {
    *context = GSS_C_NO_CONTEXT;
    unsigned char preamble[kKerberosPreambleSize];
    kerberos_preamble(level, preamble);
    if (!io.write_bytes(io.arg, preamble, sizeof preamble)) return 0;
    KerberosContextStart start;
    if (!kerberos_start_context(principal, start)) return 0;
    return kerberos_finish_context(start, io, context, ret_flags);
}

namespace {

// The connection's buffers are laid out as the GSS-API's, so they pass as they are.
static_assert(sizeof(TAVOconnectBuffer) == sizeof(gss_buffer_desc) &&
              offsetof(TAVOconnectBuffer, length) == offsetof(gss_buffer_desc, length) &&
              offsetof(TAVOconnectBuffer, value) == offsetof(gss_buffer_desc, value));

gss_buffer_desc* asGss(TAVOconnectBuffer* buffer) { return reinterpret_cast<gss_buffer_desc*>(buffer); }

// Context establishment over the connection's socket and time-out.
bool connectionWrite(void* arg, const void* data, size_t len) {
    // write_all takes an int count, so a longer length is refused before the cast could change it.
    // A partial write counts as failure.
    return len <= INT_MAX &&
           write_all(static_cast<_connection*>(arg), static_cast<const char*>(data), static_cast<int>(len)) ==
               static_cast<int>(len);
}

bool connectionSendToken(void* arg, const void* data, size_t len) {
    TAVOconnectBuffer token = {len, const_cast<void*>(data)};
    return send_token(static_cast<_connection*>(arg), &token) == 0;
}

// The size limit is passed to recv_token because the peer is not yet authenticated while these
// tokens arrive. token is written only on success.
bool connectionRecvToken(void* arg, gss_buffer_desc* token) {
    TAVOconnectBuffer received = {0, nullptr};
    if (recv_token(static_cast<_connection*>(arg), &received, TAVOCONNECT_MAX_SETUP_TOKEN) != 0) return false;
    token->length = received.length;
    token->value = received.value;
    return true;
}

// Protects one message and leaves the result in out, which must go back through codecRelease. On
// failure out is empty, the error is recorded and the major status is returned.
unsigned codecWrap(void* context, int conf_req, const TAVOconnectBuffer* in, int* conf_state,
                   TAVOconnectBuffer* out) {
    gss_buffer_desc message = {in->length, in->value};
    OM_uint32 minor = 0;
    *out = {0, nullptr};
    OM_uint32 major = gss.wrap(&minor, static_cast<gss_ctx_id_t>(context), conf_req, GSS_C_QOP_DEFAULT, &message,
                               conf_state, asGss(out));
    if (major != GSS_S_COMPLETE) {
        kerberos_release_buffer(asGss(out));
        record_gsserror("Cannot wrap message:  ", major, minor);
    }
    return major;
}

unsigned codecUnwrap(void* context, const TAVOconnectBuffer* in, TAVOconnectBuffer* out, int* conf_state) {
    gss_buffer_desc token = {in->length, in->value};
    OM_uint32 minor = 0;
    *out = {0, nullptr};
    *conf_state = 0;
    OM_uint32 major =
        gss.unwrap(&minor, static_cast<gss_ctx_id_t>(context), &token, asGss(out), conf_state, nullptr);
    // Anything but GSS_S_COMPLETE is refused, including informational statuses that GSS_ERROR
    // would let through. A replayed message reported as GSS_S_DUPLICATE_TOKEN (2) thus yields an
    // empty out and a nonzero result, not its data.
    if (major != GSS_S_COMPLETE) {
        kerberos_release_buffer(asGss(out));
        record_gsserror("Cannot unwrap message:  ", major, minor);
    }
    return major;
}

void codecRelease(TAVOconnectBuffer* buffer) { kerberos_release_buffer(asGss(buffer)); }

// The codec's interface knows the context only as void*, so the handle is copied into a typed
// variable for deletion and the caller's pointer is cleared separately. A null context is
// accepted.
void codecDeleteContext(void** context) {
    gss_ctx_id_t handle = static_cast<gss_ctx_id_t>(*context);
    kerberos_delete_context(&handle);
    *context = nullptr;
}

}  // namespace

const TAVOconnectTokenCodec kerberos_codec = {codecWrap, codecUnwrap, codecRelease, codecDeleteContext};

namespace {

// Keeps the started context on the heap so that it can outlive this call and the login lock.
// *state is set only on success; on failure nothing remains for the caller to abandon.
int seamStartContext(_connection* pc, void** state) {
    auto start = new (std::nothrow) KerberosContextStart;
    if (start == nullptr) {
        dwConnectionError = ENOMEM;
        return 0;
    }
    if (!kerberos_start_context(pc->ServicePrincipal, *start)) {
        delete start;
        return 0;
    }
    *state = start;
    return 1;
}

// Takes ownership of state whatever the outcome, so the caller must not abandon it afterwards. The
// preamble precedes the first token on the wire.
int seamFinishContext(_connection* pc, void* state) {
    std::unique_ptr<KerberosContextStart> start(static_cast<KerberosContextStart*>(state));
    unsigned char preamble[kKerberosPreambleSize];
    kerberos_preamble(pc->SecurityLevel, preamble);
    if (!connectionWrite(pc, preamble, sizeof preamble)) {
        // The smart pointer frees only the structure at scope end; the library's name, token and
        // context inside it have to be released explicitly. On the later path
        // kerberos_finish_context does this.
        kerberos_abandon_context(*start);
        return 0;
    }
    KerberosTokenIo io = {pc, connectionWrite, connectionSendToken, connectionRecvToken};
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    OM_uint32 flags = 0;
    int ok = kerberos_finish_context(*start, io, &context, &flags);
    pc->ret_flags = flags;
    // The handle and codec are set only for a completed context, whereas ret_flags above is stored
    // for a failed exchange too.
    if (ok) {
        pc->context_hdl = context;
        pc->codec = &kerberos_codec;
    }
    return ok;
}

void seamAbandonContext(void* state) {
    std::unique_ptr<KerberosContextStart> start(static_cast<KerberosContextStart*>(state));
    if (start) kerberos_abandon_context(*start);
}

}  // namespace

// The connection code reaches the Kerberos module only through this table.
TAVOconnectKerberosSeam tavoconnect_kerberos = {load_gssapi,        s_acquireTGT,       seamStartContext,
                                                seamFinishContext,  seamAbandonContext, &kerberos_codec,
                                                &kerberos_login_mutex};

void kerberos_release_buffer(gss_buffer_desc* buffer) {
    // A buffer without data, or a table that was never loaded, needs no library call; the buffer
    // is simply reset.
    if (buffer->value == nullptr || gss.release_buffer == nullptr) {
        *buffer = GSS_C_EMPTY_BUFFER;
        return;
    }
    OM_uint32 minor = 0;
    gss.release_buffer(&minor, buffer);
    *buffer = GSS_C_EMPTY_BUFFER;
}

// Does nothing for an empty context or an unloaded table. No output buffer is passed, so no
// deletion token is produced for the peer.
void kerberos_delete_context(gss_ctx_id_t* context) {
    if (*context == GSS_C_NO_CONTEXT || gss.delete_sec_context == nullptr) return;
    OM_uint32 minor = 0;
    gss.delete_sec_context(&minor, context, GSS_C_NO_BUFFER);
    *context = GSS_C_NO_CONTEXT;
}

extern "C" TAVOCONNECT_API int TAVOconnectSetLibPath(char* text) {
    return storeText(TAVOconnectLibPath, text);
}

extern "C" TAVOCONNECT_API int TAVOconnectSetLibExtension(char* text) {
    return storeText(TAVOconnectLibExtension, text);
}

extern "C" TAVOCONNECT_API int TAVOconnectSetLibVersion(int version) {
    // Any other version is rejected and the stored one stays in place.
    if (version != 10 && version != 11) return 0;
    TAVOconnectLibVersion = version;
    return 1;
}

// Builds a connection on a socket that the caller has already connected. Level 0 skips credentials
// and context set-up, though the Kerberos module must load even then. Levels 1 to 3 acquire
// credentials if a username is given, otherwise relying on those already available, and then run
// the exchange. Returns null on failure; the caller keeps the socket only if the failure came
// before it was stored in the connection.
extern "C" TAVOCONNECT_API void* TAVOconnectInitContext(int sock, const struct timeval* timeout, int SecurityLevel,
                                                        const char* username, const char* password,
                                                        const char* authority, const char* principal) {
    // The password itself is kept out of the trace, which shows only whether one was given.
    tavoconnect_tracelog(3, "TAVOconnectInitContext(%x,%lx,%d,%s,%s,%s,%s)\n", static_cast<unsigned>(sock),
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(timeout)), SecurityLevel,
                         tc_text(username, "no username"), password ? "present" : "no password",
                         tc_text(authority, "no authority"), tc_text(principal, "no principal"));
    tavoconnect_clear_error();
    if (SecurityLevel > 3 || SecurityLevel < 0) {
        char text[64];
        snprintf(text, sizeof text, "Invalid SecurityLevel argument value (%d).\n", SecurityLevel);
        eformat(text, 0);
        return nullptr;
    }
    if (!tavoconnect_load_kerberos()) return nullptr;

    auto pc = static_cast<_connection*>(calloc(1, sizeof(_connection)));
    if (pc == nullptr) {
        dwConnectionError = ENOMEM;
        return nullptr;
    }
    // calloc leaves 0, which is a valid descriptor. Until the caller's socket is adopted, -1 marks
    // the connection as having none, so closing it after an early failure does not concern
    // descriptor 0.
    pc->sock = -1;
    if (principal != nullptr && (pc->ServicePrincipal = strdup(principal)) == nullptr) {
        dwConnectionError = ENOMEM;
        TAVOconnectClose(pc);
        return nullptr;
    }
    pc->SecurityLevel = SecurityLevel;
    pc->SecurityType = 1;
    tavoconnect_store_timeout(pc, timeout);

    // The login lock covers the credentials and the context's first step,
    // which takes the service ticket from the shared cache; never a wait for
    // the peer.
    void* started = nullptr;
    {
        // A default-constructed lock owns nothing, so level 0 passes through this block without
        // waiting for other logins.
        std::unique_lock<std::mutex> login;
        if (SecurityLevel > 0) login = std::unique_lock<std::mutex>(kerberos_login_mutex());
        // Runs before the socket is adopted, so refused credentials leave it with the caller.
        // authority is passed in the position of the key table.
        if (SecurityLevel > 0 && username != nullptr && !s_acquireTGT(username, password, authority)) {
            TAVOconnectClose(pc);
            return nullptr;
        }
        // From here the connection owns the caller's socket.
        pc->sock = sock;
        int flags = fcntl(sock, F_GETFL, 0);
        // The existing flags are kept and one is added. When F_GETFL fails, its -1 must not be
        // used, since it would turn on every flag bit.
        if (flags != -1) fcntl(sock, F_SETFL, flags | O_NONBLOCK);
        int on = 1;
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (SecurityLevel > 0 && !tavoconnect_kerberos.start_context(pc, &started)) {
            TAVOconnectClose(pc);
            return nullptr;
        }
    }
    // Reached after the lock's scope has ended, so a slow peer holds up only this login.
    // finish_context has consumed started even when it fails, which leaves only the connection to
    // close.
    if (SecurityLevel > 0 && !tavoconnect_kerberos.finish_context(pc, started)) {
        TAVOconnectClose(pc);
        return nullptr;
    }
    return pc;
}
