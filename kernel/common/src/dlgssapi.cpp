// The exported GSS-API wrappers (see tavoconnectgssapi.h): each looks its
// function up in the lazily opened library at the call and forwards to it,
// or reports GSS_S_FAILURE when there is none.
#include "tavoconnectgssapi.h"

#include "lazylibrary.h"

namespace {

// Forwards GSS-API calls to a library that is found at run time instead of link time. Each
// exported wrapper goes through GSS_FORWARD, which hands forward the function's type and its
// symbol name; forward asks the one shared LazyLibrary for the address and calls it with the
// arguments unchanged. The candidate names and their order differ from the list in gssload.cpp, so
// the two may end up on different libraries, and a handle made through one must not be passed to
// the other.
const char* const kGssWrapperLibraries[] = {"libgss.so", "libgssapi.so", "libgssapi_krb5.so", "libgssapi_krb5.so.2",
                                            "libgss.sl"};

// Only the function's type comes from the header; its address from dlsym.
template <typename Function, typename... Args>
OM_uint32 forward(const char* name, OM_uint32* minor, Args... args) {
    auto function = reinterpret_cast<Function>(gss_wrapper_library().symbol(name));
    if (function == nullptr) {
        // Only minor is written on this path. Other output arguments keep what the caller put
        // there, so they must be initialised beforehand if they are read after a failure.
        if (minor != nullptr) *minor = 0;
        return GSS_S_FAILURE;
    }
    return function(minor, args...);
}

// Relies on the wrapper's first parameter being called minor. decltype does not evaluate its
// operand, so naming the function here creates no link-time reference to it, and #function yields
// the exact symbol name to look up. The remaining arguments must follow the order of the real
// prototype, not merely that of the wrapper.
#define GSS_FORWARD(function, ...) return forward<decltype(&function)>(#function, minor, __VA_ARGS__)

}  // namespace

LazyLibrary& gss_wrapper_library() {
    // A function-local static is built once, at the first call and under the language's own
    // locking, so wrappers may be called from several threads or from other static initialisers.
    static LazyLibrary library(kGssWrapperLibraries, sizeof kGssWrapperLibraries / sizeof kGssWrapperLibraries[0],
                               "GSS-API");
    return library;
}

OM_uint32 dl_gss_init_sec_context(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context, gss_name_t target,
                                  gss_OID mech, OM_uint32 flags, OM_uint32 time_req, gss_channel_bindings_t bindings,
                                  gss_buffer_t input, gss_OID* actual_mech, gss_buffer_t output, OM_uint32* ret_flags,
                                  OM_uint32* time_rec) {
    GSS_FORWARD(gss_init_sec_context, cred, context, target, mech, flags, time_req, bindings, input, actual_mech,
                output, ret_flags, time_rec);
}

OM_uint32 dl_gss_acquire_cred(OM_uint32* minor, gss_name_t name, OM_uint32 time_req, gss_OID_set mechs,
                              gss_cred_usage_t usage, gss_cred_id_t* cred, gss_OID_set* actual_mechs,
                              OM_uint32* time_rec) {
    GSS_FORWARD(gss_acquire_cred, name, time_req, mechs, usage, cred, actual_mechs, time_rec);
}

OM_uint32 dl_gss_display_name(OM_uint32* minor, gss_name_t name, gss_buffer_t text, gss_OID* name_type) {
    GSS_FORWARD(gss_display_name, name, text, name_type);
}

OM_uint32 dl_gss_display_status(OM_uint32* minor, OM_uint32 status, int status_type, gss_OID mech,
                                OM_uint32* message_context, gss_buffer_t text) {
    GSS_FORWARD(gss_display_status, status, status_type, mech, message_context, text);
}

OM_uint32 dl_gss_unwrap(OM_uint32* minor, gss_ctx_id_t context, gss_buffer_t input, gss_buffer_t output,
                        int* conf_state, gss_qop_t* qop) {
    GSS_FORWARD(gss_unwrap, context, input, output, conf_state, qop);
}

OM_uint32 dl_gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t output) {
    GSS_FORWARD(gss_delete_sec_context, context, output);
}

// A buffer must return to the implementation that allocated it, which holds here because the
// wrappers share one library object. If the symbol is missing, the buffer is left as it was.
OM_uint32 dl_gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer) { GSS_FORWARD(gss_release_buffer, buffer); }

OM_uint32 dl_gss_import_name(OM_uint32* minor, gss_buffer_t text, gss_OID name_type, gss_name_t* name) {
    GSS_FORWARD(gss_import_name, text, name_type, name);
}

OM_uint32 dl_gss_wrap(OM_uint32* minor, gss_ctx_id_t context, int conf_req, gss_qop_t qop, gss_buffer_t input,
                      int* conf_state, gss_buffer_t output) {
    GSS_FORWARD(gss_wrap, context, conf_req, qop, input, conf_state, output);
}

OM_uint32 dl_gss_release_name(OM_uint32* minor, gss_name_t* name) { GSS_FORWARD(gss_release_name, name); }

OM_uint32 dl_gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred) { GSS_FORWARD(gss_release_cred, cred); }

OM_uint32 dl_gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_cred_id_t acceptor_cred,
                                    gss_buffer_t input, gss_channel_bindings_t bindings, gss_name_t* source,
                                    gss_OID* mech, gss_buffer_t output, OM_uint32* ret_flags, OM_uint32* time_rec,
                                    gss_cred_id_t* delegated) {
    GSS_FORWARD(gss_accept_sec_context, context, acceptor_cred, input, bindings, source, mech, output, ret_flags, time_rec,
                delegated);
}
