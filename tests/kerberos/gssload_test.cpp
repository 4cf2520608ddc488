// The GSS-API function table loaded by name, the texts of GSS-API failures,
// the preamble and the library settings.
#include "gssload.h"
#include "lazylibrary.h"
#include "tavoconnectgssapi.h"
#include "KdcRealm.h"
#include "tavoconnectgssc.h"

#include <krb5.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

// Checks the layer between the program and the GSS-API library, from finding it by name to calling
// into it. Two routes lead there: the global gss table, which load_gssapi fills once, and the
// dl_gss_ wrappers, whose library object can be pointed at other file names. Status texts and the
// name type used by the wrapper calls come from the table, so those tests load it first. The
// settings tested here are globals of the process, and a test that changes a binding or the
// environment puts it back for those that follow.
extern char* TAVOconnectLibPath;
extern char* TAVOconnectLibExtension;
extern int TAVOconnectLibVersion;

namespace {

// The encoded bytes of an OID are not a terminated string, so length and content are compared
// apart. A null OID, as in a table that was not filled, gives false instead of a crash.
bool oidIs(gss_OID oid, const char* der, size_t length) {
    return oid != nullptr && oid->length == length && memcmp(oid->elements, der, length) == 0;
}

TEST(GssLoad, FillsTheTableFromTheVersionedSoname) {
    // Starts with a known word, which shows that a successful load writes no reason.
    char reason[256] = "untouched";
    ASSERT_EQ(load_gssapi(reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "untouched");
    // The reason is optional: a null buffer with size 0 is accepted.
    EXPECT_EQ(load_gssapi(nullptr, 0), 1);  // loaded once, then kept

    void* entries[] = {reinterpret_cast<void*>(gss.init_sec_context), reinterpret_cast<void*>(gss.acquire_cred),
                       reinterpret_cast<void*>(gss.display_name),     reinterpret_cast<void*>(gss.display_status),
                       reinterpret_cast<void*>(gss.unwrap),           reinterpret_cast<void*>(gss.delete_sec_context),
                       reinterpret_cast<void*>(gss.release_buffer),   reinterpret_cast<void*>(gss.import_name),
                       reinterpret_cast<void*>(gss.wrap),             reinterpret_cast<void*>(gss.release_name),
                       reinterpret_cast<void*>(gss.accept_sec_context)};
    for (void* entry : entries) EXPECT_NE(entry, nullptr);
    // The loader leaves this one entry empty, so code must not call through it; the wrappers have
    // their own dl_gss_release_cred.
    EXPECT_EQ(gss.release_cred, nullptr);

    // The name types are the library's constants: 1.2.840.113554.1.2.1.4 and .1.
    EXPECT_TRUE(oidIs(gss.nt_service_name, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04", 10));
    // In this encoding 1.2 becomes 1 * 40 + 2 = 42, or 2a, and 840 = 6 * 128 + 72 becomes 86 48.
    // The two name types differ in the last byte alone.
    EXPECT_TRUE(oidIs(gss.nt_user_name, "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x01", 10));

    // dladdr tells which mapped file holds the function, so this checks what was really loaded and
    // not what was asked for. Only part of the path is compared, since directory and full version
    // vary between machines.
    Dl_info where = {};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(gss.wrap), &where), 0);
    std::string file = where.dli_fname;
    EXPECT_NE(file.find("libgssapi_krb5.so.2"), std::string::npos) << file;
}

TEST(GssLoad, GivesTheReasonWhenNoLibraryServes) {
    // In the first case no file opens, and the reason mentions the last name tried. In the second
    // the search goes on to the C library, which opens but has no GSS-API symbols, so the failure
    // moves from the file to the symbol.
    struct Case {
        std::vector<const char*> names;
        const char* begins;
        const char* mentions;
    } cases[] = {
        {{"libzorvo-absent-1.so", "libzorvo-absent-2.so"},
         "Could not load the gssapi library, reason:  ",
         "libzorvo-absent-2.so"},
        {{"libzorvo-absent-1.so", "libc.so.6"},
         "Could not load symbol 'gss_nt_service_name' from the gssapi library, reason:  ",
         "gss_nt_service_name"},
    };
    for (const Case& c : cases) {
        // A fresh table for each case keeps the global one out of play and shows below that a
        // failed load leaves these entries null.
        GSS_API_PTRS table{};
        std::string reason;
        EXPECT_FALSE(load_gssapi_from(table, c.names.data(), c.names.size(), reason));
        EXPECT_EQ(reason.rfind(c.begins, 0), 0u) << reason;
        EXPECT_NE(reason.find(c.mentions), std::string::npos) << reason;
        EXPECT_EQ(reason.back(), '.');
        EXPECT_EQ(table.nt_user_name, nullptr);
        EXPECT_EQ(table.init_sec_context, nullptr);
    }
}

TEST(GssLoad, SymbolLookupOpensOnceAndKeepsTheHandle) {
    void* handle = nullptr;
    // A failed open leaves the handle null, so the next call can try again with another name.
    EXPECT_EQ(get_sharedlib_symbol_ext("libzorvo-absent.so", "anything", &handle), nullptr);
    EXPECT_EQ(handle, nullptr);

    EXPECT_NE(get_sharedlib_symbol_ext("libgssapi_krb5.so.2", "gss_wrap", &handle), nullptr);
    ASSERT_NE(handle, nullptr);
    void* kept = handle;
    // With a handle the file name is not used again.
    EXPECT_NE(get_sharedlib_symbol_ext("libzorvo-absent.so", "gss_unwrap", &handle), nullptr);
    EXPECT_EQ(handle, kept);
    // The open handle makes the file name unnecessary, so null will do. A missing symbol gives
    // null as well, which is why the handle has to be looked at to tell the two failures apart.
    EXPECT_EQ(get_sharedlib_symbol_ext(nullptr, "no_such_symbol_anywhere", &handle), nullptr);
}

TEST(GssStatusText, NamesBothStatusesAndTheirMessages) {
    ASSERT_EQ(load_gssapi(nullptr, 0), 1);
    // Kerberos error codes are negative as signed numbers. Cast to unsigned, this one prints as
    // 96c73a07 in the text expected below.
    const OM_uint32 serverUnknown = static_cast<OM_uint32>(KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN);
    struct Case {
        OM_uint32 major, minor;
        const char* text;
        int code;
    } cases[] = {
        {0, 0, "Error initializing context:  , maj_stat = 0, min_stat = 0", 77},
        {GSS_S_BAD_NAME, 0, "Error initializing context:  , maj_stat = 20000, min_stat = 0\n"
                            "An invalid name was supplied", GSS_S_BAD_NAME},
        {GSS_S_FAILURE, serverUnknown, "Error initializing context:  , maj_stat = d0000, min_stat = 96c73a07\n"
                                       "Unspecified GSS failure.  Minor code may provide more information\n",
         static_cast<int>(serverUnknown)},
    };
    // The code follows the most specific status: the minor one if it is set, else the major one.
    // With both 0 it is not written, so the 77 stays. The majors print as 2 and 13 shifted left by
    // 16 bits, 20000 and d0000.
    for (const Case& c : cases) {
        int code = 77;
        std::string text = gss_status_text("Error initializing context:  ", c.major, c.minor, &code);
        EXPECT_EQ(code, c.code);
        if (c.minor == 0) {
            EXPECT_EQ(text, c.text);
            continue;
        }
        // The library explains only minor codes it has handed out itself in
        // this process, so what follows depends on the earlier calls.
        ASSERT_EQ(text.rfind(c.text, 0), 0u) << text;
        const std::string explained = text.substr(strlen(c.text));
        EXPECT_TRUE(explained == "ngss_display_status() returned error" ||
                    explained.find(" not found in Kerberos database") != std::string::npos)
            << explained;
    }
}

TEST(GssStatusText, StaysWithinTheErrorBuffer) {
    ASSERT_EQ(load_gssapi(nullptr, 0), 1);
    std::string longExplanation(5000, 'x');
    int code = 0;
    std::string text = gss_status_text(longExplanation.c_str(), GSS_S_FAILURE, 0, &code);
    // 5000 characters are cut to 2047, which with the terminating zero fill a buffer of 2048.
    EXPECT_EQ(text.size(), 2047u);
    record_gsserror(longExplanation.c_str(), GSS_S_BAD_NAME, 0);
    EXPECT_EQ(strlen(TAVOconnectGetErrorString(nullptr)), 2047u);
    // The minor status is 0, so the major one becomes the code, by the same choice as in
    // gss_status_text.
    EXPECT_EQ(dwConnectionError, static_cast<int>(GSS_S_BAD_NAME));
}

TEST(KerberosPreamble, IsFourFixedBytesAndTheLevel) {
    // Level 9 is not used for any context here; it shows that the level is copied into the fifth
    // byte without being checked.
    for (int level : {1, 2, 3, 9}) {
        unsigned char bytes[kKerberosPreambleSize];
        kerberos_preamble(level, bytes);
        const unsigned char expected[] = {0x00, 0x00, 0x7F, 0x01, static_cast<unsigned char>(level)};
        EXPECT_EQ(memcmp(bytes, expected, sizeof expected), 0) << level;
    }
}

TEST(LibrarySettings, StoreCopiesAndCheckTheVersion) {
    char path[] = "/opt/kerberos/lib";
    EXPECT_EQ(TAVOconnectSetLibPath(path), 1);
    path[0] = 'X';  // a copy was stored
    EXPECT_STREQ(TAVOconnectLibPath, "/opt/kerberos/lib");
    // Null clears the setting and returns 0, so a result of 0 does not mean that nothing changed.
    EXPECT_EQ(TAVOconnectSetLibPath(nullptr), 0);
    EXPECT_EQ(TAVOconnectLibPath, nullptr);

    char extension[] = ".so";
    EXPECT_EQ(TAVOconnectSetLibExtension(extension), 1);
    EXPECT_STREQ(TAVOconnectLibExtension, ".so");
    EXPECT_EQ(TAVOconnectSetLibExtension(nullptr), 0);
    EXPECT_EQ(TAVOconnectLibExtension, nullptr);

    // Expects the default, so no earlier test in this process may have left another version
    // behind.
    EXPECT_EQ(TAVOconnectLibVersion, 11);
    // The rows build on each other. 10 is stored, then 12, -1 and 9 are refused and leave 10 in
    // place; 11 is stored and 0 leaves it. The last row thus ends on the default again.
    struct {
        int version, result, stored;
    } cases[] = {{10, 1, 10}, {12, 0, 10}, {-1, 0, 10}, {9, 0, 10}, {11, 1, 11}, {0, 0, 11}};
    for (auto c : cases) {
        EXPECT_EQ(TAVOconnectSetLibVersion(c.version), c.result) << c.version;
        EXPECT_EQ(TAVOconnectLibVersion, c.stored) << c.version;
    }
}

}  // namespace

namespace {

// The wrappers' results beside the library's own for the same calls (none
// needs a ticket), then with no library at all.
struct WrapperResults {
    // One status for each recorded call, in call order; the expected list in the test is matched
    // by position, so a call added here needs its entry there.
    std::vector<OM_uint32> majors;
    std::string displayed;
};

// Goes on after a failed call instead of stopping, so a run without a library yields as many
// statuses as one with it.
WrapperResults callEveryWrapper() {
    WrapperResults r;
    OM_uint32 minor = 99;
    const char* text = "tavo/zorvo.test";
    gss_buffer_desc nameText = {strlen(text), const_cast<char*>(text)};
    gss_name_t name = GSS_C_NO_NAME;
    // The name type comes from the gss table and not from a wrapper, so load_gssapi must have
    // succeeded before.
    r.majors.push_back(dl_gss_import_name(&minor, &nameText, gss.nt_user_name, &name));
    gss_buffer_desc shown = GSS_C_EMPTY_BUFFER;
    r.majors.push_back(dl_gss_display_name(&minor, name, &shown, nullptr));
    // Without a library the buffer stays empty and displayed does too. The text is copied by
    // length before the release below frees it.
    if (shown.value != nullptr) r.displayed.assign(static_cast<const char*>(shown.value), shown.length);
    r.majors.push_back(dl_gss_release_buffer(&minor, &shown));
    r.majors.push_back(dl_gss_release_name(&minor, &name));
    OM_uint32 messageContext = 0;
    gss_buffer_desc status = GSS_C_EMPTY_BUFFER;
    r.majors.push_back(dl_gss_display_status(&minor, GSS_S_BAD_NAME, GSS_C_GSS_CODE, GSS_C_NO_OID, &messageContext,
                                             &status));
    // Cleanup, whose status is left out of the list.
    dl_gss_release_buffer(&minor, &status);
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_buffer_desc message = {3, const_cast<char*>("abc")}, out = GSS_C_EMPTY_BUFFER;
    // Without a context there is nothing to wrap with. The answer combines two fields, a calling
    // error and a routine error, and shows that the arguments reached the library.
    r.majors.push_back(dl_gss_wrap(&minor, context, 1, GSS_C_QOP_DEFAULT, &message, nullptr, &out));
    r.majors.push_back(dl_gss_unwrap(&minor, context, &message, &out, nullptr, nullptr));
    r.majors.push_back(dl_gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER));
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    r.majors.push_back(dl_gss_release_cred(&minor, &cred));
    // The null in the place of the output credential is deliberate: the library refuses at once
    // and looks for no credentials.
    r.majors.push_back(dl_gss_acquire_cred(&minor, GSS_C_NO_NAME, 0, GSS_C_NO_OID_SET, GSS_C_BOTH, nullptr, nullptr,
                                           nullptr));
    r.majors.push_back(dl_gss_init_sec_context(&minor, GSS_C_NO_CREDENTIAL, &context, GSS_C_NO_NAME, GSS_C_NO_OID,
                                               0, 0, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out,
                                               nullptr, nullptr));
    r.majors.push_back(dl_gss_accept_sec_context(&minor, &context, GSS_C_NO_CREDENTIAL, &message,
                                                 GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, &out, nullptr, nullptr,
                                                 nullptr));
    // Frees whatever the last calls may have left; these two statuses are not recorded either.
    dl_gss_release_buffer(&minor, &out);
    dl_gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
    return r;
}

}  // namespace

TEST(GssWrappers, ForwardToTheLibraryAndReportFailureWithoutIt) {
    ASSERT_EQ(load_gssapi(nullptr, 0), 1);
    WrapperResults bound = callEveryWrapper();
    // The library's own answers, each telling that the call reached it.
    const std::vector<OM_uint32> expected = {
        GSS_S_COMPLETE, GSS_S_COMPLETE, GSS_S_COMPLETE, GSS_S_COMPLETE,  // import, display, release x2
        GSS_S_COMPLETE,                                                  // the status text
        GSS_S_CALL_INACCESSIBLE_READ | GSS_S_NO_CONTEXT,                 // wrap without a context
        GSS_S_CALL_INACCESSIBLE_READ | GSS_S_NO_CONTEXT,                 // unwrap
        GSS_S_CALL_INACCESSIBLE_WRITE | GSS_S_NO_CONTEXT,                // delete
        GSS_S_COMPLETE,                                                  // release no credential
        GSS_S_CALL_INACCESSIBLE_WRITE,                                   // acquire without an output
        GSS_S_CALL_INACCESSIBLE_READ | GSS_S_BAD_NAME,                   // initiate without a target
        GSS_S_DEFECTIVE_TOKEN,                                           // accept "abc"
    };
    EXPECT_EQ(bound.majors, expected);
    // The name comes back as it was given, with no realm added.
    EXPECT_EQ(bound.displayed, "tavo/zorvo.test");

    // With no library every wrapper gives GSS_S_FAILURE and minor status 0.
    static const char* const absent[] = {"libzorvo-absent-gss.so"};
    // Both arrays are static, so their pointers would stay valid if the wrapper library kept them
    // after this test.
    static const char* const present[] = {"libgssapi_krb5.so.2"};
    gss_wrapper_library().useLibraries(absent, 1);
    WrapperResults missing = callEveryWrapper();
    OM_uint32 minor = 99;
    // With no library there is nothing to forward to, so even a null name pointer yields the plain
    // failure. The minor status going from 99 to 0 shows that the wrapper wrote it.
    EXPECT_EQ(dl_gss_release_name(&minor, nullptr), 0xD0000u);
    EXPECT_EQ(minor, 0u);
    // The real library is bound again before the results are judged, so wrapper calls after this
    // test work as before.
    gss_wrapper_library().useLibraries(present, 1);
    for (OM_uint32 major : missing.majors) EXPECT_EQ(major, 0xD0000u);
    EXPECT_EQ(missing.displayed, "");
}

TEST(KerberosRealm, DefaultRealmOfTheConfiguration) {
    KdcRealm realm;
    if (!realm.running()) GTEST_SKIP() << "no KDC: run through ctest";
    // The string belongs to the caller, who releases it with free.
    char* found = k5_get_default_realm();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(std::string(found), realm.realm());
    free(found);

    // Each lookup takes a fresh context, so it sees the configuration of now.
    const std::string config = realm.get("KRB5_CONFIG");
    // An empty configuration names no default realm, so the lookup gives null. The saved path is
    // set again afterwards, because other tests in the process depend on it.
    setenv("KRB5_CONFIG", "/dev/null", 1);
    EXPECT_EQ(k5_get_default_realm(), nullptr);
    setenv("KRB5_CONFIG", config.c_str(), 1);
}
