// The trace file: what each level writes, that no password or credential
// reaches it, its file mode, and the trace variables of the environment,
// which are read once per process (those cases run in child processes).

#include <gtest/gtest.h>

#include <string>

#include "tavoconnectgssc.h"
#include "transport_fixture.h"

using namespace tavotest;

namespace {

// Gives the bytes as lowercase hex separated by single spaces, the layout the dump checks search
// for: "after" becomes "61 66 74 65 72". A byte below 0x10 would be padded with a space, not a
// zero.
std::string hexOf(const std::string& text) {
  std::string out;
  char two[4];
  for (unsigned char c : text) {
    snprintf(two, sizeof two, "%2x ", c);
    out += two;
  }
  // Drops the trailing space so that a match does not depend on what follows the last byte. For
  // empty input the count wraps to the largest size_t, and substr still gives an empty string.
  return out.substr(0, out.size() - 1);
}

// Connects at level 11 with a record carrying a password, sends a message
// and closes; returns the trace.
std::string traceOneExchange(const std::string& traceFile, int level, const std::string& password,
                             bool skipDump) {
  // Set before the login so that the login call itself is traced; the caller looks for that line.
  TAVOconnectSetTraceFile(traceFile.c_str(), level);
  LoopbackListener server;
  TAVOconnectSSLconfig record{};
  record.Password = const_cast<char*>(password.c_str());
  record.VerifyPeer = const_cast<char*>("0");
  void* pc = TAVOconnectLoginToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 11,
                                        "user", password.c_str(), nullptr,
                                        reinterpret_cast<const char*>(&record));
  EXPECT_NE(pc, nullptr);
  // The message stays plain for the check: a plain connection sends it.
  void* plain = TAVOconnectToHostPort("127.0.0.1", server.portText().c_str(), nullptr, 0, nullptr);
  EXPECT_NE(plain, nullptr);
  // The skip covers just the next dump. The message with the password goes out undumped, while the
  // "after" sent next must show up again at level 1, which proves the flag is used up by one send.
  if (skipDump) TAVOconnectSkipNextTraceDump(plain);
  std::string message = "LOGIN " + password;
  EXPECT_EQ(TAVOconnectSend(plain, message.data(), (int)message.size(), nullptr), 1);
  EXPECT_EQ(TAVOconnectSend(plain, "after", 5, nullptr), 1);
  TAVOconnectClose(plain);
  TAVOconnectClose(pc);
  // The level is a threshold, and 99 lies above the levels used in this file. Raising it after
  // both closes keeps them under the level being tested.
  TAVOconnectSetKVQTracefileLogLevel(99);
  return readFile(traceFile);
}

}  // namespace

TEST(Trace, PasswordsNeverReachTheTrace) {
  TempDir dir;
  const std::string password = "Zq7-secret-Pw";
  for (bool skip : {true, false}) {
    for (int level : {1, 2, 3}) {
      // The level and the skip flag together give six distinct names, such as trace1s.log and
      // trace1.log, so no run sees text or a file mode left by another.
      std::string file = dir.file("trace" + std::to_string(level) + (skip ? "s" : "") + ".log");
      std::string trace = traceOneExchange(file, level, password, skip);
      ASSERT_FALSE(trace.empty());
      bool dumped = trace.find(hexOf("after")) != std::string::npos;
      EXPECT_EQ(dumped, level == 1) << "message dumps only at level 1";
      EXPECT_NE(trace.find("TAVOconnectLoginToHostPort(127.0.0.1,"), std::string::npos);
      // The login line prints the word "present" in place of the password argument, so a reader
      // can still tell that one was given.
      EXPECT_NE(trace.find(",present,"), std::string::npos);
      if (skip) {
        EXPECT_EQ(trace.find(password), std::string::npos) << trace;
        // Looks for the dump form of the first five characters, "Zq7-s". A short prefix is enough
        // to show a leak and is less likely to be split by the layout of the dump.
        EXPECT_EQ(trace.find(hexOf(password.substr(0, 5))), std::string::npos);
      } else if (level > 1) {
        // At level 1 without the skip, the dump of the message is expected and the message
        // contains the password, so that one combination has no password check.
        EXPECT_EQ(trace.find(password), std::string::npos);
      }
      struct stat st {};
      ASSERT_EQ(stat(file.c_str(), &st), 0);
      // The mask leaves the permission bits: read and write for the owner, nothing for group or
      // others.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST(Trace, LevelsAndTheApplicationStream) {
  TempDir dir;
  std::string file = dir.file("app.log");
  FILE* fp = fopen(file.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  // The stream belongs to the test, which opens and closes it. With the threshold at 4, lines of
  // level 4 and 5 are written and those of level 3 are dropped.
  TAVOconnectSetTraceFilePtr(fp, 4);
  tavoconnect_tracelog(3, "below %d\n", 3);
  tavoconnect_tracelog(5, "error line %d\n", 5);
  tavoconnect_trace_data(4, "abcd");
  tavoconnect_tracelog2("tls line");
  // The exported form for the library's users follows the same levels.
  TAVOconnectTraceText(3, "caller below");
  // The percent sign checks that the caller's text is written as it stands and not used as a
  // format string.
  TAVOconnectTraceText(4, "caller's 100% text");
  // A null text must be accepted; the checks below still find the line written before it.
  TAVOconnectTraceText(4, nullptr);
  // Detaches the stream before fclose, or the library would be left holding a closed FILE.
  TAVOconnectSetTraceFilePtr(nullptr, 99);
  fclose(fp);
  std::string text = readFile(file);
  EXPECT_EQ(text.find("below"), std::string::npos);
  EXPECT_NE(text.find(":  error line 5\n"), std::string::npos);
  EXPECT_NE(text.find(":  caller's 100% text\n"), std::string::npos);
  // "61 62" is how the dump of "abcd" would begin. Data dumps and the TLS line stay out at
  // threshold 4, although the dump was requested with level 4.
  EXPECT_EQ(text.find("61 62"), std::string::npos);
  EXPECT_EQ(text.find("tls line"), std::string::npos);
  // rfind with position 0 tests for a prefix: the file opens with an empty line and then the
  // process id.
  EXPECT_EQ(text.rfind("\npid = ", 0), 0u);
}

TEST(Trace, RecordDumpShowsUnsetFieldsAndHidesThePassword) {
  TempDir dir;
  std::string file = dir.file("cfg.log");
  FILE* fp = fopen(file.c_str(), "w");
  TAVOconnectSetTraceFilePtr(fp, 1);
  TAVOconnectSSLconfig record{};
  record.Password = const_cast<char*>("hunter2hunter2");
  record.Protocols = const_cast<char*>("48");
  // Level 3 passes the threshold of 1. A field that is set prints its bare value, and one left
  // null by the zeroed record prints as "(NULL)" in quotes.
  tavoconnect_trace_sslconfig(3, "TAVOconnectSSLconfig Structure", &record, false);
  TAVOconnectSetTraceFilePtr(nullptr, 99);
  fclose(fp);
  std::string text = readFile(file);
  EXPECT_NE(text.find("TAVOconnectSSLconfig Structure = {Protocols=48, TLSMinVersion=\"(NULL)\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Password=present"), std::string::npos);
  // The password repeats "hunter2", so searching for one half also catches a truncated copy.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

// Environment cases: each runs in a fresh child process, since the trace
// variables are read at the first trace line of a process.
class TraceEnvironment : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child, where a plain fork would
  // inherit trace state already read by earlier tests in this process.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The first line fixes both file and level: after the variable is changed, "still first" must land
// in the first file and the second must read as empty. At level 3 the level 2 line is dropped.
TEST_F(TraceEnvironment, VariablesAreReadOnceAtTheFirstLine) {
  TempDir dir;
  std::string first = dir.file("first.log"), second = dir.file("second.log");
  // The child reports through its exit code and stderr, printing the whole trace on failure. It
  // removes the directory itself because exit() does not run the destructors of local objects.
  EXPECT_EXIT(
      {
        setenv("KVQ_tavoconnect_tracefile", first.c_str(), 1);
        setenv("KVQ_tavoconnect_tracelevel", "3", 1);
        tavoconnect_tracelog(3, "hello %s\n", "three");
        tavoconnect_tracelog(2, "not at two\n");
        setenv("KVQ_tavoconnect_tracefile", second.c_str(), 1);
        tavoconnect_tracelog(4, "still first\n");
        std::string text = readFile(first);
        bool ok = text.rfind("Version: Tindrel TAVO TAVOconnect 2.3\nKVQ Trace log level = 3\n", 0) ==
                      0 &&
                  text.find(":  hello three\n") != std::string::npos &&
                  text.find("not at two") == std::string::npos &&
                  text.find("still first") != std::string::npos && readFile(second).empty();
        fprintf(stderr, "%s", ok ? "TRACE-OK" : text.c_str());
        dir.remove();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "TRACE-OK");
}

// The variable is set after the call but before the first trace line, the moment at which the
// environment would otherwise be read.
TEST_F(TraceEnvironment, SetTraceFileStopsTheEnvironmentBeingRead) {
  TempDir dir;
  std::string fromEnv = dir.file("env.log"), fromCall = dir.file("call.log");
  EXPECT_EXIT(
      {
        TAVOconnectSetTraceFile(fromCall.c_str(), 3);
        setenv("KVQ_tavoconnect_tracefile", fromEnv.c_str(), 1);
        tavoconnect_tracelog(3, "after the call\n");
        bool ok = readFile(fromEnv).empty() &&
                  readFile(fromCall).find("after the call") != std::string::npos;
        fprintf(stderr, "%s", ok ? "TRACE-OK" : "wrong file");
        dir.remove();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "TRACE-OK");
}
