// Binds the Kerberos 5 library and com_err at their first use. Each library
// is opened once per process (versioned soname first) and never closed; a
// missing library or function turns into a generic Kerberos failure.
#include "dlgsskrb5.h"

#include "lazylibrary.h"

#include "tavoconnectgssc.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

const char* const kKrb5Libraries[] = {"libkrb5.so.3", "libkrb5.so", "libkrb5.sl"};
const char* const kComErrLibraries[] = {"libcom_err.so.2", "libcom_err.so", "libcom_err.sl"};

LazyLibrary& krb5Library() {
    static LazyLibrary library(kKrb5Libraries, sizeof kKrb5Libraries / sizeof kKrb5Libraries[0], "Kerberos");
    return library;
}

LazyLibrary& comErrLibrary() {
    static LazyLibrary library(kComErrLibraries, sizeof kComErrLibraries / sizeof kComErrLibraries[0], "error");
    return library;
}

std::mutex s_bindMutex;

// The function behind slot, looked up at the first call that finds it unset
// (a missing one is looked up again next time, which costs only a dlsym).
template <typename Pointer>
Pointer boundFunction(Pointer& slot, LazyLibrary& library, const char* name) {
    std::lock_guard<std::mutex> lock(s_bindMutex);
    if (slot == nullptr) slot = reinterpret_cast<Pointer>(library.symbol(name));
    return slot;
}

// Only the function's type is taken from the header; its address comes from dlsym.
#define KRB5_BOUND(function)                                           \
    ([] {                                                              \
        static decltype(&function) slot = nullptr;                     \
        return boundFunction(slot, krb5Library(), #function);                   \
    }())

// The bound function's result, or the generic Kerberos failure when it is missing.
template <typename Pointer, typename... Args>
krb5_error_code callOrGeneric(Pointer function, Args... args) {
    return function ? function(args...) : KRB5KRB_ERR_GENERIC;
}

}  // namespace

krb5_error_code dl_krb5_init_context(krb5_context* context) {
    return callOrGeneric(KRB5_BOUND(krb5_init_context), context);
}

krb5_error_code dl_krb5_cc_default(krb5_context context, krb5_ccache* cache) {
    return callOrGeneric(KRB5_BOUND(krb5_cc_default), context, cache);
}

krb5_error_code dl_krb5_cc_resolve(krb5_context context, const char* name, krb5_ccache* cache) {
    return callOrGeneric(KRB5_BOUND(krb5_cc_resolve), context, name, cache);
}

krb5_error_code dl_krb5_parse_name(krb5_context context, const char* name, krb5_principal* principal) {
    return callOrGeneric(KRB5_BOUND(krb5_parse_name), context, name, principal);
}

krb5_error_code dl_krb5_get_init_creds_password(krb5_context context, krb5_creds* creds,
                                                krb5_principal client, const char* password) {
    // No prompter: the library must never read the host process's terminal.
    return callOrGeneric(KRB5_BOUND(krb5_get_init_creds_password), context, creds, client, password,
                         nullptr, nullptr, 0, nullptr, nullptr);
}

krb5_error_code dl_krb5_kt_default(krb5_context context, krb5_keytab* keytab) {
    return callOrGeneric(KRB5_BOUND(krb5_kt_default), context, keytab);
}

krb5_error_code dl_krb5_kt_resolve(krb5_context context, const char* name, krb5_keytab* keytab) {
    return callOrGeneric(KRB5_BOUND(krb5_kt_resolve), context, name, keytab);
}

krb5_error_code dl_krb5_get_init_creds_keytab(krb5_context context, krb5_creds* creds,
                                              krb5_principal client, krb5_keytab keytab) {
    return callOrGeneric(KRB5_BOUND(krb5_get_init_creds_keytab), context, creds, client, keytab, 0,
                         nullptr, nullptr);
}

krb5_error_code dl_krb5_kt_close(krb5_context context, krb5_keytab keytab) {
    return callOrGeneric(KRB5_BOUND(krb5_kt_close), context, keytab);
}

krb5_error_code dl_krb5_cc_initialize(krb5_context context, krb5_ccache cache, krb5_principal principal) {
    return callOrGeneric(KRB5_BOUND(krb5_cc_initialize), context, cache, principal);
}

krb5_error_code dl_krb5_cc_store_cred(krb5_context context, krb5_ccache cache, krb5_creds* creds) {
    return callOrGeneric(KRB5_BOUND(krb5_cc_store_cred), context, cache, creds);
}

void dl_krb5_free_cred_contents(krb5_context context, krb5_creds* creds) {
    if (auto f = KRB5_BOUND(krb5_free_cred_contents)) f(context, creds);
}

void dl_krb5_free_principal(krb5_context context, krb5_principal principal) {
    if (auto f = KRB5_BOUND(krb5_free_principal)) f(context, principal);
}

krb5_error_code dl_krb5_get_default_realm(krb5_context context, char** realm) {
    return callOrGeneric(KRB5_BOUND(krb5_get_default_realm), context, realm);
}

void dl_krb5_free_default_realm(krb5_context context, char* realm) {
    if (auto f = KRB5_BOUND(krb5_free_default_realm)) f(context, realm);
}

void dl_krb5_free_context(krb5_context context) {
    if (auto f = KRB5_BOUND(krb5_free_context)) f(context);
}

extern "C" TAVOCONNECT_API char* k5_get_default_realm(void) {
    krb5_context context = nullptr;
    if (dl_krb5_init_context(&context) != 0) return nullptr;
    char* realm = nullptr;
    char* copy = nullptr;
    if (dl_krb5_get_default_realm(context, &realm) == 0 && realm != nullptr) {
        copy = strdup(realm);
        dl_krb5_free_default_realm(context, realm);
    }
    dl_krb5_free_context(context);
    return copy;
}

const char* error_message_ldr(long code) {
    static const char* (*slot)(long) = nullptr;
    auto f = boundFunction(slot, comErrLibrary(), "error_message");
    return f ? f(code) : "";
}
