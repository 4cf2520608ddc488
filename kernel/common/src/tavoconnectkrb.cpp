// Plugs the Kerberos module (GSS-API table, credentials, context set-up and
// per-message wrapping) into the connection and transfer code's seam, and
// carries the module's error texts into the transport's error state.

#include <string.h>

#include "gssload.h"
#include "k5creds.h"
#include "tavoconnectgssc.h"
#include "tavoconnectkrbseam.h"

namespace {

static_assert(sizeof(TAVOconnectBuffer) == sizeof(gss_buffer_desc) &&
                  offsetof(TAVOconnectBuffer, length) == offsetof(gss_buffer_desc, length) &&
                  offsetof(TAVOconnectBuffer, value) == offsetof(gss_buffer_desc, value),
              "transport buffers are handed to the GSS-API as they are");

gss_buffer_desc* asGss(TAVOconnectBuffer* b) { return reinterpret_cast<gss_buffer_desc*>(b); }

// The module keeps its own last error; a failed step moves it into the
// transport's process-wide text and code.
void takeModuleError() {
  const char* text = kerberos_error_text();
  if (text && *text) eformat(text, 0);
  if (kerberos_error_code()) dwConnectionError = kerberos_error_code();
}

int acquire(const char* username, const char* password, const char* keytab) {
  if (s_acquireTGT(username, password, keytab)) return 1;
  takeModuleError();
  return 0;
}

int wrap(void* context, int level, const TAVOconnectBuffer* in, TAVOconnectBuffer* out,
         unsigned* maj_stat) {
  OM_uint32 major = 0;
  int ok = kerberos_wrap(static_cast<gss_ctx_id_t>(context), level, in->value, in->length, asGss(out),
                         &major);
  *maj_stat = major;
  return ok;
}

int unwrap(void* context, int level, const TAVOconnectBuffer* in, TAVOconnectBuffer* out,
           unsigned* maj_stat) {
  OM_uint32 major = 0;
  int ok = kerberos_unwrap(static_cast<gss_ctx_id_t>(context), level, in->value, in->length,
                           asGss(out), &major);
  *maj_stat = major;
  return ok;
}

void release(TAVOconnectBuffer* buf) { kerberos_release_buffer(asGss(buf)); }

void deleteContext(void** context) {
  auto handle = static_cast<gss_ctx_id_t>(*context);
  kerberos_delete_context(&handle);
  *context = handle;
}

const TAVOconnectTokenCodec kGssCodec = {wrap, unwrap, release, deleteContext};

// Context set-up runs over the connection's own framing; tokens from the
// peer are bounded more tightly than messages.
bool writeBytes(void* arg, const void* data, size_t len) {
  return len <= 0x7fffffff &&
         write_all(static_cast<_connection*>(arg), static_cast<const char*>(data), (int)len) == (int)len;
}

bool sendToken(void* arg, const void* data, size_t len) {
  TAVOconnectBuffer token = {len, const_cast<void*>(data)};
  return send_token(static_cast<_connection*>(arg), &token) == 0;
}

bool recvToken(void* arg, gss_buffer_desc* token) {
  TAVOconnectBuffer received = {0, nullptr};
  if (recv_token(static_cast<_connection*>(arg), &received, TAVOCONNECT_MAX_SETUP_TOKEN) != 0)
    return false;
  token->length = received.length;
  token->value = received.value;
  return true;
}

int establish(_connection* pc) {
  KerberosTokenIo io = {pc, writeBytes, sendToken, recvToken};
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  OM_uint32 flags = 0;
  // Set before the first token so that a failed set-up still deletes what
  // the module left behind when the connection closes.
  pc->codec = &kGssCodec;
  if (!kerberos_establish_context(pc->SecurityLevel, pc->ServicePrincipal, io, &context, &flags)) {
    takeModuleError();
    return 0;
  }
  pc->context_hdl = context;
  pc->ret_flags = flags;
  return 1;
}

}  // namespace

TAVOconnectKerberosSeam tavoconnect_kerberos = {load_gssapi, acquire, establish, &kGssCodec};
