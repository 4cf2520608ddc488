// Exported wrappers of the system's GSS-API, for programs that use the
// GSS-API beside the transport without linking it: each calls the function
// of the same name without the "dl_" prefix, from the first library of
// "libgss.so", "libgssapi.so", "libgssapi_krb5.so" (then its versioned
// soname) and "libgss.sl" that opens, bound at the first call. When no
// library opens or the function is missing, a wrapper gives the major status
// 0xD0000 (GSS_S_FAILURE) with the minor status 0. Nothing in the transport
// calls them.
#pragma once

#include <gssapi/gssapi.h>

#include "tavoconnectgss.h"

#ifdef __cplusplus
extern "C" {
#endif

TAVOCONNECT_API OM_uint32 dl_gss_init_sec_context(OM_uint32* minor, gss_cred_id_t cred, gss_ctx_id_t* context,
                                                  gss_name_t target, gss_OID mech, OM_uint32 flags,
                                                  OM_uint32 time_req, gss_channel_bindings_t bindings,
                                                  gss_buffer_t input, gss_OID* actual_mech, gss_buffer_t output,
                                                  OM_uint32* ret_flags, OM_uint32* time_rec);
TAVOCONNECT_API OM_uint32 dl_gss_acquire_cred(OM_uint32* minor, gss_name_t name, OM_uint32 time_req,
                                              gss_OID_set mechs, gss_cred_usage_t usage, gss_cred_id_t* cred,
                                              gss_OID_set* actual_mechs, OM_uint32* time_rec);
TAVOCONNECT_API OM_uint32 dl_gss_display_name(OM_uint32* minor, gss_name_t name, gss_buffer_t text,
                                              gss_OID* name_type);
TAVOCONNECT_API OM_uint32 dl_gss_display_status(OM_uint32* minor, OM_uint32 status, int status_type,
                                                gss_OID mech, OM_uint32* message_context, gss_buffer_t text);
TAVOCONNECT_API OM_uint32 dl_gss_unwrap(OM_uint32* minor, gss_ctx_id_t context, gss_buffer_t input,
                                        gss_buffer_t output, int* conf_state, gss_qop_t* qop);
TAVOCONNECT_API OM_uint32 dl_gss_delete_sec_context(OM_uint32* minor, gss_ctx_id_t* context, gss_buffer_t output);
TAVOCONNECT_API OM_uint32 dl_gss_release_buffer(OM_uint32* minor, gss_buffer_t buffer);
TAVOCONNECT_API OM_uint32 dl_gss_import_name(OM_uint32* minor, gss_buffer_t text, gss_OID name_type,
                                             gss_name_t* name);
TAVOCONNECT_API OM_uint32 dl_gss_wrap(OM_uint32* minor, gss_ctx_id_t context, int conf_req, gss_qop_t qop,
                                      gss_buffer_t input, int* conf_state, gss_buffer_t output);
TAVOCONNECT_API OM_uint32 dl_gss_release_name(OM_uint32* minor, gss_name_t* name);
TAVOCONNECT_API OM_uint32 dl_gss_release_cred(OM_uint32* minor, gss_cred_id_t* cred);
TAVOCONNECT_API OM_uint32 dl_gss_accept_sec_context(OM_uint32* minor, gss_ctx_id_t* context,
                                                    gss_cred_id_t acceptor_cred, gss_buffer_t input,
                                                    gss_channel_bindings_t bindings, gss_name_t* source,
                                                    gss_OID* mech, gss_buffer_t output, OM_uint32* ret_flags,
                                                    OM_uint32* time_rec, gss_cred_id_t* delegated);

#ifdef __cplusplus
}

class LazyLibrary;
// The library the wrappers bind through (internal; tests point it at other
// names).
LazyLibrary& gss_wrapper_library();
#endif
