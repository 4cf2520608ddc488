// The GSS-API of the system's Kerberos, opened by name at the first Kerberos
// connection: the function table, security-context establishment, the token
// codec of protected messages and the status texts. Reached by the connect,
// send and receive paths through the Kerberos seam.
#pragma once

#include <gssapi/gssapi.h>

#include "tavoconnectkrbseam.h"

#include <cstddef>
#include <string>

// Functions of the GSS-API library, looked up once and kept for the process.
// Only the types come from the build-time headers; nothing links the library.
struct GSS_API_PTRS {
    decltype(&gss_init_sec_context) init_sec_context;
    decltype(&gss_acquire_cred) acquire_cred;
    decltype(&gss_display_name) display_name;
    decltype(&gss_display_status) display_status;
    decltype(&gss_unwrap) unwrap;
    decltype(&gss_delete_sec_context) delete_sec_context;
    decltype(&gss_release_buffer) release_buffer;
    decltype(&gss_import_name) import_name;
    decltype(&gss_wrap) wrap;
    decltype(&gss_release_name) release_name;
    decltype(&gss_release_cred) release_cred;  // stays null: no credential is ever acquired
    decltype(&gss_accept_sec_context) accept_sec_context;
    gss_OID nt_service_name;
    gss_OID nt_user_name;  // set last: non-null means the table is complete
};

// The process-wide table; complete once load_gssapi has returned 1.
extern GSS_API_PTRS gss;

// Loads the table on first use (one attempt per process, thread-safe).
// Returns 1 when loaded; 0 with the reason copied into err_txt (err_size bytes).
int load_gssapi(char* err_txt, size_t err_size);

// Fills table from the first of names (in order) that opens and has the
// service name type. Returns true when complete; otherwise false with reason.
// Libraries opened here are never closed.
bool load_gssapi_from(GSS_API_PTRS& table, const char* const* names, size_t count,
                      std::string& reason);

// Looks symbol up in *handle, opening file (immediate binding) into *handle
// first when it is null. Gives null when the file does not open or the symbol
// is missing.
void* get_sharedlib_symbol_ext(const char* file, const char* symbol, void** handle);

// The text of a GSS-API failure: explanation, both statuses in hexadecimal and
// the library's messages for each non-zero status, at most 2047 characters.
// *last_code becomes the last non-zero status (untouched when both are zero).
std::string gss_status_text(const char* explanation, OM_uint32 maj_stat, OM_uint32 min_stat,
                            int* last_code);

// Records a GSS-API failure as the process-wide error: the text above replaces
// the error text, the last non-zero status becomes the error code.
void record_gsserror(const char* explanation, OM_uint32 maj_stat, OM_uint32 min_stat);

// Framed byte transport used while a context is established. Each function
// gets arg back. write_bytes writes all len bytes (false on a short write);
// send_token writes one 4-byte big-endian length and the token; recv_token
// reads one such frame and points *token at bytes that the transport owns and
// keeps valid until its next receive.
struct KerberosTokenIo {
    void* arg;
    bool (*write_bytes)(void* arg, const void* data, size_t len);
    bool (*send_token)(void* arg, const void* data, size_t len);
    bool (*recv_token)(void* arg, gss_buffer_desc* token);
};

// The connection preamble for a security level 1 to 9.
constexpr size_t kKerberosPreambleSize = 5;
void kerberos_preamble(int level, unsigned char out[kKerberosPreambleSize]);

// The client side of context establishment in two steps, so that the first
// (which takes the service ticket from the process's one credential cache)
// can run under the login lock while nothing waits for the peer.
struct KerberosContextStart {
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
    gss_buffer_desc token = GSS_C_EMPTY_BUFFER;  // the first token to send
    OM_uint32 major = 0;
    OM_uint32 flags = 0;
};

// First step, without I/O: imports principal ("cache" when null or empty)
// and makes the first token with the default credential. 1, or 0 with the
// error recorded and nothing left in start.
int kerberos_start_context(const char* principal, KerberosContextStart& start);
// Sends start's token over io and runs the rest of the exchange; whatever
// happens, start holds nothing afterwards. 1 with *context (the caller's,
// deleted with kerberos_delete_context) and *ret_flags set; 0 with the error
// recorded and *context cleared, also when the finished context lacks mutual
// authentication.
int kerberos_finish_context(KerberosContextStart& start, const KerberosTokenIo& io, gss_ctx_id_t* context,
                            OM_uint32* ret_flags);
// Gives back what a started context holds (for a start never finished).
void kerberos_abandon_context(KerberosContextStart& start);

// Sends the preamble, then runs both steps above towards principal. A short
// preamble write gives 0 and records no text.
int kerberos_establish_context(int level, const char* principal, const KerberosTokenIo& io,
                               gss_ctx_id_t* context, OM_uint32* ret_flags);

// The codec of connections with a Kerberos context: GSS-API wrap and unwrap
// with quality of protection 0. A status with any bit set, a supplementary
// one (a replayed or old token) included, is a failure; the buffer is then
// already released and the failure recorded as with record_gsserror.
extern const TAVOconnectTokenCodec kerberos_codec;

// Give a buffer or a context back to the library and clear the caller's
// copy; both accept what is already empty.
void kerberos_release_buffer(gss_buffer_desc* buffer);
void kerberos_delete_context(gss_ctx_id_t* context);

