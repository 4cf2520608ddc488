// The example programs for binding authors, each run once against the
// scripted fake server: every request it makes, and what it prints.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "ServerSession.h"

namespace {

// Runs the example at `path` against `server` and returns what it printed
// (both streams); `status` gets its wait status.
std::string runExample(const char* path, const zorvo_test::FakeServer& server, int& status) {
    // The shell applies the two assignments to this one program only, and the quotes keep a path
    // with spaces in one piece. popen reads standard output alone, so 2>&1 is what brings error
    // messages into the returned text.
    const std::string command = std::string("ZORVO_EXAMPLE_USER=_SYSTEM ZORVO_EXAMPLE_PASSWORD=SYS '") + path +
                                "' 127.0.0.1 " + std::to_string(server.port()) + " USER 2>&1";
    FILE* program = popen(command.c_str(), "r");
    if (program == nullptr) {
        // As a wait status, -1 does not count as a normal exit, so the caller's WIFEXITED check
        // fails and prints the returned text.
        status = -1;
        return "popen failed";
    }
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, program) != nullptr) output += buffer;
    // The output is read to its end first, so the program cannot block on a full pipe. pclose then
    // waits for it and gives its wait status, not a plain exit code.
    status = pclose(program);
    return output;
}

TEST(ExportedExample, NativeSessionRunsAgainstTheServer) {
    // The replies feed the printed text: the "hello" returned for sysio 1 appears as the value of
    // greeting, the 5 returned for sysio 11 as the sum, and the 1 returned for sysio 21 as the
    // transaction level. The write of "count" prints nothing and is checked by the script alone.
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
    int status = 0;
    const std::string output = runExample(ZORVO_EXAMPLE_NATIVE_SESSION, server, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The whole text is compared, so an extra line on either stream fails the test. The version in
    // the first line comes from the login reply.
    EXPECT_EQ(output,
              "connected to TAVO Server Version 2024.1.0 (Build 5)\n"
              "^Example(\"greeting\") = hello\n"
              "Sample.Calculator.Add(2, 3) = 5\n"
              "transaction level 1\n"
              "committed\n"
              "disconnected\n");
    EXPECT_TRUE(server.passed());
}

// A query with one parameter, its two columns read by index and by name.
TEST(ExportedExample, DBAPISessionRunsAgainstTheServer) {
    // This fragment has no comma at either end, so the place where it is spliced into the reply
    // has to supply both.
    const std::string column = R"(["int", 4], ["int", 10], ["int", 0], ["int", 1])";
    // The reply to PP describes two columns, ID and Name, before any row exists. The reply to PQ
    // then carries both rows as one flat list: 1 and Ann make the first row, 2 and Bo the second.
    // DC comes next, so reading the rows must not cost another request.
    zorvo_test::FakeServer server("[" + exported_test::LoginSteps().steps() + R"(,
        {"op": "expect", "type": "PP", "seq": 5, "stmt": 1},
        {"op": "reply", "items": [["int", 2],
            ["text", "ID"], ["int", 4], ["int", 10], ["int", 0], ["int", 0],
            ["text", "ID"], ["text", "Person"], ["text", "Sample"], ["text", ""], ["text", ""],
            ["text", "Name"], ["int", 12], ["int", 50], ["int", 0], ["int", 1],
            ["text", "Name"], ["text", "Person"], ["text", "Sample"], ["text", ""], ["text", ""],
            ["int", 1], )" + column + R"(, ["int", 0]]},
        {"op": "expect", "type": "PQ", "seq": 7, "stmt": 1},
        {"op": "reply", "status": 100, "items": [["int", 1], ["str", "Ann"], ["int", 2], ["str", "Bo"]]},
        {"op": "expect", "type": "DC", "seq": 0, "length": 0},
        {"op": "expect_eof"}])");
    ASSERT_TRUE(server.started()) << server.verdict();
    int status = 0;
    const std::string output = runExample(ZORVO_EXAMPLE_DBAPI_SESSION, server, status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // The column names can come only from the PP reply. The row count stays -1 even though two
    // rows were read.
    EXPECT_EQ(output,
              "columns: ID Name\n"
              "row of 2: ID 1, Name Ann\n"
              "row of 2: ID 2, Name Bo\n"
              "rowcount -1\n"
              "disconnected\n");
    EXPECT_TRUE(server.passed()) << server.verdict();
}

}  // namespace
