// TestHost: a host-language stand-in behind the extension callback, for the
// gateway and native-access tests. It keeps a small object model (a class
// name, a reference count, properties, a list and a byte or character stream
// per object), answers metadata requests from a script and counts every
// call. Above all it is the leak and double-free detector: problems() lists
// every reference count that is not back at its baseline, every registry
// ADDED without its REMOVED (or the reverse), every thread data never
// terminated and every call on an object that is dead or unknown.
//
// Thread-safe: the callback may be called from any number of threads at
// once. The host's last error is kept per thread, as a real host keeps it.
// Method handlers run without the host's lock, so they may call the host.
//
// One host is installed at a time (the callback is a plain function
// pointer); HostScenario installs one for each test and checks it at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zorvocore/CollectionType.h"
#include "zorvocore/ExtensionCallbackCode.h"
#include "zorvocore/Variable.h"

namespace zorvo_test {

// A value the test owns, for arguments and answers.
using VariablePtr = std::unique_ptr<zorvo::Variable>;
inline VariablePtr owned(zorvo::Variable* v) { return VariablePtr(v); }

// One host object. Its fields are the host's; read them through TestHost,
// which takes the lock.
struct HostObject {
    std::wstring className;
    zorvo::CollectionType collection = zorvo::CollectionType::NONE;
    std::map<std::wstring, std::unique_ptr<zorvo::Variable>> properties;
    std::vector<std::unique_ptr<zorvo::Variable>> list;
    std::vector<unsigned char> bytes;  // a byte stream, and 8-bit chunks stored into a stream
    std::wstring chars;                // wide and UTF-16 chunks stored into a stream
    // Bookkeeping.
    int refs = 0;
    int baseline = 0;   // what refs must be at the end: the test's own references, 0 for objects made by calls
    int added = 0;      // ADDED_TO_OBJECT_REGISTRY calls
    int removed = 0;    // REMOVED_FROM_OBJECT_REGISTRY calls
    bool dead = false;  // refs reached 0; kept so that a late call is caught, not a use after free
    std::vector<std::pair<int64_t, int64_t>> ranges;  // GET_RANGE_DATA (offset, count) in order
};

class TestHost {
public:
    // Runs with `self` (null for a class-level call) and the ARRAY of
    // arguments (the core's). Returns a new value for the core, or null
    // after setLastError().
    using Method = std::function<zorvo::Variable*(TestHost& host, HostObject* self, const zorvo::Variable& args)>;

    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Makes this host the one behind callback() and stores callback() as the
    // core's extension callback; uninstall() clears both.
    void install();
    void uninstall();
    static zorvo::Variable* callback(zorvo::ExtensionCallbackCode code, zorvo::Variable* first,
                                     zorvo::Variable* second);

    // ---- Object model ----
    // A new object holding one reference for the test (its baseline).
    HostObject* newObject(const std::wstring& className,
                          zorvo::CollectionType collection = zorvo::CollectionType::NONE);
    // Classes that EXECUTE_CONSTRUCTOR may make; a new object's list holds
    // copies of the constructor's arguments.
    void defineClass(const std::wstring& className, zorvo::CollectionType collection = zorvo::CollectionType::NONE);
    void defineMethod(const std::wstring& className, const std::wstring& method, Method body);

    // Values are copied in and out; a stored EXT_OBJECT holds a host
    // reference of its object for as long as it is stored.
    void setProperty(HostObject* object, const std::wstring& name, const zorvo::Variable& value);
    std::unique_ptr<zorvo::Variable> property(HostObject* object, const std::wstring& name) const;
    void setList(HostObject* object, const std::vector<const zorvo::Variable*>& values);
    size_t listSize(HostObject* object) const;
    std::unique_ptr<zorvo::Variable> listItem(HostObject* object, size_t index) const;
    void setBytes(HostObject* object, std::vector<unsigned char> bytes);
    std::vector<unsigned char> bytes(HostObject* object) const;
    std::wstring chars(HostObject* object) const;
    std::vector<std::pair<int64_t, int64_t>> ranges(HostObject* object) const;

    int refCount(HostObject* object) const;
    int addedCount(HostObject* object) const;
    int removedCount(HostObject* object) const;
    // Objects made by CREATE_TAVOOBJECT, in order; each has its reference
    // digits as the property "oref" and the class "%Proxy".
    std::vector<HostObject*> proxies() const;

    // ---- Values for calls into the core ----
    // An EXT_OBJECT value for `object` (null for a class-level scope); it
    // holds no reference.
    static zorvo::Variable* objectValue(HostObject* object);
    // An EXT_OBJECT value for `object` holding one reference for the core,
    // as a method handler returns an object.
    zorvo::Variable* objectForCore(HostObject* object);
    // A scope ARRAY [class, instance, member] with wide texts.
    static zorvo::Variable* scope(const std::wstring& className, HostObject* object, const std::wstring& member);

    // ---- Scripted answers and call counts ----
    // The answer to GET_META_CONSTRUCTOR (member empty), GET_META_METHOD or
    // GET_META_PROPERTY (argc -1) for a class and member as texts; each call
    // answers a copy. Unscripted signatures are answered with NONE.
    void scriptMeta(zorvo::ExtensionCallbackCode code, const std::wstring& className, const std::wstring& member,
                    int64_t argc, std::unique_ptr<zorvo::Variable> answer);
    int metaCalls(zorvo::ExtensionCallbackCode code, const std::wstring& className, const std::wstring& member,
                  int64_t argc) const;
    int calls(zorvo::ExtensionCallbackCode code) const;
    // The next call with `code` fails: it answers null and the calling
    // thread's last error becomes `lastError` (null: no message).
    void failNext(zorvo::ExtensionCallbackCode code, std::unique_ptr<zorvo::Variable> lastError);
    // Answer every call with `code` that only needs a success mark with an
    // EXT_OBJECT of `object` instead (taking a reference for the core).
    void answerWithObject(zorvo::ExtensionCallbackCode code, HostObject* object);
    // Packages asked for with LOAD_PACKAGE: name and system flag.
    std::vector<std::pair<std::wstring, bool>> packages() const;

    // Sets the calling thread's last error (a wide text) for a method handler
    // that fails.
    static void setLastError(const std::wstring& message);

    // ---- The check ----
    // Every problem found so far, one line each; empty when all is well.
    std::vector<std::string> problems() const;
    // problems(), after which the host starts a new scenario: faults are
    // forgotten and the present counts become the baselines.
    std::vector<std::string> takeProblems();

private:
    zorvo::Variable* handle(zorvo::ExtensionCallbackCode code, zorvo::Variable* first, zorvo::Variable* second);
    zorvo::Variable* answerFor(zorvo::ExtensionCallbackCode code, zorvo::Variable* first, zorvo::Variable* second,
                               std::unique_lock<std::mutex>& lock);
    zorvo::Variable* success(zorvo::ExtensionCallbackCode code);
    zorvo::Variable* fail(const std::wstring& message);
    void fault(const std::string& text);
    HostObject* objectOf(const zorvo::Variable* value, const char* what);
    HostObject* instanceOf(const zorvo::Variable* scope, const char* what);
    HostObject* make(const std::wstring& className, zorvo::CollectionType collection, int refs, int baseline);
    zorvo::Variable* giveToCore(const zorvo::Variable& value);
    std::unique_ptr<zorvo::Variable> keep(const zorvo::Variable& value);
    void drop(std::unique_ptr<zorvo::Variable>& held);
    void changeRefs(HostObject* object, int delta, const char* what);
    void checkLocked(std::vector<std::string>& out) const;

    using MetaKey = std::tuple<int, std::wstring, std::wstring, int64_t>;

    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<HostObject>> m_objects;
    std::unordered_set<const void*> m_known;
    std::map<std::wstring, zorvo::CollectionType> m_classes;
    std::map<std::pair<std::wstring, std::wstring>, Method> m_methods;
    std::map<MetaKey, std::unique_ptr<zorvo::Variable>> m_metaAnswers;
    std::map<MetaKey, int> m_metaCalls;
    std::map<int, int> m_calls;
    std::map<int, std::unique_ptr<zorvo::Variable>> m_failNext;
    std::map<int, HostObject*> m_answerObjects;
    std::vector<std::pair<std::wstring, bool>> m_packages;
    std::vector<HostObject*> m_proxies;
    std::map<int64_t, bool> m_threadData;  // token -> terminated
    int64_t m_nextThreadToken = 1;
    std::vector<std::string> m_faults;
};

// A test with a TestHost installed; at the end every count must be back.
class HostScenario : public ::testing::Test {
protected:
    void SetUp() override { host.install(); }
    void TearDown() override {
        for (const std::string& problem : host.problems()) ADD_FAILURE() << "host: " << problem;
        host.uninstall();
    }

    TestHost host;
};

}  // namespace zorvo_test
