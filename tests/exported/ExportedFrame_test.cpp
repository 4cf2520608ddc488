// The frame of the exported interface through the shared library: versions,
// reference counts, options and the per-thread last-error record, with
// failures raised inside real exported calls by a one-shot allocation hook.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include "SQLException.h"
#include "zorvocore/zorvocore.h"

using namespace zorvo;

namespace {

// The next allocation anywhere in the process runs this instead (once),
// and the one after it `thenFailure` when that is set.
void (*pendingFailure)() = nullptr;
void (*thenFailure)() = nullptr;

void* allocate(std::size_t size, std::size_t alignment = 0) {
    if (pendingFailure != nullptr) {
        auto fail = pendingFailure;
        pendingFailure = thenFailure;
        thenFailure = nullptr;
        fail();
    }
    if (void* p = alignment ? std::aligned_alloc(alignment, size) : std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Values are carved out of aligned slabs: a fresh thread's first value
// takes one.
void* operator new(std::size_t size, std::align_val_t align) { return allocate(size, static_cast<std::size_t>(align)); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using Owned = std::unique_ptr<Variable>;

struct Counted : CoreObject {
    explicit Counted(bool* deleted) : deleted(deleted) {}
    ~Counted() override { *deleted = true; }
    bool* deleted;
};

// Runs `body` on a thread of its own, whose record starts empty.
template <typename Body>
void onFreshThread(Body body) {
    std::thread worker(body);
    worker.join();
}

// The allocation of the value that getCoreOption returns fails with `fail`.
Variable* getOptionFailingWith(void (*fail)(), void (*then)() = nullptr) {
    pendingFailure = fail;
    thenFailure = then;
    Variable* result = zorvocore_getCoreOption(CHAR16_OUT);
    pendingFailure = thenFailure = nullptr;
    return result;
}

}  // namespace

TEST(ExportedFrame, Versions) {
    EXPECT_EQ(zorvocore_getMajorVersion(), 2);
    EXPECT_EQ(zorvocore_getMinorVersion(), 3);
    EXPECT_EQ(zorvocore_getPatchVersion(), 0);
}

TEST(ExportedFrame, ReferenceCounts) {
    bool deleted = false;
    auto* object = new Counted(&deleted);
    zorvocore_incrementReferenceCount(object);
    EXPECT_EQ(object->reference_count(), 2);
    zorvocore_deleteObject(object);
    EXPECT_FALSE(deleted);
    EXPECT_EQ(object->reference_count(), 1);
    zorvocore_incrementReferenceCount(object);
    zorvocore_decrementReferenceCount(object);
    EXPECT_FALSE(deleted);
    zorvocore_decrementReferenceCount(object);
    EXPECT_TRUE(deleted);

    // A value of a counted object drops its reference through the library.
    deleted = false;
    object = new Counted(&deleted);
    delete Variable::new_core_object(object, Variable::BORROW_DATA);
    EXPECT_TRUE(deleted);

    // Null handles are ignored.
    zorvocore_incrementReferenceCount(nullptr);
    zorvocore_decrementReferenceCount(nullptr);
    zorvocore_deleteObject(nullptr);
}

TEST(ExportedFrame, Options) {
    onFreshThread([] {
        struct Case {
            CoreOptionCode code;
            Variable* (*value)();
            bool expected;
        };
        const Case cases[] = {
            {CHAR16_OUT, [] { return Variable::new_bool(true); }, true},
            {CHAR16_OUT, [] { return Variable::new_integer(0); }, false},
            {CHAR16_OUT, [] { return Variable::new_integer(5); }, true},
            {CHAR16_OUT, [] { return Variable::new_bool(false); }, false},
            {BORROW_BUFFER_ELEMENTS, [] { return Variable::new_integer(-1); }, true},
            {BORROW_BUFFER_ELEMENTS, [] { return Variable::new_bool(false); }, false},
        };
        for (auto code : {CHAR16_OUT, BORROW_BUFFER_ELEMENTS}) {
            Owned initial(zorvocore_getCoreOption(code));
            ASSERT_TRUE(initial);
            EXPECT_EQ(initial->get_type(), Variable::BOOL);
            EXPECT_EQ(initial->get_int64(), 0) << "both options are off at load";
        }
        for (const auto& c : cases) {
            Owned value(c.value());
            zorvocore_setCoreOption(c.code, value.get());
            Owned read(zorvocore_getCoreOption(c.code));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->get_type(), Variable::BOOL);
            EXPECT_EQ(read->get_int64(), c.expected ? 1 : 0) << c.code;
        }
        // The threshold cannot be read back; unknown codes read as NONE and
        // set nothing.
        Owned three(Variable::new_integer(3));
        zorvocore_setCoreOption(CLOSED_PROXY_UPDATE_THRESHOLD, three.get());
        zorvocore_setCoreOption(static_cast<CoreOptionCode>(9), three.get());
        zorvocore_setCoreOption(static_cast<CoreOptionCode>(9), nullptr);
        for (auto code : {CLOSED_PROXY_UPDATE_THRESHOLD, static_cast<CoreOptionCode>(7)}) {
            Owned read(zorvocore_getCoreOption(code));
            ASSERT_TRUE(read);
            EXPECT_EQ(read->get_type(), Variable::NONE);
        }
        Owned flag(zorvocore_getCoreOption(CHAR16_OUT));
        EXPECT_EQ(flag->get_int64(), 0);
        // None of this failed: the record is still empty.
        const ErrorDescriptor* record = zorvocore_getLastError();
        EXPECT_EQ(record->errorCode, ERROR_NO_ERROR);
        EXPECT_EQ(record->errorMessage, L"");
    });
}

TEST(ExportedFrame, NullOptionValueIsABadArgument) {
    onFreshThread([] {
        for (auto code : {CHAR16_OUT, CLOSED_PROXY_UPDATE_THRESHOLD, BORROW_BUFFER_ELEMENTS}) {
            coreLastError.errorCode = ERROR_NO_ERROR;
            zorvocore_setCoreOption(code, nullptr);
            EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_BAD_ARG) << code;
            EXPECT_EQ(zorvocore_getLastError()->errorMessage, L"<ARGUMENT ERROR> Bad argument given");
        }
    });
}

TEST(ExportedFrame, LastErrorIsPerThreadAndKeepsTheSqlCode) {
    onFreshThread([] {
        const ErrorDescriptor* record = zorvocore_getLastError();
        EXPECT_EQ(record, &coreLastError);
        EXPECT_EQ(record->errorCode, ERROR_NO_ERROR);
        EXPECT_EQ(record->sqlcode, 0);
        EXPECT_EQ(record->errorMessage, L"");

        // A failing SQL operation stores code, SQL code and message.
        EXPECT_EQ(getOptionFailingWith([] { throw SQLException(-30, std::wstring(L"no such table")); }), nullptr);
        EXPECT_EQ(record->errorCode, ERROR_SQL);
        EXPECT_EQ(record->sqlcode, -30);
        EXPECT_EQ(record->errorMessage, L"<SQL ERROR>; Details: no such table");

        // Another thread's failures do not show here, nor ours there.
        onFreshThread([] {
            EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_NO_ERROR);
            zorvocore_setCoreOption(CHAR16_OUT, nullptr);
            EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_BAD_ARG);
            EXPECT_EQ(zorvocore_getLastError()->sqlcode, 0);
        });
        EXPECT_EQ(record->errorCode, ERROR_SQL);

        // A later CoreException keeps the SQL code; a success changes nothing.
        zorvocore_setCoreOption(CHAR16_OUT, nullptr);
        EXPECT_EQ(record->errorCode, ERROR_BAD_ARG);
        EXPECT_EQ(record->sqlcode, -30);
        Owned ok(zorvocore_getCoreOption(CHAR16_OUT));
        EXPECT_TRUE(ok);
        EXPECT_EQ(record->errorCode, ERROR_BAD_ARG);
        EXPECT_EQ(record->sqlcode, -30);
        EXPECT_EQ(record->errorMessage, L"<ARGUMENT ERROR> Bad argument given");
    });
}

TEST(ExportedFrame, StandardAndForeignExceptionsAreStored) {
    onFreshThread([] {
        struct Case {
            void (*fail)();
            ErrorCode code;
            const wchar_t* message;
        };
        const Case cases[] = {
            {[] { throw std::bad_alloc(); }, ERROR_SYSTEM, L"std::bad_alloc"},
            {[] { throw CoreException(ERROR_INTERNAL, std::string("step 2")); }, ERROR_INTERNAL,
             L"<INTERNAL ERROR> Internal error; Details: step 2"},
            // Not one of the library's types: stored as unknown, never let out.
            {[] { throw 42; }, ERROR_UNKNOWN, L"<SUPPORT ERROR> Unknown error occured"},
            {[] { throw std::runtime_error("caf\xC3\xA9"); }, ERROR_SYSTEM, L"caf\u00C3\u00A9"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(getOptionFailingWith(c.fail), nullptr);
            const ErrorDescriptor* record = zorvocore_getLastError();
            EXPECT_EQ(record->errorCode, c.code);
            EXPECT_EQ(record->errorMessage, c.message);
            EXPECT_EQ(record->sqlcode, 0);
        }
    });
}

TEST(ExportedFrame, RunningOutOfMemoryWhileStoringKeepsTheCode) {
    onFreshThread([] {
        auto outOfMemory = [] { throw std::bad_alloc(); };
        EXPECT_EQ(getOptionFailingWith(outOfMemory, outOfMemory), nullptr);
        EXPECT_EQ(zorvocore_getLastError()->errorCode, ERROR_SYSTEM);
        EXPECT_EQ(zorvocore_getLastError()->errorMessage, L"");
    });
}
