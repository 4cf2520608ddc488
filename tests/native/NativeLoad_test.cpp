// Sixteen threads share one connection, each with its own native-access
// object and host object, and make 1,000 native calls each against the fake
// server, which echoes every request: each reply must reach the thread that
// asked (the echoed name is the thread's and call's own), the server checks
// that sequence numbers rise and never repeat, and after closing the
// registries are empty and the host has every object back.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CoreException.h"
#include "ExtensionCallback.h"
#include "NativeFixture.h"
#include "zorvocore/Variable.h"

using namespace zorvo;
using zorvo_test::HostObject;
using zorvo_test::owned;
using zorvo_test::Released;
using zorvo_test::TavoPtr;
using zorvo_test::TestHost;
using zorvo_test::VariablePtr;

namespace {

using NativeLoad = zorvo_test::NativeFixture;

TEST_F(NativeLoad, SixteenThreadsShareOneConnection) {
    constexpr int kThreads = 16, kCalls = 1000;
    // Every tenth call asks for its host object back as a variant, so the
    // registries are used by all threads at once; no release is due.
    const uint64_t savedThreshold = Connection::closed_proxy_update_threshold;
    Connection::closed_proxy_update_threshold = 1u << 30;
    ASSERT_NO_FATAL_FAILURE(start(R"({"op": "echo", "count": )" + std::to_string(kThreads * kCalls + kThreads) +
                                  R"(}, {"op": "expect_eof"})"));
    std::vector<HostObject*> objects;
    for (int t = 0; t < kThreads; ++t) objects.push_back(host.newObject(L"Worker" + std::to_wstring(t)));
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                TavoPtr mine(connection->createTavo());
                const VariablePtr self(TestHost::objectValue(objects[t]));
                for (int i = 0; i < kCalls && failures[t].empty(); ++i) {
                    if (i % 10 == 9) {
                        // The object's reference as the echoed first item.
                        const uint64_t oref =
                            connection->registry_NetRemoteObject_TAVOObject_get_oref_from_object(self.get(), nullptr);
                        const VariablePtr primary(Variable::new_string(true, std::to_string(oref).c_str(),
                                                                       std::to_string(oref).size(), Variable::COPY_DATA));
                        const ExtensionVariablePtr back(
                            mine->execute(VALUE_FUNCTION, NULLABLE_VARIANT, primary.get(), nullptr, self.get(), nullptr));
                        if (back->get_pointer() != objects[t]) failures[t] = "call " + std::to_string(i) + ": another object";
                        continue;
                    }
                    const std::string name = std::to_string(t) + ":" + std::to_string(i);
                    const VariablePtr primary(Variable::new_string(name));
                    const VariablePtr result(
                        mine->execute(VALUE_FUNCTION, NULLABLE_STRING, primary.get(), nullptr, self.get(), nullptr));
                    if (result->get_string() != name)
                        failures[t] = "call " + name + " got the reply of " + result->get_string();
                }
            } catch (const CoreException& e) {
                failures[t] = "CoreException " + std::to_string(e.code());
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(host.calls(ADDED_TO_OBJECT_REGISTRY), kThreads);  // one "Y9" per host object
    EXPECT_EQ(connection->pendingReleaseCount(), static_cast<size_t>(kThreads + kThreads * (kCalls / 10)));
    connection->close();
    EXPECT_EQ(connection->dump_proxy_maps(), L"NetRemoteObjectMap:\nTAVOObjectMap:\nPendingReleaseList:");
    for (HostObject* o : objects) {
        EXPECT_EQ(host.addedCount(o), 1);
        EXPECT_EQ(host.removedCount(o), 1);
    }
    Connection::closed_proxy_update_threshold = savedThreshold;
    finish();
}

}  // namespace
