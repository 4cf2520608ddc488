// The callback frame and the test host under concurrent calls: counts stay
// exact, each thread reads its own last error, and storing the callback
// while others call never makes a call through a null or torn pointer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CoreException.h"
#include "ExtensionCallback.h"
#include "TestHost.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using namespace zorvo_test;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 500;

void runThreads(const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (auto& thread : threads) thread.join();
}

}  // namespace

using HostThreadsTest = HostScenario;

// Every thread runs what a gateway conversation does to one object per
// round, sharing a second object with all the others.
TEST_F(HostThreadsTest, ConversationsOnManyThreadsLeaveEveryCountAtItsBaseline) {
    host.defineClass(L"Worker.Item");
    HostObject* shared = host.newObject(L"Shared");
    runThreads([&](int) {
        ExtensionVariablePtr data(ExtensionCallback::callExtensionCallback(INITIALIZE_THREAD));
        for (int round = 0; round < kRounds; ++round) {
            VariablePtr cls(Variable::new_string(L"Worker.Item"));
            VariablePtr args(Variable::new_array(1, Variable::new_integer(round)));
            ExtensionVariablePtr made(
                ExtensionCallback::callExtensionCallback(EXECUTE_CONSTRUCTOR, cls.get(), args.get()));
            VariablePtr sharedValue(TestHost::objectValue(shared));
            for (const Variable* object : {made.get(), sharedValue.get()}) {
                VariablePtr arg(object->make_clone_COPY());
                ExtensionCallback::callAndDiscard(INCREF, arg.get());
                ExtensionCallback::callAndDiscard(ADDED_TO_OBJECT_REGISTRY, arg.get());
                ExtensionCallback::callAndDiscard(REMOVED_FROM_OBJECT_REGISTRY, arg.get());
                ExtensionCallback::callAndDiscard(DECREF, arg.get());
            }
        }
        VariablePtr thread(data.release());
        ExtensionCallback::callAndDiscard(TERMINATE_THREAD, thread.get());
    });
    EXPECT_EQ(host.calls(EXECUTE_CONSTRUCTOR), kThreads * kRounds);
    EXPECT_EQ(host.calls(INCREF), 2 * kThreads * kRounds);
    EXPECT_EQ(host.calls(DECREF), 3 * kThreads * kRounds);  // with the constructor results
    EXPECT_EQ(host.addedCount(shared), kThreads * kRounds);
    EXPECT_EQ(host.refCount(shared), 1);
}

TEST_F(HostThreadsTest, EachThreadReadsItsOwnLastError) {
    host.defineMethod(L"Fail", L"with", [](TestHost&, HostObject*, const Variable& args) -> Variable* {
        TestHost::setLastError(L"failure " + std::to_wstring(args.get_array_item(0)->get_int64()));
        std::this_thread::yield();  // let other threads set theirs in between
        return nullptr;
    });
    std::atomic<int> wrong{0};
    runThreads([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            VariablePtr scope(TestHost::scope(L"Fail", nullptr, L"with"));
            VariablePtr args(Variable::new_array(1, Variable::new_integer(t)));
            try {
                delete ExtensionCallback::callExtensionCallback(EXECUTE_METHOD, scope.get(), args.get());
                ++wrong;
            } catch (const CoreException& e) {
                if (e.wwhat() != L"failure " + std::to_wstring(t)) ++wrong;
            }
        }
    });
    EXPECT_EQ(wrong.load(), 0);
}

// One thread stores and clears the callback while the others call: every
// call either reaches the host or fails with the clear error, none crashes.
TEST_F(HostThreadsTest, StoringTheCallbackWhileOthersCallIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<int> reached{0}, refused{0}, other{0};
    std::thread toggler([&] {
        for (int i = 0; !stop.load(); ++i)
            ExtensionCallback::functionPointer_extensionCallback.store(i % 2 ? &TestHost::callback : nullptr);
    });
    runThreads([&](int) {
        for (int round = 0; round < kRounds; ++round) {
            try {
                ExtensionCallback::callAndDiscard(CALL_GATEWAY_THREAD_EXIT_HANDLERS);
                ++reached;
            } catch (const CoreException& e) {
                ++(e.wwhat().find(L"no extension callback is set") != std::wstring::npos ? refused : other);
            }
        }
    });
    stop.store(true);
    toggler.join();
    host.install();
    EXPECT_EQ(reached + refused, kThreads * kRounds);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(host.calls(CALL_GATEWAY_THREAD_EXIT_HANDLERS), reached.load());
}
