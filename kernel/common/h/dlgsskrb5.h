// The Kerberos 5 and error-text libraries, opened by name at their first use
// and called through these wrappers, so the transport never links them.
// Used by the initial-credentials code.
#pragma once

#include <krb5.h>

// Each wrapper calls the function of the same name without the "dl_" prefix.
// When the library does not open or lacks the function, a level-2 trace line
// says so and the wrapper gives KRB5KRB_ERR_GENERIC (or does nothing).
krb5_error_code dl_krb5_init_context(krb5_context* context);
krb5_error_code dl_krb5_cc_default(krb5_context context, krb5_ccache* cache);
krb5_error_code dl_krb5_cc_resolve(krb5_context context, const char* name, krb5_ccache* cache);
krb5_error_code dl_krb5_parse_name(krb5_context context, const char* name, krb5_principal* principal);
krb5_error_code dl_krb5_get_init_creds_password(krb5_context context, krb5_creds* creds,
                                                krb5_principal client, const char* password);
krb5_error_code dl_krb5_kt_default(krb5_context context, krb5_keytab* keytab);
krb5_error_code dl_krb5_kt_resolve(krb5_context context, const char* name, krb5_keytab* keytab);
krb5_error_code dl_krb5_get_init_creds_keytab(krb5_context context, krb5_creds* creds,
                                              krb5_principal client, krb5_keytab keytab);
krb5_error_code dl_krb5_kt_close(krb5_context context, krb5_keytab keytab);
krb5_error_code dl_krb5_cc_initialize(krb5_context context, krb5_ccache cache, krb5_principal principal);
krb5_error_code dl_krb5_cc_store_cred(krb5_context context, krb5_ccache cache, krb5_creds* creds);
void dl_krb5_free_cred_contents(krb5_context context, krb5_creds* creds);
void dl_krb5_free_principal(krb5_context context, krb5_principal principal);
krb5_error_code dl_krb5_get_default_realm(krb5_context context, char** realm);
void dl_krb5_free_default_realm(krb5_context context, char* realm);
void dl_krb5_free_context(krb5_context context);

// The error-table text for code; the empty text when the library is missing.
// The text is static storage of the library (or of this file).
const char* error_message_ldr(long code);
