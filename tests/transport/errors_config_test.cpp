// The transport's error texts, hex dump lines and the INI-style
// configuration file reader, checked on bytes alone.

#include <gtest/gtest.h>

#include <string>

#include "tavoconnectgssc.h"
#include "transport_fixture.h"

using tavotest::TempDir;
using tavotest::writeFile;

// Each line of the vectors file holds an error number, a tab and the system's message for it. The
// test wraps that message in the expected text and compares the whole.
TEST(TransportErrors, ReasonTextQuotesTheSystemMessage) {
  std::ifstream vectors(std::string(ZORVO_TEST_DATA_DIR) + "/strerror_vectors.txt");
  std::string line;
  int checked = 0;
  while (std::getline(vectors, line)) {
    size_t tab = line.find('\t');
    int code = std::stoi(line.substr(0, tab));
    std::string message = line.substr(tab + 1);
    eformat("Could not do it", code);
    EXPECT_EQ(std::string(TAVOconnectGetErrorString(nullptr)),
              "Could not do it\nReason: (" + std::to_string(code) + ") " + message);
    ++checked;
  }
  // If the file could not be opened, the loop would not run at all and the test would pass without
  // a check; the count prevents that.
  EXPECT_GE(checked, 10);
  // Code 0 means that there is no system error, so no "Reason" line is added.
  eformat("plain text", 0);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "plain text");
}

// The limit covers the whole result, so with 700 characters of text the reason for code 2 no
// longer fits and is lost.
TEST(TransportErrors, LongTextIsCutTo511Characters) {
  std::string text(700, 'x');
  eformat(text.c_str(), 2);
  EXPECT_EQ(strlen(TAVOconnectGetErrorString(nullptr)), 511u);
}

// Errors without a connection gather in a shared text, one per line. The first call that names a
// connection joins its own message to them, moves everything to that connection and empties the
// shared text.
TEST(TransportErrors, AppendErrorJoinsAndMovesToTheConnection) {
  tavoconnect_clear_error();
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);  // never 0
  AppendError("first", 0, nullptr);
  AppendError("second", 0, nullptr);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "first\nsecond");
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), -1);

  _connection pc{};
  // 0 would be a valid descriptor, so the zeroed record is marked as having no socket.
  pc.sock = -1;
  // The result is the length of the joined text, here 57: three messages of 5, 6 and 5 characters,
  // three newlines and 38 for the reason.
  int moved = AppendError("third", 104, &pc);
  std::string expected = "first\nsecond\nthird\nReason: (104) Connection reset by peer";
  EXPECT_EQ(moved, (int)expected.size());
  ASSERT_NE(pc.ErrorString, nullptr);
  EXPECT_EQ(std::string(pc.ErrorString), expected);
  EXPECT_STREQ(TAVOconnectGetErrorString(nullptr), "");
  EXPECT_EQ(std::string(TAVOconnectGetErrorString(&pc)), expected);
  EXPECT_EQ(TAVOconnectGetErrorCode(nullptr), 104);
  EXPECT_EQ(TAVOconnectGetErrorCode(&pc), 0);  // AppendError leaves the connection's code
  // The shared text is empty by now, so the connection's text is replaced and not extended. A null
  // message gives the library's general one.
  AppendError(nullptr, 0, &pc);
  EXPECT_STREQ(pc.ErrorString, "TAVOconnect library error");
  // The record lives on the stack and is never closed, so its text has to be freed by hand.
  free(pc.ErrorString);
  tavoconnect_clear_error();
}

// The 16 counts the terminator: 15 characters and a NUL fill indexes 0 to 15, and the '#' at index
// 16 shows that nothing was written beyond. A null buffer just asks for the size.
TEST(TransportErrors, VersionIsFifteenCharacters) {
  char version[32];
  memset(version, '#', sizeof version);
  EXPECT_EQ(TAVOconnectGetVersion(nullptr), 16u);
  EXPECT_EQ(TAVOconnectGetVersion(version), 16u);
  EXPECT_EQ(strlen(version), 15u);
  EXPECT_EQ(version[16], '#');
}

TEST(TransportTrace, HexDumpLines) {
  // Bytes are padded with a blank and not a zero, so 0x01 prints as " 1", and short lines are
  // filled up to keep the text column in place. The second literal is split because "\x7f"
  // followed directly by "a" would be read as one longer escape.
  struct Case {
    unsigned offset;
    std::string bytes;
    std::string line;
  } cases[] = {
      {0, std::string("ABCDEFGHIJKLMNOP"),
       "   0: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50   ABCDEFGHIJKLMNOP\n"},
      {0x10, std::string("\x01\x7f" "a\n\xff", 5),
       "  10:  1 7f 61  a ff                                    ..a..           \n"},
      {0x1230, std::string(" ~", 2),
       "1230: 20 7e                                              ~              \n"},
  };
  for (auto& c : cases) {
    char out[128];
    int n = hexout_line(c.offset, reinterpret_cast<const unsigned char*>(c.bytes.data()),
                        (int)c.bytes.size(), out);
    EXPECT_EQ(std::string(out, n), c.line) << "offset " << c.offset;
  }
}

class ConfigFile : public ::testing::Test {
 protected:
  std::string path() { return dir.file("ssl.ini"); }
  // Zeroing the record first makes a null field mean "not set by the file". The result is 1 for a
  // section found, 0 for none and -1 for a file that cannot be opened.
  int read(const std::string& text, const char* section, TAVOconnectSSLconfig* out) {
    writeFile(path(), text);
    memset(out, 0, sizeof *out);
    return GetSSLConfig(path().c_str(), section, out);
  }
  // The free function is given a record from malloc, while the tests keep theirs on the stack, so
  // a heap copy is handed over. The copy shares the text pointers, so the caller's fields must not
  // be used afterwards.
  static void release(TAVOconnectSSLconfig* c) {
    auto heap = static_cast<PTAVOCONNECTSSLCONFIG>(malloc(sizeof *c));
    *heap = *c;
    freeTAVOconnectSSLconfig(heap);
  }
  TempDir dir;
};

TEST_F(ConfigFile, SectionsKeysAndValues) {
  const std::string text =
      "# leading comment\n"
      "[Other]\n"
      "CipherList=NOPE\n"
      "[ My Client ]\n"
      "protocols = 24\n"
      "; comment inside the section\n"
      "\n"
      "CIPHERLIST = HIGH: !aNULL\n"
      "VerifyPeer\n"
      "CAfile=/tmp/a=b.pem\n"
      "Password=first\n"
      "password=second\n"
      "CApath=/ignored\n"
      "CAfle=/typo.pem\n"
      "Role=1\n"
      "[Next]\n"
      "KeyType=3\n";
  TAVOconnectSSLconfig c;
  // "myclient" matches "[ My Client ]" because blanks are dropped from the line and case is
  // ignored.
  ASSERT_EQ(read(text, "myclient", &c), 1);
  EXPECT_STREQ(c.Protocols, "24");          // spaces around '=' dropped
  EXPECT_STREQ(c.CipherList, "HIGH:!aNULL"); // and inside the value
  EXPECT_EQ(c.VerifyPeer, nullptr);         // a line without '=' is skipped
  EXPECT_STREQ(c.CAfile, "/tmp/a=b.pem");   // split at the first '='
  EXPECT_STREQ(c.Password, "second");       // the last value wins
  EXPECT_EQ(c.CApath, nullptr);             // the file cannot set it
  EXPECT_STREQ(c.Role, "1");                // unknown keys are skipped, not an end
  EXPECT_EQ(c.KeyType, nullptr);            // the next section's head ends it
  release(&c);

  // The next section's head ends a section; case of the head does not matter.
  ASSERT_EQ(read(text, "OTHER", &c), 1);
  EXPECT_STREQ(c.CipherList, "NOPE");
  EXPECT_EQ(c.Protocols, nullptr);
  release(&c);
}

// A line counts only with its newline, so Role is dropped although the read still answers 1. Files
// for this reader have to end in a newline.
TEST_F(ConfigFile, LastLineWithoutNewlineIsLost) {
  TAVOconnectSSLconfig c;
  ASSERT_EQ(read("[A]\nKeyType=1\nRole=1", "A", &c), 1);
  EXPECT_STREQ(c.KeyType, "1");
  EXPECT_EQ(c.Role, nullptr);
  release(&c);
}

TEST_F(ConfigFile, OverLongLineEndsTheReading) {
  TAVOconnectSSLconfig c;
  // The lengths count the key as well: 9 + 246 makes a line of 255 characters, which fits, and 8 +
  // 248 makes one of 256, which does not. The settings read before the long line are kept, and
  // Role after it is not reached.
  std::string ok(255 - strlen("CertFile="), 'c');
  std::string tooLong(256 - strlen("KeyFile="), 'k');
  ASSERT_EQ(read("[A]\nCertFile=" + ok + "\nKeyFile=" + tooLong + "\nRole=1\n", "A", &c), 1);
  ASSERT_NE(c.CertFile, nullptr);
  EXPECT_EQ(strlen(c.CertFile), ok.size());
  EXPECT_EQ(c.KeyFile, nullptr);
  EXPECT_EQ(c.Role, nullptr);
  release(&c);
}

TEST_F(ConfigFile, MissingFileOrSection) {
  TAVOconnectSSLconfig c{};
  EXPECT_EQ(GetSSLConfig(dir.file("absent.ini").c_str(), "A", &c), -1);
  // errno has to be read straight after the failed call, before another library call can change
  // it.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(read("[A]\nRole=1\n", "B", &c), 0);
  // A name with blanks never matches, since blanks are dropped from lines.
  EXPECT_EQ(read("[My Client]\nRole=1\n", "My Client", &c), 0);
  EXPECT_EQ(read("[A]\n", nullptr, &c), 0);
}

TEST_F(ConfigFile, GetLineDropsWhiteSpaceAndStopsAtTheSize) {
  writeFile(path(), " a b\tc\r\n12345\n1234\n");
  FILE* fp = fopen(path().c_str(), "r");
  ASSERT_NE(fp, nullptr);
  char buf[5];
  // The size limit applies to what is left after dropping: nine bytes of input shrink to "abc",
  // which fits with its terminator.
  EXPECT_STREQ(GetLine(fp, buf, sizeof buf), "abc");
  EXPECT_EQ(GetLine(fp, buf, sizeof buf), nullptr);  // five characters do not fit in 5 bytes
  fclose(fp);
}

TEST_F(ConfigFile, ArbitraryBytesNeverBreakTheReader) {
  // Random files built from the characters that matter to the reader, with
  // NULs, long runs and no final newline: every read ends with a defined
  // result and a record that frees cleanly.
  const char alphabet[] = "[]=#; \t\r\nabcRoleKeyTypeCAfile\0\xff";
  // A fixed seed gives the same files on each run, so the round number in a failure message is
  // enough to repeat it.
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t length = next() % 2000;
    for (size_t i = 0; i < length; ++i) {
      unsigned r = next();
      // About one step in 40 adds 300 characters at once, more than a line may hold. The random
      // value is shifted because the low bits of such a generator repeat quickly, and "sizeof - 1"
      // leaves out the literal's own terminator but keeps the NUL inside.
      text += (r >> 16) % 40 == 0 ? std::string(300, 'x') : std::string(1, alphabet[(r >> 8) % (sizeof alphabet - 1)]);
    }
    // Odd rounds begin with a matching head, so their content is sure to be read as settings; even
    // rounds test the search for a section.
    text.insert(0, round % 2 ? "[a]\n" : "");
    TAVOconnectSSLconfig c;
    int got = read(text, "a", &c);
    EXPECT_TRUE(got == 0 || got == 1) << round;
    if (got == 1) release(&c);
  }
}

TEST_F(ConfigFile, PassPhrasesNeverReachTheTrace) {
  // A line without '=' loses its blanks ("Passwordsecret1"), so it is
  // skipped untraced; keys naming a password are traced only when known, and
  // no value is ever traced. Later keys still count.
  const std::string text =
      "[A]\n"
      "Password secret1\n"
      "KeyPassword=secret2\n"
      "MyPassword secret3=x\n"
      "CAfile=/ca.pem\n"
      "Password=secret4\n";
  std::string traceFile = dir.file("trace.log");
  FILE* fp = fopen(traceFile.c_str(), "w");
  ASSERT_NE(fp, nullptr);
  TAVOconnectSetTraceFilePtr(fp, 1);
  TAVOconnectSSLconfig c;
  int got = read(text, "A", &c);
  // Tracing is turned off before the file is closed, or the library would keep a pointer to a
  // closed stream.
  TAVOconnectSetTraceFilePtr(nullptr, 99);
  fclose(fp);
  ASSERT_EQ(got, 1);
  EXPECT_STREQ(c.CAfile, "/ca.pem");
  EXPECT_STREQ(c.Password, "secret4");
  release(&c);
  std::string trace = tavotest::readFile(traceFile);
  // All four values contain "secret", so one search covers them. The two searches below prove that
  // a trace was written, without which this one would pass on an empty file.
  EXPECT_EQ(trace.find("secret"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TAVOconnectSSLconfig CAfile"), std::string::npos) << trace;
  EXPECT_NE(trace.find("without '=' skipped"), std::string::npos) << trace;
}

TEST(ConfigLevel, NumbersAndNamesOnly) {
  struct Case {
    const char* text;
    int level;  // -1: refused
  } cases[] = {
      {"0", 0},      {"3", 3},           {"10", 10},        {"011", 11},
      {"ssl", 10},   {"SSL", 10},        {"none", 0},       {"auth_encrypt", 3},
      {"ssl_immediate", 11},             {"12", -1},        {"-1", -1},
      {"+1", -1},    {"4294967306", -1}, {"1.0", -1},       {"ssl1", -1},
      {"", -1},      {"0x0a", -1},       {"100", -1},
  };
  for (auto& c : cases) {
    // 99 is no valid level, so a parser that reports success without storing a value is caught.
    int level = 99;
    // "011" has to give 11, so a leading zero does not mean octal, which would be 9.
    EXPECT_EQ(tavoconnect_parse_level(c.text, &level), c.level >= 0) << c.text;
    if (c.level >= 0) {
      EXPECT_EQ(level, c.level) << c.text;
    }
  }
  int level = 99;
  EXPECT_FALSE(tavoconnect_parse_level(nullptr, &level));
}
