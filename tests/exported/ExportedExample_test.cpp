// The example program for binding authors, run once against the scripted
// fake server: every request it makes, and what it prints.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "ServerSession.h"

namespace {

TEST(ExportedExample, NativeSessionRunsAgainstTheServer) {
    zorvo_test::FakeServer server("[" + exported_test::LoginSteps().steps() + R"(,
        {"op": "expect", "sysio": 2, "seq": 5, "items": [["str", "^Example"], ["int", 2], ["str", "greeting"], ["str", "hello"]]},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 1, "seq": 7, "items": [["str", "^Example"], ["int", 1], ["str", "greeting"]]},
        {"op": "reply", "status": 51712, "items": [["str", "hello"]]},
        {"op": "expect", "sysio": 11, "seq": 9, "items": [["str", "Sample.Calculator"], ["str", "Add"], ["int", 2], ["int", 2], ["int", 3]]},
        {"op": "reply", "status": 51712, "items": [["int", 5]]},
        {"op": "expect", "sysio": 17, "seq": 11, "length": 0},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 2, "seq": 13, "items": [["str", "^Example"], ["int", 2], ["str", "count"], ["int", 1]]},
        {"op": "reply", "status": 51712},
        {"op": "expect", "sysio": 21, "seq": 15, "length": 0},
        {"op": "reply", "status": 51712, "items": [["int", 1]]},
        {"op": "expect", "sysio": 18, "seq": 17, "length": 0},
        {"op": "reply", "status": 51712},
        {"op": "expect", "type": "DC", "seq": 0, "length": 0},
        {"op": "expect_eof"}])");
    ASSERT_TRUE(server.started()) << server.verdict();
    const std::string command = "ZORVO_EXAMPLE_USER=_SYSTEM ZORVO_EXAMPLE_PASSWORD=SYS '" ZORVO_EXAMPLE_NATIVE_SESSION
                                "' 127.0.0.1 " + std::to_string(server.port()) + " USER 2>&1";
    FILE* program = popen(command.c_str(), "r");
    ASSERT_NE(program, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, program) != nullptr) output += buffer;
    const int status = pclose(program);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output,
              "connected to TAVO Server Version 2024.1.0 (Build 5)\n"
              "^Example(\"greeting\") = hello\n"
              "Sample.Calculator.Add(2, 3) = 5\n"
              "transaction level 1\n"
              "committed\n"
              "disconnected\n");
    EXPECT_TRUE(server.passed());
}

}  // namespace
