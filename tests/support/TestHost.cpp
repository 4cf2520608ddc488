// The test host behind the extension callback: object model, scripted
// answers, call counts and the reference and registry check.
#include "TestHost.h"

#include <algorithm>
#include <atomic>

#include "ExtensionCallback.h"

using zorvo::CollectionType;
using zorvo::ExtensionCallbackCode;
using zorvo::Variable;

namespace zorvo_test {

namespace {

// The installed host, which the static callback looks up on each call. Atomic because callback()
// reads it without taking a lock.
std::atomic<TestHost*> s_current{nullptr};
// Kept per thread, so a failure on one thread does not change the message another thread reads. It
// belongs to no particular host.
thread_local std::unique_ptr<Variable> t_lastError;

// The text of a text value as wide text; false for anything else.
bool textOf(const Variable* v, std::wstring& text) {
    if (v == nullptr || !v->is_string()) return false;
    std::unique_ptr<Variable> wide(v->convert_to_wstring_variable());
    text = wide->get_wstring();
    return true;
}

// Falls back to `otherwise` for a null or non-text value, so a badly formed request still yields a
// usable name.
std::wstring textOr(const Variable* v, const std::wstring& otherwise) {
    std::wstring text;
    return textOf(v, text) ? text : otherwise;
}

// Accepts exactly the INT64 type. On failure `out` keeps its value, which is why callers preset
// it, often to -1, and can test it afterwards.
bool intOf(const Variable* v, int64_t& out) {
    if (v == nullptr || v->get_type() != Variable::INT64) return false;
    out = v->get_int64();
    return true;
}

// For problem reports: characters from 0x80 up become '?', one for each wide character.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
}

bool isStream(CollectionType type) {
    return type == CollectionType::BYTE_STREAM || type == CollectionType::CHAR_STREAM;
}

bool isList(CollectionType type) {
    return type == CollectionType::DATATYPE_LIST || type == CollectionType::OBJECT_LIST ||
           type == CollectionType::MIXED_LIST;
}

}  // namespace

TestHost::TestHost() = default;

// Uninstalls first, so that a callback starting later no longer finds this host while its objects
// are being taken apart.
TestHost::~TestHost() {
    uninstall();
    // Stored values go first so that no object outlives one that refers to it.
    for (auto& object : m_objects) {
        object->properties.clear();
        object->list.clear();
    }
}

// The host is stored before the function pointer, so a callback arriving through the new pointer
// already finds it.
void TestHost::install() {
    s_current.store(this);
    zorvo::ExtensionCallback::functionPointer_extensionCallback.store(&TestHost::callback);
}

void TestHost::uninstall() {
    TestHost* self = this;
    // Clears the hook only while this host is still the current one; if another host was installed
    // since, that one stays active. The exchange overwrites `self` on failure, hence the local
    // copy.
    if (s_current.compare_exchange_strong(self, nullptr))
        zorvo::ExtensionCallback::functionPointer_extensionCallback.store(nullptr);
}

Variable* TestHost::callback(ExtensionCallbackCode code, Variable* first, Variable* second) {
    TestHost* host = s_current.load();
    return host != nullptr ? host->handle(code, first, second) : nullptr;
}

// ---- object model ----

HostObject* TestHost::make(const std::wstring& className, CollectionType collection, int refs, int baseline) {
    // Caller holds m_mutex. `refs` is the running count and `baseline` the count the final check
    // expects. The object stays in m_objects even when dead, so raw pointers to it remain valid
    // until the host is destroyed and late uses can be reported.
    auto object = std::make_unique<HostObject>();
    object->className = className;
    object->collection = collection;
    object->refs = refs;
    object->baseline = baseline;
    HostObject* raw = object.get();
    m_objects.push_back(std::move(object));
    m_known.insert(raw);
    return raw;
}

// The single reference belongs to the test, so the check expects the count to be back at 1 when
// the core has released all of its own.
HostObject* TestHost::newObject(const std::wstring& className, CollectionType collection) {
    std::lock_guard lock(m_mutex);
    return make(className, collection, 1, 1);
}

// EXECUTE_CONSTRUCTOR fails for a class that is not registered here; newObject does not need the
// registration.
void TestHost::defineClass(const std::wstring& className, CollectionType collection) {
    std::lock_guard lock(m_mutex);
    m_classes[className] = collection;
}

// The body runs without the host's lock and may call the public methods. An object it answers with
// must be counted through objectForCore, since its result is passed on unchanged.
void TestHost::defineMethod(const std::wstring& className, const std::wstring& method, Method body) {
    std::lock_guard lock(m_mutex);
    m_methods[{className, method}] = std::move(body);
}

void TestHost::setProperty(HostObject* object, const std::wstring& name, const Variable& value) {
    std::lock_guard lock(m_mutex);
    // For a new name operator[] makes an empty slot, which drop accepts and leaves alone.
    drop(object->properties[name]);
    object->properties[name] = keep(value);
}

// Gives the caller its own clone, or null when the property is not set. The clone is not counted
// as a reference to an object it names.
std::unique_ptr<Variable> TestHost::property(HostObject* object, const std::wstring& name) const {
    std::lock_guard lock(m_mutex);
    auto it = object->properties.find(name);
    return it != object->properties.end() && it->second ? std::unique_ptr<Variable>(it->second->make_clone_COPY())
                                                        : nullptr;
}

// References held by the old items are released before the new ones are counted. The pointers in
// `values` must not be null.
void TestHost::setList(HostObject* object, const std::vector<const Variable*>& values) {
    std::lock_guard lock(m_mutex);
    for (auto& held : object->list) drop(held);
    object->list.clear();
    for (const Variable* value : values) object->list.push_back(keep(*value));
}

size_t TestHost::listSize(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->list.size();
}

std::unique_ptr<Variable> TestHost::listItem(HostObject* object, size_t index) const {
    std::lock_guard lock(m_mutex);
    return index < object->list.size() ? std::unique_ptr<Variable>(object->list[index]->make_clone_COPY()) : nullptr;
}

void TestHost::setBytes(HostObject* object, std::vector<unsigned char> bytes) {
    std::lock_guard lock(m_mutex);
    object->bytes = std::move(bytes);
}

std::vector<unsigned char> TestHost::bytes(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->bytes;
}

std::wstring TestHost::chars(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->chars;
}

// The (offset, count) pairs asked for by GET_RANGE_DATA, in call order; a count that was not an
// INT64 appears as -1.
std::vector<std::pair<int64_t, int64_t>> TestHost::ranges(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->ranges;
}

int TestHost::refCount(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->refs;
}

int TestHost::addedCount(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->added;
}

int TestHost::removedCount(HostObject* object) const {
    std::lock_guard lock(m_mutex);
    return object->removed;
}

std::vector<HostObject*> TestHost::proxies() const {
    std::lock_guard lock(m_mutex);
    return m_proxies;
}

// Wraps the pointer without touching the count; for places where the reference is already counted
// or none is handed over.
Variable* TestHost::objectValue(HostObject* object) { return Variable::new_extension_object(object); }

// Counts one reference for the core and wraps the object. It takes the lock itself, so it suits
// method bodies, which run unlocked, but not code inside answerFor.
Variable* TestHost::objectForCore(HostObject* object) {
    std::lock_guard lock(m_mutex);
    changeRefs(object, +1, "answering");
    return objectValue(object);
}

// Builds the three-item array that instanceOf expects: class name, object, member name. A null
// object stands for a call on the class itself.
Variable* TestHost::scope(const std::wstring& className, HostObject* object, const std::wstring& member) {
    return Variable::new_array(3, Variable::new_string(className), objectValue(object), Variable::new_string(member));
}

// ---- scripts and counts ----

void TestHost::scriptMeta(ExtensionCallbackCode code, const std::wstring& className, const std::wstring& member,
                          int64_t argc, std::unique_ptr<Variable> answer) {
    // The key must match what answerFor builds: an empty member for constructors and argc -1 for
    // properties. A constructor of class A with two arguments is {GET_META_CONSTRUCTOR, "A", "",
    // 2}. The answer must not be null, because each matching request clones it.
    std::lock_guard lock(m_mutex);
    m_metaAnswers[MetaKey{code, className, member, argc}] = std::move(answer);
}

// Counts requests whether or not an answer was scripted, but not those that failNext turned away,
// as these do not reach the metadata branch.
int TestHost::metaCalls(ExtensionCallbackCode code, const std::wstring& className, const std::wstring& member,
                        int64_t argc) const {
    std::lock_guard lock(m_mutex);
    auto it = m_metaCalls.find(MetaKey{code, className, member, argc});
    return it != m_metaCalls.end() ? it->second : 0;
}

// Every call handled under this code counts, including one made to fail by failNext.
int TestHost::calls(ExtensionCallbackCode code) const {
    std::lock_guard lock(m_mutex);
    auto it = m_calls.find(code);
    return it != m_calls.end() ? it->second : 0;
}

// Works once, for the next call with this code on whichever thread makes it. That thread's last
// error becomes `lastError`, or is cleared when it is null. GET_LAST_ERROR_MESSAGE is answered
// before this table is consulted.
void TestHost::failNext(ExtensionCallbackCode code, std::unique_ptr<Variable> lastError) {
    std::lock_guard lock(m_mutex);
    m_failNext[code] = std::move(lastError);
}

// Stays in force for later calls too, and each answer adds a reference. It affects the codes that
// answer through success().
void TestHost::answerWithObject(ExtensionCallbackCode code, HostObject* object) {
    std::lock_guard lock(m_mutex);
    m_answerObjects[code] = object;
}

std::vector<std::pair<std::wstring, bool>> TestHost::packages() const {
    std::lock_guard lock(m_mutex);
    return m_packages;
}

// Needs no lock, since the message belongs to the calling thread.
void TestHost::setLastError(const std::wstring& message) { t_lastError.reset(Variable::new_string(message)); }

// ---- references ----

void TestHost::fault(const std::string& text) { m_faults.push_back(text); }

// Caller holds m_mutex. A change on a dead object is recorded as a fault and leaves the count
// alone. Reaching zero marks the object dead and releases what it stored, which can in turn bring
// other objects to zero.
void TestHost::changeRefs(HostObject* object, int delta, const char* what) {
    if (object->dead) {
        fault(std::string(what) + " on a dead object of class " + narrow(object->className));
        return;
    }
    object->refs += delta;
    if (object->refs > 0) return;
    // Set before the stored values are dropped, so an object that holds a reference to itself
    // produces a fault here instead of endless recursion.
    object->dead = true;
    // A dead object gives back what its stored values held.
    for (auto& [name, held] : object->properties) drop(held);
    for (auto& held : object->list) drop(held);
}

// Clones the value and counts one reference for each host object found in it, nested arrays
// included: for [A, [A, B]] A gains two and B one. Pointers unknown to the host are skipped. drop
// undoes exactly this count.
std::unique_ptr<Variable> TestHost::keep(const Variable& value) {
    std::unique_ptr<Variable> copy(value.make_clone_COPY());
    std::function<void(const Variable*)> hold = [&](const Variable* v) {
        if (v == nullptr) return;
        if (v->get_type() == Variable::EXT_OBJECT && m_known.count(v->get_pointer()))
            changeRefs(static_cast<HostObject*>(v->get_pointer()), +1, "storing");
        // The type is tested in the loop condition because the items may be walked only when the
        // value is an array.
        for (size_t i = 0; v->get_type() == Variable::ARRAY && i < v->get_length(); ++i) hold(v->get_array_item(i));
    };
    hold(copy.get());
    return copy;
}

// The counterpart of keep: takes one reference back per host object in the value, then destroys
// it. The slot is emptied first and is null afterwards; an already empty slot is fine.
void TestHost::drop(std::unique_ptr<Variable>& held) {
    std::unique_ptr<Variable> value = std::move(held);
    std::function<void(const Variable*)> release = [&](const Variable* v) {
        if (v == nullptr) return;
        if (v->get_type() == Variable::EXT_OBJECT && m_known.count(v->get_pointer()))
            changeRefs(static_cast<HostObject*>(v->get_pointer()), -1, "releasing");
        for (size_t i = 0; v->get_type() == Variable::ARRAY && i < v->get_length(); ++i) release(v->get_array_item(i));
    };
    release(value.get());
}

// The caller owns the returned clone. When the value is a host object, the answer carries a
// reference of its own, which the core has to give back with DECREF.
Variable* TestHost::giveToCore(const Variable& value) {
    Variable* copy = value.make_clone_COPY();
    if (copy->get_type() == Variable::EXT_OBJECT && m_known.count(copy->get_pointer()))
        changeRefs(static_cast<HostObject*>(copy->get_pointer()), +1, "answering");
    return copy;
}

// The pointer is looked up among the known objects before it is cast, so a foreign or null one is
// reported without being dereferenced. Dead objects still pass; callers deal with them.
HostObject* TestHost::objectOf(const Variable* value, const char* what) {
    if (value == nullptr || value->get_type() != Variable::EXT_OBJECT || !m_known.count(value->get_pointer())) {
        fault(std::string(what) + " with an argument that is not a host object");
        return nullptr;
    }
    return static_cast<HostObject*>(value->get_pointer());
}

// Null has two meanings: a malformed scope or unknown object, which records a fault, or a call on
// the class itself, which does not. Callers must handle null in either case.
HostObject* TestHost::instanceOf(const Variable* scope, const char* what) {
    const Variable* instance = scope != nullptr ? scope->get_array_item(1) : nullptr;
    if (scope == nullptr || scope->get_type() != Variable::ARRAY || scope->get_length() != 3 || instance == nullptr ||
        instance->get_type() != Variable::EXT_OBJECT) {
        fault(std::string(what) + " with a malformed scope");
        return nullptr;
    }
    // A null pointer inside a well-formed scope means a class-level call, which is legitimate.
    if (instance->get_pointer() == nullptr) return nullptr;
    HostObject* object = objectOf(instance, what);
    // The dead object is still returned, as its memory lives on in m_objects; the fault alone
    // marks the misuse.
    if (object != nullptr && object->dead) fault(std::string(what) + " on a dead object");
    return object;
}

// ---- answers ----

Variable* TestHost::fail(const std::wstring& message) {
    // Null is the failure answer; the message can be fetched with GET_LAST_ERROR_MESSAGE on the
    // same thread.
    setLastError(message);
    return nullptr;
}

// The plain answer is true. A scripted object replaces it and gains a reference for the core.
Variable* TestHost::success(ExtensionCallbackCode code) {
    auto it = m_answerObjects.find(code);
    if (it == m_answerObjects.end()) return Variable::new_bool(true);
    changeRefs(it->second, +1, "answering");
    return objectValue(it->second);
}

Variable* TestHost::handle(ExtensionCallbackCode code, Variable* first, Variable* second) {
    // Held for the whole call, except while a method body runs; helpers called from here must not
    // lock m_mutex again.
    std::unique_lock lock(m_mutex);
    ++m_calls[code];
    // Answered before the scripted failures, so the message of a failed call can still be read.
    // Reading does not clear it.
    if (code == zorvo::GET_LAST_ERROR_MESSAGE) return t_lastError ? giveToCore(*t_lastError) : nullptr;
    auto failing = m_failNext.find(code);
    if (failing != m_failNext.end()) {
        // The message is moved out first because erasing the entry destroys it. The erase makes
        // the failure happen once.
        t_lastError = std::move(failing->second);
        m_failNext.erase(failing);
        return nullptr;
    }
    // The lock goes along by reference so that EXECUTE_METHOD can release it.
    return answerFor(code, first, second, lock);
}

Variable* TestHost::answerFor(ExtensionCallbackCode code, Variable* first, Variable* second,
                              std::unique_lock<std::mutex>& lock) {
    using namespace zorvo;
    // Misuse by the core is recorded with fault() and usually still answered normally, so it shows
    // up in the check. Failures a script can expect, such as an unknown class, go through fail()
    // without a fault.
    switch (code) {
    case INITIALIZE_THREAD: {
        const int64_t token = m_nextThreadToken++;
        // False means live; TERMINATE_THREAD sets it to true, and the check reports tokens still
        // at false.
        m_threadData[token] = false;
        return Variable::new_integer(static_cast<long long>(token));
    }
    case TERMINATE_THREAD: {
        int64_t token = 0;
        // A missing or non-integer token, an unknown one and one terminated before all end in the
        // same fault.
        auto it = intOf(first, token) ? m_threadData.find(token) : m_threadData.end();
        if (it == m_threadData.end() || it->second)
            fault("TERMINATE_THREAD without live thread data");
        else
            it->second = true;
        return success(code);
    }
    case LOAD_PACKAGE: {
        std::wstring name;
        if (!textOf(first, name)) fault("LOAD_PACKAGE without a package name");
        // The flag is true only for a BOOL that is set; a missing value or another type counts as
        // false.
        m_packages.emplace_back(name, second != nullptr && second->get_type() == Variable::BOOL && second->get_int64());
        return success(code);
    }
    case GET_META_CONSTRUCTOR:
    case GET_META_METHOD:
    case GET_META_PROPERTY: {
        // Property requests carry no argument count, so their key keeps -1.
        int64_t argc = -1;
        if (code != GET_META_PROPERTY && !intOf(second, argc)) fault("metadata request without an INT64 count");
        MetaKey key{code, L"", L"", argc};
        if (code == GET_META_CONSTRUCTOR) {
            // For constructors `first` is the class name itself and not a scope array; the member
            // part of the key stays empty.
            std::get<1>(key) = textOr(first, L"?");
        } else {
            HostObject* self = instanceOf(first, "metadata request");
            // With an instance, its own class decides the key and the name in the scope is
            // ignored.
            std::get<1>(key) = self ? self->className : textOr(first ? first->get_array_item(0) : nullptr, L"?");
            std::get<2>(key) = textOr(first ? first->get_array_item(2) : nullptr, L"?");
        }
        ++m_metaCalls[key];
        auto it = m_metaAnswers.find(key);
        // A request without a scripted answer gets a none value, which is not a failure and sets
        // no last error.
        return it != m_metaAnswers.end() ? it->second->make_clone_COPY() : Variable::new_none();
    }
    case EXECUTE_CONSTRUCTOR: {
        std::wstring className;
        auto cls = textOf(first, className) ? m_classes.find(className) : m_classes.end();
        if (cls == m_classes.end()) return fail(L"Class not found: " + className);
        if (second == nullptr || second->get_type() != Variable::ARRAY) {
            fault("EXECUTE_CONSTRUCTOR without an argument ARRAY");
            return fail(L"bad arguments");
        }
        HostObject* object = make(className, cls->second, 1, 0);  // the reference is the core's
        // The arguments become the object's list in order, whatever its collection type. A null
        // argument is stored as a none value, so positions are kept and list items are not null.
        for (size_t i = 0; i < second->get_length(); ++i) {
            const Variable* arg = second->get_array_item(i);
            std::unique_ptr<Variable> none(arg ? nullptr : Variable::new_none());
            object->list.push_back(keep(arg ? *arg : *none));
        }
        return objectValue(object);
    }
    case EXECUTE_METHOD: {
        HostObject* self = instanceOf(first, "EXECUTE_METHOD");
        const std::wstring className = self ? self->className : textOr(first ? first->get_array_item(0) : nullptr, L"");
        const std::wstring method = textOr(first ? first->get_array_item(2) : nullptr, L"");
        auto it = m_methods.find({className, method});
        if (it == m_methods.end()) return fail(L"Method not found: " + className + L"." + method);
        if (second == nullptr || second->get_type() != Variable::ARRAY) {
            fault("EXECUTE_METHOD without an argument ARRAY");
            return fail(L"bad arguments");
        }
        // Copied while the lock is held, because defineMethod may replace the entry once it is
        // released.
        Method body = it->second;
        // The body may call the host's public methods, and these lock the same non-recursive
        // mutex. `self` stays valid, since objects are kept until the host is destroyed.
        lock.unlock();
        return body(*this, self, *second);
    }
    case EXECUTE_GET_PROPERTY:
    case EXECUTE_SET_PROPERTY: {
        HostObject* self = instanceOf(first, "property access");
        const std::wstring name = textOr(first ? first->get_array_item(2) : nullptr, L"");
        if (self == nullptr) return fail(L"Class properties are not supported: " + name);
        if (code == EXECUTE_SET_PROPERTY) {
            if (second == nullptr) return fail(L"No value for property " + name);
            // Same steps as setProperty, repeated here because the lock is already held.
            drop(self->properties[name]);
            self->properties[name] = keep(*second);
            return success(code);
        }
        auto it = self->properties.find(name);
        if (it == self->properties.end() || !it->second) return fail(L"Property not found: " + name);
        return giveToCore(*it->second);
    }
    case GET_COLLECTION_TYPE:
    case GET_COLLECTION_LENGTH:
    case GET_INDEX_DATA:
    case SET_INDEX_DATA:
    case GET_RANGE_DATA:
    case SET_RANGE_DATA: {
        HostObject* self = instanceOf(first, "collection access");
        if (self == nullptr) return fail(L"Collection access needs an object");
        const CollectionType type = self->collection;
        if (code == GET_COLLECTION_TYPE) return Variable::new_integer(type);
        if (code == GET_COLLECTION_LENGTH) {
            if (isList(type)) return Variable::new_integer(self->list.size());
            if (type == CollectionType::CHAR_STREAM) return Variable::new_integer(self->chars.size());
            if (type == CollectionType::BYTE_STREAM) return Variable::new_integer(self->bytes.size());
            return fail(L"Not a collection");
        }
        if (code == GET_INDEX_DATA || code == SET_INDEX_DATA) {
            // A read passes the index itself as `second`; a write passes an array of index and
            // value.
            const Variable* index = code == GET_INDEX_DATA ? second : (second ? second->get_array_item(0) : nullptr);
            const Variable* value = code == SET_INDEX_DATA && second ? second->get_array_item(1) : nullptr;
            int64_t i = -1;
            if (!isList(type)) return fail(L"Not a list");
            // A non-integer index leaves i at -1 and fails too. With three items 0 to 2 are
            // accepted; writing at 3 does not append.
            if (!intOf(index, i) || i < 0 || static_cast<size_t>(i) >= self->list.size())
                return fail(L"Index out of range");
            if (code == GET_INDEX_DATA) return giveToCore(*self->list[i]);
            if (value == nullptr) return fail(L"No value to store");
            drop(self->list[i]);
            self->list[i] = keep(*value);
            return success(code);
        }
        if (!isStream(type)) return fail(L"Not a stream");
        int64_t offset = -1;
        // The second item is a count when reading and the chunk to store when writing.
        const Variable* rest = second ? second->get_array_item(1) : nullptr;
        if (!intOf(second ? second->get_array_item(0) : nullptr, offset) || offset < 0 || rest == nullptr)
            return fail(L"Bad range");
        if (code == GET_RANGE_DATA) {
            int64_t count = -1;
            // Recorded before the range is checked, so refused requests appear in ranges() as
            // well.
            self->ranges.emplace_back(offset, intOf(rest, count) ? count : -1);
            if (count < 0 || static_cast<size_t>(offset) > self->bytes.size()) return fail(L"Bad range");
            // Shortens a read that runs past the end: with 10 bytes, offset 8 and count 5 give 2
            // bytes. Offset 10 gives an empty answer, and offset 11 has already failed above.
            const size_t n = std::min(static_cast<size_t>(count), self->bytes.size() - offset);
            return Variable::new_bytes_COPY(self->bytes.data() + offset, n);
        }
        std::wstring text;
        if (rest->get_type() == Variable::BYTES || rest->get_type() == Variable::CCHARS) {
            // The type of the chunk selects the buffer. It grows when needed and does not shrink:
            // with 4 bytes stored, 3 bytes at offset 6 make it 9 long, and bytes 4 and 5 are zero.
            if (self->bytes.size() < offset + rest->get_length()) self->bytes.resize(offset + rest->get_length());
            std::copy_n(rest->get_bytes(), rest->get_length(), self->bytes.begin() + offset);
        } else if (textOf(rest, text)) {
            // Same growth rule, with offset and length counted in wide characters.
            if (self->chars.size() < offset + text.size()) self->chars.resize(offset + text.size());
            std::copy(text.begin(), text.end(), self->chars.begin() + offset);
        } else {
            return fail(L"Bad chunk");
        }
        return success(code);
    }
    case INCREF:
    case DECREF: {
        // An argument that is no host object has been reported by objectOf; no count changes, and
        // the call still succeeds.
        HostObject* object = objectOf(first, code == INCREF ? "INCREF" : "DECREF");
        if (object != nullptr) changeRefs(object, code == INCREF ? +1 : -1, code == INCREF ? "INCREF" : "DECREF");
        return success(code);
    }
    case ADDED_TO_OBJECT_REGISTRY:
    case REMOVED_FROM_OBJECT_REGISTRY: {
        HostObject* object = objectOf(first, "registry call");
        if (object == nullptr) return success(code);
        if (object->dead) fault("registry call on a dead object");
        // A removal that exceeds the additions so far is a fault at once, even if an addition
        // follows. Missing removals are left to the final check.
        if (code == ADDED_TO_OBJECT_REGISTRY)
            ++object->added;
        else if (++object->removed > object->added)
            fault("REMOVED_FROM_OBJECT_REGISTRY without ADDED_TO_OBJECT_REGISTRY");
        return success(code);
    }
    case CREATE_TAVOOBJECT: {
        std::wstring digits;
        if (first == nullptr || first->get_type() != Variable::CORE_OBJECT)
            fault("CREATE_TAVOOBJECT without a connection");
        if (!textOf(second, digits)) fault("CREATE_TAVOOBJECT without reference digits");
        // The proxy is made even after a fault above, so the core gets a usable object.
        HostObject* proxy = make(L"%Proxy", CollectionType::NONE, 1, 0);  // the reference is the core's
        std::unique_ptr<Variable> oref(Variable::new_string(digits));
        // Tests can read the reference digits back as the property "oref".
        proxy->properties[L"oref"] = keep(*oref);
        // A plain pointer beside the owning one in m_objects, in order of creation.
        m_proxies.push_back(proxy);
        return objectValue(proxy);
    }
    case CLEAR_LAST_ERROR:
        t_lastError.reset();
        return success(code);
    // Nothing to simulate for these; they are counted and succeed.
    case INITIALIZE_THREAD_DATA:
    case REGISTER_OUTPUT_REDIRECT:
    case UNREGISTER_OUTPUT_REDIRECT:
    case CALL_GATEWAY_THREAD_EXIT_HANDLERS:
    case CALL_GATEWAY_PROCESS_EXIT_HANDLERS:
        return success(code);
    default:
        fault("unknown callback code " + std::to_string(code));
        return fail(L"Unknown callback code");
    }
}

// ---- the check ----

void TestHost::checkLocked(std::vector<std::string>& out) const {
    // Caller holds m_mutex. Faults noted during the calls come first, then what the final state
    // shows.
    out.insert(out.end(), m_faults.begin(), m_faults.end());
    // The number in the report is the order of creation, counted from 0 and shared by test
    // objects, constructed objects and proxies.
    for (size_t i = 0; i < m_objects.size(); ++i) {
        const HostObject& o = *m_objects[i];
        const std::string name = "object " + std::to_string(i) + " (" + narrow(o.className) + ")";
        // Death is expected for baseline 0, the objects made for the core. A test's object with
        // baseline 1 must survive, and one left at 2 references is reported as not fully released.
        if (o.dead && o.baseline > 0)
            out.push_back(name + " was released by the core past the test's references");
        else if (!o.dead && o.refs != o.baseline)
            out.push_back(name + " has " + std::to_string(o.refs) + " references, expected " +
                          std::to_string(o.baseline));
        if (o.added != o.removed)
            out.push_back(name + ": ADDED_TO_OBJECT_REGISTRY " + std::to_string(o.added) +
                          " times, REMOVED_FROM_OBJECT_REGISTRY " + std::to_string(o.removed) + " times");
    }
    for (const auto& [token, terminated] : m_threadData)
        if (!terminated) out.push_back("thread data " + std::to_string(token) + " never terminated");
}

// Changes nothing, so asking again without further calls gives the same list.
std::vector<std::string> TestHost::problems() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    checkLocked(out);
    return out;
}

// Reports like problems(), then takes the present state as the new starting point, so that a later
// check lists only what went wrong after this call.
std::vector<std::string> TestHost::takeProblems() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    checkLocked(out);
    m_faults.clear();
    for (auto& o : m_objects) {
        // A live object left at 3 references is expected to stay at 3 from now on; a dead one no
        // longer counts as released too far.
        o->baseline = o->dead ? 0 : o->refs;
        // Both take the larger number, so 2 additions and 1 removal become 2 and 2 and balance in
        // the next check.
        o->added = o->removed = std::max(o->added, o->removed);
    }
    // Threads already reported as live are not listed a second time.
    for (auto& entry : m_threadData) entry.second = true;
    return out;
}

}  // namespace zorvo_test
