// The host callback frame: calls, the null-result rule with the host's
// last error, and the deletion rule for host results.
#include "ExtensionCallback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ErrorOf.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {}  // namespace

// Relies on the global callback pointer being null on entry, so a test that stores a callback
// itself has to store null again before it ends. The fatal assertion comes first because with a
// callback left in place the calls below would reach it instead of failing.
TEST(ExtensionCallbackUnset, EveryCallIsAClearGeneralErrorAndNoCall) {
    ASSERT_EQ(ExtensionCallback::functionPointer_extensionCallback.load(), nullptr);
    auto name = owned(Variable::new_string(L"pkg"));
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // four lambdas would have four distinct types and the braced list could not be deduced. The
    // first entry takes an argument it ignores just to share that signature.
    for (auto call : {+[](Variable*) { ExtensionCallback::callExtensionCallback(INITIALIZE_THREAD); },
                      +[](Variable* a) { ExtensionCallback::callExtensionCallback(LOAD_PACKAGE, a); },
                      +[](Variable* a) { ExtensionCallback::callExtensionCallback(LOAD_PACKAGE, a, a); },
                      +[](Variable* a) { ExtensionCallback::callAndDiscard(LOAD_PACKAGE, a); }}) {
        const CoreException e = thrown([&] { call(name.get()); });
        EXPECT_EQ(e.code(), ERROR_GENERAL);
        EXPECT_THAT(e.wwhat(), ::testing::HasSubstr(L"no extension callback is set"));
    }
    // Building the exception directly has to work without a callback too, although there is nobody
    // to ask for a last error.
    EXPECT_EQ(ExtensionCallback::extensionCallbackException().code(), ERROR_GENERAL);
}

TEST(ExtensionCallbackUnset, DeletingAHostObjectWithoutCallbackOnlyDeletesTheValue) {
    int object = 0;
    // The value is passed raw because deletion takes ownership of it. The address of a local int
    // is enough here: it only has to be non-null, as no callback is set to receive it.
    ExtensionCallback::deleteExtensionVariable(Variable::new_extension_object(&object));  // ASan: no leak, no call
    ExtensionCallback::deleteExtensionVariable(nullptr);
}

using ExtensionCallbackTest = HostScenario;

TEST_F(ExtensionCallbackTest, ArgumentsReachTheHostAndTheResultIsTheCallers) {
    auto name = owned(Variable::new_string(L"%SYS.Package"));
    auto system = owned(Variable::new_bool(true));
    auto result = owned(ExtensionCallback::callExtensionCallback(LOAD_PACKAGE, name.get(), system.get()));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->get_type(), Variable::BOOL);
    ASSERT_EQ(host.packages().size(), 1u);
    EXPECT_EQ(host.packages()[0], std::make_pair(std::wstring(L"%SYS.Package"), true));
    // The last error is asked for only after a null result, so a successful call must leave this
    // count at zero.
    EXPECT_EQ(host.calls(GET_LAST_ERROR_MESSAGE), 0);
}

// A null result is an error carrying the host's last error, converted by its
// type; the answer is deleted (with DECREF for a host object).
TEST_F(ExtensionCallbackTest, NullResultRaisesTheHostsLastErrorByItsType) {
    HostObject* object = host.newObject(L"Err");
    struct Case {
        const char* name;
        // A factory rather than a ready value, so each answer is created in its own round and
        // handed over to the host there.
        std::function<Variable*()> lastError;
        std::wstring message;
    };
    // The type picks the conversion, not whether there is any text: an empty string stays an empty
    // message, while null and non-text values give the fixed one. Widening does not decode, so
    // byte 0xE9 becomes U+00E9 and the pair D83D DE00 stays two wchar_t, making four units with
    // the pi and the space.
    const Case cases[] = {
        {"wide text", [] { return Variable::new_string(L"boom \u20AC"); }, L"boom \u20AC"},
        {"8-bit text widened byte by byte", [] { return Variable::new_string("caf\xE9"); }, L"caf\u00E9"},
        {"UTF-16 text widened unit by unit", [] { return Variable::new_string(u"\u03C0 \xD83D\xDE00"); },
         std::wstring{L'\u03C0', L' ', wchar_t(0xD83D), wchar_t(0xDE00)}},
        {"empty wide text", [] { return Variable::new_string(L""); }, L""},
        {"no message", [] { return nullptr; }, L"Unknown Extension Error"},
        {"an integer", [] { return Variable::new_integer(42); }, L"Unknown Extension Error"},
        {"NONE", [] { return Variable::new_none(); }, L"Unknown Extension Error"},
        {"bytes", [] { return Variable::new_bytes_COPY(reinterpret_cast<const unsigned char*>("ab"), 2); },
         L"Unknown Extension Error"},
        {"a host object", [&] { return TestHost::objectValue(object); }, L"Unknown Extension Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host's counter runs on through all cases, so each round compares against its own
        // starting value and expects exactly one question more.
        const int asked = host.calls(GET_LAST_ERROR_MESSAGE);
        host.failNext(EXECUTE_METHOD, owned(c.lastError()));
        auto scope = owned(TestHost::scope(L"C", nullptr, L"m"));
        auto args = owned(Variable::new_array(0));
        const CoreException e =
            thrown([&] { ExtensionCallback::callExtensionCallback(EXECUTE_METHOD, scope.get(), args.get()); });
        EXPECT_EQ(e.code(), ERROR_GENERAL);
        EXPECT_EQ(e.wwhat(), c.message);
        EXPECT_EQ(host.calls(GET_LAST_ERROR_MESSAGE), asked + 1);
    }
    EXPECT_EQ(host.refCount(object), 1);  // the object answer was given back with DECREF
}

TEST_F(ExtensionCallbackTest, HostMethodErrorsComeThroughCallAndDiscard) {
    // The failure is armed for a single call, which is why the same code succeeds when it is
    // called again below.
    host.failNext(CALL_GATEWAY_THREAD_EXIT_HANDLERS, owned(Variable::new_string(L"handler raised")));
    EXPECT_EQ(thrown([] { ExtensionCallback::callAndDiscard(CALL_GATEWAY_THREAD_EXIT_HANDLERS); }).wwhat(),
              L"handler raised");
    // The host keeps its last error; a later success is not disturbed by it.
    EXPECT_NO_THROW(ExtensionCallback::callAndDiscard(CALL_GATEWAY_THREAD_EXIT_HANDLERS));
}

namespace {

// A host that fails and, before the core asks why, has another callback
// stored: the question must still go to the callback that failed.
Variable* unrelatedCallback(ExtensionCallbackCode, Variable*, Variable*) {
    return Variable::new_string(L"asked the wrong host");
}
Variable* switchingCallback(ExtensionCallbackCode code, Variable*, Variable*) {
    // This check must come before the store: the question about the failure arrives as a second
    // call to this function and has to be answered, not fail again.
    if (code == GET_LAST_ERROR_MESSAGE) return Variable::new_string(L"from the failing host");
    // The swap happens before the null return, so code that read the global pointer again to ask
    // for the error would get the other callback's text.
    ExtensionCallback::functionPointer_extensionCallback.store(&unrelatedCallback);
    return nullptr;
}

}  // namespace

TEST(ExtensionCallbackSwitch, TheLastErrorIsAskedOfTheCallbackThatFailed) {
    ExtensionCallback::functionPointer_extensionCallback.store(&switchingCallback);
    EXPECT_EQ(thrown([] { ExtensionCallback::callExtensionCallback(EXECUTE_GET_PROPERTY); }).wwhat(),
              L"from the failing host");
    // The last store wins for the next call.
    auto next = owned(ExtensionCallback::callExtensionCallback(INITIALIZE_THREAD));
    EXPECT_EQ(next->get_wstring(), L"asked the wrong host");
    // Back to null, the state the tests without a callback assert at their start.
    ExtensionCallback::functionPointer_extensionCallback.store(nullptr);
}

TEST_F(ExtensionCallbackTest, DeleteExtensionVariableGivesBackHostObjectsOnly) {
    HostObject* object = host.newObject(L"Held");
    struct Case {
        const char* name;
        std::function<Variable*()> value;
        int decrefs;
    };
    // A DECREF is expected only for an extension object with a non-null pointer. For the first
    // case the count goes from 1 to 2 when the value is made and back to 1 on deletion, so the
    // check for 1 holds in every round.
    const Case cases[] = {
        {"host object", [&] { return host.objectForCore(object); }, 1},
        {"EXT_OBJECT without object", [] { return Variable::new_extension_object(nullptr); }, 0},
        {"text", [] { return Variable::new_string(L"x"); }, 0},
        {"array holding a host object", [] { return Variable::new_array(1, Variable::new_extension_object(nullptr)); },
         0},
        {"null", [] { return nullptr; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = host.calls(DECREF);
        ExtensionCallback::deleteExtensionVariable(c.value());
        EXPECT_EQ(host.calls(DECREF), before + c.decrefs);
        EXPECT_EQ(host.refCount(object), 1);
    }
}

TEST_F(ExtensionCallbackTest, AFailedDecrefDuringDeletionDoesNotThrow) {
    HostObject* object = host.newObject(L"Held");
    Variable* value = host.objectForCore(object);
    host.failNext(DECREF, owned(Variable::new_string(L"decref failed")));
    EXPECT_NO_THROW(ExtensionCallback::deleteExtensionVariable(value));  // ASan: the value is still deleted
    // Unlike a failed ordinary call, a failed DECREF here is dropped without asking the host for
    // its reason.
    EXPECT_EQ(host.calls(GET_LAST_ERROR_MESSAGE), 0);
    // The host kept the reference it could not drop; give it back for the check.
    auto arg = owned(TestHost::objectValue(object));
    // The count is 2 at this point, one from creation and one taken for the value, and this call
    // brings it down to 1.
    ExtensionCallback::callAndDiscard(DECREF, arg.get());
}

// The results of six codes are deleted plainly, every other one gives a host
// object back with DECREF.
TEST_F(ExtensionCallbackTest, DeleteResultFollowsTheRuleOfEachCode) {
    HostObject* object = host.newObject(L"Answer");
    const std::set<int> plain = {REGISTER_OUTPUT_REDIRECT, UNREGISTER_OUTPUT_REDIRECT, GET_META_CONSTRUCTOR,
                                 GET_META_METHOD,          GET_META_PROPERTY,          DECREF};
    // The loop covers the codes by number, so it depends on the first and last names here bounding
    // the enum; a code added outside them would go untested.
    for (int code = INITIALIZE_THREAD; code <= CLEAR_LAST_ERROR; ++code) {
        SCOPED_TRACE(code);
        ExtensionCallback::deleteResult(static_cast<ExtensionCallbackCode>(code), host.objectForCore(object));
        // For a plain code the value is gone but its count remains, so 2 is expected and the test
        // drops the extra one itself. Otherwise the count would climb each round and the check for
        // 1 would fail.
        if (plain.count(code)) {
            EXPECT_EQ(host.refCount(object), 2) << "deleted plainly";
            auto arg = owned(TestHost::objectValue(object));
            ExtensionCallback::callAndDiscard(DECREF, arg.get());
        }
        EXPECT_EQ(host.refCount(object), 1);
    }
}
