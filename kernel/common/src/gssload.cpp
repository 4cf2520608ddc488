// Opens the GSS-API library by name and drives it for the transport: the
// function table, the client side of context establishment, message wrapping
// and the texts of GSS-API failures.
#include "gssload.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
gss_OID_desc kKrb5PrincipalNameType = {10,
                                       const_cast<char*>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02\x01")};

// Mutual authentication, replay detection, confidentiality and integrity.
constexpr OM_uint32 kContextFlags =
    GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG;

constexpr size_t kErrorCapacity = 2048;
constexpr size_t kStatusMessageMax = 255;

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
            text.append(static_cast<const char*>(message.value),
                        message.length < kStatusMessageMax ? message.length : kStatusMessageMax);
            any = true;
        }
        gss.release_buffer(&minor, &message);
        if (messageContext == 0) break;
    }
    if (!any) text += "\ngss_display_status() returned nothing";
}

// Stand-in for the library's process-wide error state.
char s_errorText[kErrorCapacity];
int s_errorCode = 0;

int storeText(char*& slot, const char* text) {
    static std::mutex settingsMutex;
    std::lock_guard<std::mutex> lock(settingsMutex);
    if (text == nullptr) {
        free(slot);
        slot = nullptr;
        return 0;
    }
    char* copy = strdup(text);
    if (copy == nullptr) return 0;
    free(slot);
    slot = copy;
    return 1;
}

}  // namespace

void* get_sharedlib_symbol_ext(const char* file, const char* symbol, void** handle) {
    if (*handle == nullptr) {
        *handle = dlopen(file, RTLD_NOW);
        if (*handle == nullptr) return nullptr;
    }
    return dlsym(*handle, symbol);
}

bool load_gssapi_from(GSS_API_PTRS& table, const char* const* names, size_t count,
                      std::string& reason) {
    void* handle = nullptr;
    void* serviceName = nullptr;
    bool opened = false;
    std::string why = "no error returned by dlerror()";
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

    GSS_API_PTRS loaded{};
    loaded.nt_service_name = *static_cast<gss_OID*>(serviceName);
    const char* missing = nullptr;
    auto find = [&](const char* name) -> void* {
        if (missing != nullptr) return nullptr;
        void* found = get_sharedlib_symbol_ext(nullptr, name, &handle);
        if (found == nullptr) missing = name;
        return found;
    };
    void* userName = get_sharedlib_symbol_ext(nullptr, "GSS_C_NT_USER_NAME", &handle);
    if (userName == nullptr) userName = find("gss_nt_user_name");
    loaded.init_sec_context = reinterpret_cast<decltype(loaded.init_sec_context)>(find("gss_init_sec_context"));
    loaded.acquire_cred = reinterpret_cast<decltype(loaded.acquire_cred)>(find("gss_acquire_cred"));
    loaded.display_name = reinterpret_cast<decltype(loaded.display_name)>(find("gss_display_name"));
    loaded.display_status = reinterpret_cast<decltype(loaded.display_status)>(find("gss_display_status"));
    loaded.unwrap = reinterpret_cast<decltype(loaded.unwrap)>(find("gss_unwrap"));
    loaded.delete_sec_context =
        reinterpret_cast<decltype(loaded.delete_sec_context)>(find("gss_delete_sec_context"));
    loaded.release_buffer = reinterpret_cast<decltype(loaded.release_buffer)>(find("gss_release_buffer"));
    loaded.import_name = reinterpret_cast<decltype(loaded.import_name)>(find("gss_import_name"));
    loaded.wrap = reinterpret_cast<decltype(loaded.wrap)>(find("gss_wrap"));
    loaded.release_name = reinterpret_cast<decltype(loaded.release_name)>(find("gss_release_name"));
    loaded.accept_sec_context =
        reinterpret_cast<decltype(loaded.accept_sec_context)>(find("gss_accept_sec_context"));
    if (missing != nullptr) {
        reason = std::string("Could not load symbol '") + missing +
                 "' from the gssapi library, reason:  " + dlErrorText() + ".";
        return false;
    }
    loaded.nt_user_name = *static_cast<gss_OID*>(userName);
    table = loaded;
    return true;
}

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
    if (text.size() >= kErrorCapacity) text.resize(kErrorCapacity - 1);
    return text;
}

void record_gsserror(const char* explanation, OM_uint32 maj_stat, OM_uint32 min_stat) {
    int code = 0;
    std::string text = gss_status_text(explanation, maj_stat, min_stat, &code);
    kerberos_set_error(text.c_str(), 0);
    if (maj_stat != 0 || min_stat != 0) kerberos_set_error_code(code);
    kerberos_trace(3, "record_gsserror():  %s\n", text.c_str());
}

void kerberos_preamble(int level, unsigned char out[kKerberosPreambleSize]) {
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0x7F;
    out[3] = 0x01;
    out[4] = static_cast<unsigned char>(level);
}

int kerberos_establish_context(int level, const char* principal, const KerberosTokenIo& io,
                               gss_ctx_id_t* context, OM_uint32* ret_flags) {
    *context = GSS_C_NO_CONTEXT;
    unsigned char preamble[kKerberosPreambleSize];
    kerberos_preamble(level, preamble);
    if (!io.write_bytes(io.arg, preamble, sizeof preamble)) return 0;

    const char* target = (principal != nullptr && *principal != '\0') ? principal : "cache";
    gss_buffer_desc targetText = {strlen(target), const_cast<char*>(target)};
    gss_name_t targetName = GSS_C_NO_NAME;
    OM_uint32 minor = 0;
    OM_uint32 major = gss.import_name(&minor, &targetText, &kKrb5PrincipalNameType, &targetName);
    if (major != GSS_S_COMPLETE) {
        record_gsserror("Cannot import name:  ", major, minor);
        return 0;
    }

    auto fail = [&](const char* explanation, OM_uint32 maj, OM_uint32 min) {
        OM_uint32 ignored = 0;
        gss.release_name(&ignored, &targetName);
        kerberos_delete_context(context);
        record_gsserror(explanation, maj, min);
        return 0;
    };

    gss_buffer_desc input = GSS_C_EMPTY_BUFFER;
    gss_buffer_t inputToken = GSS_C_NO_BUFFER;
    for (;;) {
        gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
        OM_uint32 flags = 0;
        major = gss.init_sec_context(&minor, GSS_C_NO_CREDENTIAL, context, targetName, &kKrb5Mechanism,
                                     kContextFlags, 0, GSS_C_NO_CHANNEL_BINDINGS, inputToken, nullptr,
                                     &output, &flags, nullptr);
        *ret_flags = flags;
        if (output.length != 0) {
            bool sent = io.send_token(io.arg, output.value, output.length);
            kerberos_release_buffer(&output);
            if (!sent) return fail("Cannot send output_token:  ", 0, 0);
        }
        kerberos_release_buffer(&output);
        if (GSS_ERROR(major)) return fail("Error initializing context:  ", major, minor);
        if ((major & GSS_S_CONTINUE_NEEDED) == 0) {
            OM_uint32 ignored = 0;
            gss.release_name(&ignored, &targetName);
            return 1;
        }
        if (!io.recv_token(io.arg, &input))
            return fail("Cannot receive next input token in s_establish_context:  ", 0, 0);
        inputToken = &input;
    }
}

int kerberos_wrap(gss_ctx_id_t context, int level, const void* data, size_t len,
                  gss_buffer_desc* token, OM_uint32* maj_stat) {
    gss_buffer_desc message = {len, const_cast<void*>(data)};
    const int confidential = level == 3 ? 1 : 0;
    int applied = 0;
    OM_uint32 minor = 0;
    *token = GSS_C_EMPTY_BUFFER;
    *maj_stat = gss.wrap(&minor, context, confidential, GSS_C_QOP_DEFAULT, &message, &applied, token);
    if (GSS_ERROR(*maj_stat)) {
        kerberos_release_buffer(token);
        return 0;
    }
    if (confidential && !applied) {
        kerberos_release_buffer(token);
        *maj_stat = 0;
        return 0;
    }
    return 1;
}

int kerberos_unwrap(gss_ctx_id_t context, int level, const void* token, size_t len,
                    gss_buffer_desc* message, OM_uint32* maj_stat) {
    gss_buffer_desc wrapped = {len, const_cast<void*>(token)};
    int encrypted = 0;
    OM_uint32 minor = 0;
    *message = GSS_C_EMPTY_BUFFER;
    *maj_stat = gss.unwrap(&minor, context, &wrapped, message, &encrypted, nullptr);
    if (GSS_ERROR(*maj_stat)) {
        kerberos_release_buffer(message);
        return 0;
    }
    if (level == 3 && !encrypted) {
        kerberos_release_buffer(message);
        *maj_stat = 0;
        return 0;
    }
    return 1;
}

void kerberos_release_buffer(gss_buffer_desc* buffer) {
    if (buffer->value == nullptr || gss.release_buffer == nullptr) {
        *buffer = GSS_C_EMPTY_BUFFER;
        return;
    }
    OM_uint32 minor = 0;
    gss.release_buffer(&minor, buffer);
    *buffer = GSS_C_EMPTY_BUFFER;
}

void kerberos_delete_context(gss_ctx_id_t* context) {
    if (*context == GSS_C_NO_CONTEXT || gss.delete_sec_context == nullptr) return;
    OM_uint32 minor = 0;
    gss.delete_sec_context(&minor, context, GSS_C_NO_BUFFER);
    *context = GSS_C_NO_CONTEXT;
}

void kerberos_set_error(const char* text, int err) {
    if (err != 0) {
        char reason[256];
        const char* system = strerror_r(err, reason, sizeof reason);
        snprintf(s_errorText, 512, "%s\nReason: (%d) %s", text, err, system ? system : "unknown error");
    } else {
        snprintf(s_errorText, sizeof s_errorText, "%s", text);
    }
}

void kerberos_set_error_code(int code) { s_errorCode = code; }

void kerberos_trace(int, const char*, ...) {}

const char* kerberos_error_text() { return s_errorText; }

int kerberos_error_code() { return s_errorCode; }

TAVOCONNECT_KRB5_EXPORT int TAVOconnectSetLibPath(char* text) {
    return storeText(TAVOconnectLibPath, text);
}

TAVOCONNECT_KRB5_EXPORT int TAVOconnectSetLibExtension(char* text) {
    return storeText(TAVOconnectLibExtension, text);
}

TAVOCONNECT_KRB5_EXPORT int TAVOconnectSetLibVersion(int version) {
    if (version != 10 && version != 11) return 0;
    TAVOconnectLibVersion = version;
    return 1;
}
