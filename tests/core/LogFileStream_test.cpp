// The protocol log: name rules, banner, record lines and dumps, masking,
// file modes and concurrent use. Every file is read back through Python's
// UTF-16LE codec (tests/support/decode_utf16le.py).

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogFileStream.h"
#include "MessageHeader.h"

using namespace zorvo;
namespace fs = std::filesystem;

namespace {

const std::wstring s_RULE = [] {
    std::wstring rule;
    for (int i = 0; i < 35; ++i)
        rule += L"=-";
    return rule;
}();

// A dump line gives each byte four columns and puts five blanks before the characters. With 14 of
// 16 bytes present, the gap is 2 * 4 + 5 = 13 blanks.
const std::wstring s_HS_HEADER_LINE =
    L"  0000:  1C  00  00  00  01  00  00  00  00  00  00  00  48  53" + std::wstring(13, L' ') +
    L"............HS\n";
const unsigned char s_HS_HEADER[14] = {0x1C, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 'H', 'S'};

std::wstring threadId() { return std::to_wstring(static_cast<unsigned long long>(pthread_self())); }

// Cuts each character down to one char, which is exact for ASCII. It serves failure messages and
// the hex digits of dump lines.
std::string narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

// Gives an empty string when the file cannot be opened, so a missing file shows up as missing text
// in the caller's checks.
std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text after the last newline is added even when empty, so n newlines give n + 1 entries. Line
// counts and indexes in the tests below rely on that.
std::vector<std::wstring> splitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find(L'\n', start)) != std::wstring::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    lines.push_back(text.substr(start));
    return lines;
}

// The time stamps in head lines, replaced so that whole records compare.
const std::wregex s_STAMP(L"\\((\\d\\d/\\d\\d-\\d\\d:\\d\\d):\\d\\d:\\d{3}\\)");

// Head lines carry seconds and milliseconds, which differ between runs and between two logs
// written in one test.
std::wstring withoutStamps(const std::wstring& text) {
    return std::regex_replace(text, s_STAMP, L"(STAMP)");
}

// The pattern starts with the banner's leading newline and ends with the second rule, with no
// newline after it, so the first record follows directly. It is not anchored: searches that need
// the banner at the start pass match_continuous. The day may be padded with a blank.
const std::wregex s_BANNER(L"\n(=-){35}\n\tStarted At:\t[A-Z][a-z]{2} [A-Z][a-z]{2} [ \\d]\\d "
                           L"\\d\\d:\\d\\d:\\d\\d \\d{4}\n\n\tZORVOCORE\tCompiled At:\t"
                           L"[A-Z][a-z]{2} [ \\d]\\d \\d{4} \\d\\d:\\d\\d:\\d\\d\n(=-){35}");

// Gives each test a fresh directory of its own and removes it afterwards, so tests can count the
// files in it and run side by side.
class LogFileStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/logfile_test.XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why the pattern is a
        // writable array and is read after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path file(const char* name) const { return dir / name; }

    // The file's text as Python decodes it from UTF-16LE.
    std::wstring readLog(const fs::path& path) const {
        // The decoded copy lands in the test's own directory. A test that counts directory entries
        // must do so before it calls readLog, or this file is counted too.
        const fs::path out = dir / "decoded.utf32";
        const std::string command = "/usr/bin/python3 " ZORVO_TEST_SUPPORT_DIR "/decode_utf16le.py '" +
                                    path.string() + "' '" + out.string() + "'";
        // The paths stand in single quotes for the shell, so a log read back here must not have an
        // apostrophe in its name. EXPECT is used because ASSERT cannot leave a function that
        // returns a value.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        const std::string bytes = readBytes(out);
        std::wstring text;
        // The decoder's output has four bytes per code point, lowest first, so the inner loop goes
        // from the last byte to the first: 2D 4E 00 00 builds up 0, 0, 4E, 4E2D. Storing the
        // result in one wchar_t needs a 32-bit wchar_t.
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            uint32_t c = 0;
            for (int k = 3; k >= 0; --k)
                c = (c << 8) | static_cast<unsigned char>(bytes[i + k]);
            text.push_back(static_cast<wchar_t>(c));
        }
        return text;
    }

    // The records after the banner, which must open the file.
    std::wstring recordsAfterBanner(const fs::path& path) const {
        const std::wstring text = readLog(path);
        std::wsmatch m;
        EXPECT_TRUE(std::regex_search(text, m, s_BANNER, std::regex_constants::match_continuous))
            << narrow(text.substr(0, 300));
        // Without a banner the whole text comes back, so the caller's comparison also fails and
        // shows what was in the file.
        return m.empty() ? text : m.suffix().str();
    }

    // Replaces the file's contents. The high byte is written as zero, so the text has to be ASCII.
    static void writeUtf16(const fs::path& path, const std::wstring& ascii) {
        std::string bytes;
        for (wchar_t c : ascii) {
            bytes.push_back(static_cast<char>(c));
            bytes.push_back('\0');
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }

    fs::path dir;
};

// The first character of the name picks the mode: '-' or an empty name opens nothing, '+' empties
// an existing file, and a plain name appends after the old text. In the modes that open, a new
// banner comes before the record.
TEST_F(LogFileStreamTest, NameRules) {
    const fs::path path = file("rules.log");
    writeUtf16(path, L"old record\n");
    struct Case {
        std::wstring name;
        bool opens;
        std::wstring before;  // what precedes the new banner
    };
    const Case cases[] = {
        {L"", false, L""},
        {L"-" + path.wstring(), false, L""},
        {path.wstring(), true, L"old record\n"},
        {L"+" + path.wstring(), true, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.name));
        // Restores the old text for each case, because the '+' case and the append case change the
        // file.
        writeUtf16(path, L"old record\n");
        {
            // The inner block destroys the log, which closes the file, before its contents are
            // read.
            LogFileStream log;
            log.createLogFile(c.name);
            EXPECT_EQ(log.isOpen(), c.opens);
            log.log("new record");
        }
        const std::wstring text = readLog(path);
        if (!c.opens) {
            EXPECT_EQ(text, L"old record\n");
            continue;
        }
        ASSERT_EQ(text.substr(0, c.before.size()), c.before);
        std::wsmatch m;
        // A named string, because the match results point into it and m.suffix() is read after the
        // search.
        const std::wstring rest = text.substr(c.before.size());
        ASSERT_TRUE(std::regex_search(rest, m, s_BANNER, std::regex_constants::match_continuous));
        EXPECT_EQ(m.suffix().str(), L"new record");
    }
    // Neither '-' nor an empty name creates a file.
    LogFileStream log;
    log.createLogFile(L"-" + file("none.log").wstring());
    log.createLogFile(L"");
    log.setLogFile(L"-" + file("none.log").wstring());
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(fs::exists(file("none.log")));
}

// Text logged while no file is open is dropped, not kept for the next one, so neither "lost" may
// appear. Opening the first file again by its plain name adds a second banner after "one", and
// setLogFile leaves that file for another.
TEST_F(LogFileStreamTest, ReopeningAppendsANewBannerAndSetLogFileSwitchesFiles) {
    const fs::path first = file("first.log");
    const fs::path second = file("second.log");
    LogFileStream log;
    log.createLogFile(first.wstring());
    log.log(L"one");
    log.closeLogFile();
    log.log(L"lost");
    log.createLogFile(first.wstring());
    log.log(L"two");
    log.setLogFile(L"+" + second.wstring());
    log.log(L"three");
    // A name that opens nothing still closes the current file, so '-' is the way to turn logging
    // off.
    log.setLogFile(L"-");
    EXPECT_FALSE(log.isOpen());
    log.log(L"lost");

    const std::wstring text = readLog(first);
    // Putting a marker in place of each banner lets one comparison check how many there are and
    // where.
    const std::wstring stripped = std::regex_replace(text, s_BANNER, L"[banner]");
    EXPECT_EQ(stripped, L"[banner]one[banner]two");
    EXPECT_EQ(recordsAfterBanner(second), L"three");
}

TEST_F(LogFileStreamTest, UnopenablePathLeavesLoggingOff) {
    const fs::path missing = dir / "no such dir" / "x.log";
    // A directory, a file in a missing directory, the same with '+', and a '+' with no path after
    // it: each must fail without an exception and leave the log closed.
    for (const std::wstring& name : {dir.wstring(), missing.wstring(), L"+" + missing.wstring(),
                                     std::wstring(L"+")}) {
        LogFileStream log;
        log.createLogFile(name);
        EXPECT_FALSE(log.isOpen()) << narrow(name);
        // Each kind of write is tried on the closed log and has to do nothing. The log's own
        // address serves as a device pointer, which is printed and not used as a device.
        log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::SENT, L"1", &log);
        log.logMessage(s_HS_HEADER, sizeof s_HS_HEADER);
        log.log("x", "y");
        log.logError(L"e");
    }
    // Opening must not create missing parent directories.
    EXPECT_FALSE(fs::exists(missing.parent_path()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 0);
}

TEST_F(LogFileStreamTest, NameBecomesAUtf8Path) {
    // UTF-16 units, a pair among them, and a code point held in one unit.
    const std::wstring name = dir.wstring() + L"/j\u00E9\u4E2D\xD83D\xDE00" +
                              std::wstring(1, static_cast<wchar_t>(0x1F601)) + L".log";
    LogFileStream log;
    log.createLogFile(name);
    EXPECT_TRUE(log.isOpen());
    // The pair D83D DE00 is joined into U+1F600 and written as the four bytes F0 9F 98 80, as
    // UTF-8 demands; encoding each half by itself would give a different name. The single unit
    // 1F601 becomes F0 9F 98 81.
    EXPECT_TRUE(fs::exists(dir / "j\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF0\x9F\x98\x81.log"));
    // A lone surrogate or a NUL names no path: logging goes off.
    for (const std::wstring& bad : {dir.wstring() + L"/lone\xD800.log",
                                    dir.wstring() + std::wstring(L"/nul\0.log", 9)}) {
        // The good file is still open on the first pass, so this also shows that a bad name closes
        // it. The explicit length 9 keeps the NUL inside the second name.
        log.setLogFile(bad);
        EXPECT_FALSE(log.isOpen());
    }
    // Just the first file exists. A name cut off at its NUL would have left a second one called
    // "nul".
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(LogFileStreamTest, BannerOpensANewFile) {
    const fs::path path = file("banner.log");
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    log.closeLogFile();
    const std::wstring text = readLog(path);
    // Matching the whole text shows that closing adds nothing after the banner.
    EXPECT_TRUE(std::regex_match(text, s_BANNER)) << narrow(text);
}

TEST_F(LogFileStreamTest, MessageRecordsAreExact) {
    const fs::path path = file("records.log");
    // The bytes sit on the edges of the printable range: 1F, 7F and 80 become dots, while 20 and
    // 7E show as themselves. The 17th byte forces a second dump line at offset 0010.
    const unsigned char body[17] = {0x1F, 0x7F, 0x80, 0x20, 0x7E, 'A', 'B', 'C', 0x00,
                                    0xFF, '0',  '1',  '2',  '3',  '4', '5', 'z'};
    int device = 0;
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::SENT, nullptr, nullptr);
    log.logMessage(body, sizeof body);
    unsigned char received[14];
    std::memcpy(received, s_HS_HEADER, sizeof received);
    // The same bytes through a MessageHeader have to give the same dump as the raw pointer and
    // length above.
    log.logHeader(MessageHeader(received), LogFileStream::RECEIVED, L"4711", &device);
    log.logMessage(nullptr, 5);  // nothing
    // Writes a head line and no dump. The texts logged next follow it directly, since log() adds
    // no newline of its own.
    log.logInfo(LogFileStream::ACTION, L"4711", nullptr);
    log.log(L" >> CONNECT");
    // The value 7 is printed as "Action" too.
    log.logInfo(static_cast<LogFileStream::LogType>(7), nullptr, &device);
    log.logError(L"Invalid Message Sequence Number");
    log.log(L"\nFatal Error! connection closed.");
    log.logHeader(MessageHeader(), LogFileStream::SENT, nullptr, nullptr);  // no buffer: no dump
    log.closeLogFile();

    char pointer[32];
    // The log is expected to print a device pointer just as printf's %p does.
    std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(&device));
    const std::wstring deviceText(pointer, pointer + std::strlen(pointer));
    // Valid because the records were logged from this same thread.
    const std::wstring tid = threadId();
    const std::wstring expected =
        L"\n\nSent: (STAMP) [ThreadID = " + tid + L"]\nHeader:\n" + s_HS_HEADER_LINE + L"\n" +
        L"Message:\n"
        L"  0000:  1F  7F  80  20  7E  41  42  43  00  FF  30  31  32  33  34  35     "
        L"... ~ABC..012345\n"
        L"  0010:  7A" + std::wstring(65, L' ') + L"z\n\n" +
        L"\n\nReceived: (STAMP) [ThreadID = " + tid + L"] [JobNumber = 4711] [DeviceID = " +
        deviceText + L"]\nHeader:\n" + s_HS_HEADER_LINE + L"\n" +
        L"\n\nAction: (STAMP) [ThreadID = " + tid + L"] [JobNumber = 4711]\n >> CONNECT" +
        L"\n\nAction: (STAMP) [ThreadID = " + tid + L"] [DeviceID = " + deviceText + L"]\n" +
        L"ERROR: Invalid Message Sequence Number\nFatal Error! connection closed." +
        L"\n\nSent: (STAMP) [ThreadID = " + tid + L"]\nHeader:\n\n";
    EXPECT_EQ(withoutStamps(recordsAfterBanner(path)), expected);
}

TEST_F(LogFileStreamTest, TimeStampIsLocalMonthDayHourMinute) {
    const fs::path path = file("stamp.log");
    auto minute = [] {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        char text[32];
        strftime(text, sizeof text, "%m/%d-%H:%M", &local);
        return std::wstring(text, text + std::strlen(text));
    };
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    // The minute can turn over while the record is written, so it is read before and after, and
    // either value is accepted.
    const std::wstring before = minute();
    log.logInfo(LogFileStream::SENT, nullptr, nullptr);
    const std::wstring after = minute();
    log.closeLogFile();
    const std::wstring text = recordsAfterBanner(path);
    std::wsmatch m;
    ASSERT_TRUE(std::regex_search(text, m, s_STAMP)) << narrow(text);
    // Group 1 of the stamp pattern is the month, day, hour and minute; the seconds and
    // milliseconds lie outside it.
    EXPECT_TRUE(m[1] == before || m[1] == after) << narrow(m[1]);
}

TEST_F(LogFileStreamTest, LargeBodyUsesFiveDigitOffsets) {
    const fs::path path = file("large.log");
    // 70000 bytes go past offset FFFF, and the offset width is chosen for the body as a whole, so
    // even the first line has five digits. 70000 / 16 gives 4375 full lines.
    std::vector<unsigned char> body(70000);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<unsigned char>(i);
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    log.logMessage(body.data(), body.size());
    log.logInfo(LogFileStream::SENT, nullptr, nullptr);
    log.closeLogFile();

    const std::vector<std::wstring> lines = splitLines(recordsAfterBanner(path));
    // One "Message:" line, the dump lines, three empty lines (one ends the message, two open the
    // next record), the head line, and the empty entry after its newline.
    ASSERT_EQ(lines.size(), 1 + 4375 + 3 + 1 + 1u);
    EXPECT_EQ(lines[0], L"Message:");
    EXPECT_EQ(lines[1].substr(0, 28), L"  00000:  00  01  02  03  04");
    // The last line starts at 4374 * 16 = 69984, hex 11160. Its first byte is the low byte of that
    // index, 60.
    EXPECT_EQ(lines[4375].substr(0, 12), L"  11160:  60");
    EXPECT_EQ(lines[4376], L"");
    // The thread id stays decimal after upper-case hex was written.
    EXPECT_EQ(withoutStamps(lines[4379]), L"Sent: (STAMP) [ThreadID = " + threadId() + L"]");
}

TEST_F(LogFileStreamTest, TextRecordsKeepTheirCharacters) {
    const fs::path path = file("text.log");
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    // The second argument is written before the first. The byte E9 becomes the code point of the
    // same number, U+00E9, with no decoding as UTF-8.
    log.log("caf\xE9|", "8-bit: ");
    // A null text is skipped while its message is still written.
    log.log(nullptr, "only message|");
    log.log("only text|");
    log.log(L"\u4E2D\xD83D\xDE00|", L"wide: ");
    log.log(std::wstring(1, static_cast<wchar_t>(0x1F601)).c_str());
    // 110000 lies one past the last Unicode code point and is written as U+FFFD.
    log.log(std::wstring(1, static_cast<wchar_t>(0x110000)).c_str());
    log.log(static_cast<const wchar_t*>(nullptr));
    log.closeLogFile();
    EXPECT_EQ(recordsAfterBanner(path),
              L"8-bit: caf\u00E9|only message|only text|wide: \u4E2D\U0001F600|\U0001F601\uFFFD");
}

TEST_F(LogFileStreamTest, MaskedCredentialsNeverReachTheFile) {
    const fs::path path = file("masked.log");
    // A gateway's first header: bytes 4-11 carry the passphrase.
    unsigned char gatewayHeader[14] = {0, 0, 0, 0, 'P', 'a', 's', 's', 'P', 'h', 'r', 'z', 0, 0};
    const ByteRange passphrase[] = {{4, 8}};
    // A login body: length-prefixed items, user "alice" and password
    // "s3cr3t!pw", which crosses the first dump line's end.
    const std::string body = std::string("\x07\x01") + "alice" + std::string("\x0B\x01", 2) +
                             "s3cr3t!pw" + std::string("\x03\x04\x01", 3);
    // A range is an offset and a length within the part's own bytes: the user name fills bytes 2
    // to 6 and the password bytes 9 to 17. Seven password bytes fall on the first dump line and
    // two on the second, so a mask has to carry over the line break.
    const ByteRange credentials[] = {{2, 5}, {9, 9}};

    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    log.logHeader(MessageHeader(gatewayHeader), LogFileStream::RECEIVED, nullptr, nullptr, passphrase);
    log.logMessage(reinterpret_cast<const unsigned char*>(body.data()), body.size(), credentials);
    log.closeLogFile();

    const std::wstring text = recordsAfterBanner(path);
    // Looks for the secrets in both columns, as characters and as hex pairs, since masking just
    // one of them would still give them away.
    for (const wchar_t* secret : {L"Pass", L"alice", L"s3cr", L"50  61  73  73", L"61  6C  69"})
        EXPECT_EQ(text.find(secret), std::wstring::npos) << narrow(secret);
    // A masked byte is ** in the hex column and a single * in the character column, so the columns
    // stay aligned and the length stays visible.
    const std::wstring stars8 = L"  **  **  **  **  **  **  **  **";
    EXPECT_NE(text.find(L"  0000:  00  00  00  00" + stars8 + L"  00  00" + std::wstring(13, L' ') +
                        L"....********..\n"),
              std::wstring::npos)
        << narrow(text);
    EXPECT_NE(text.find(L"Message:\n  0000:  07  01  **  **  **  **  **  0B  01  **  **  **  **  **"
                        L"  **  **     ..*****..*******\n"
                        L"  0010:  **  **  03  04  01" + std::wstring(49, L' ') + L"**...\n"),
              std::wstring::npos)
        << narrow(text);
}

TEST_F(LogFileStreamTest, NewFileIsOwnerOnlyAndExistingFileKeepsItsMode) {
    // This umask would let group and others read a new file, so mode 0600 has to come from the log
    // itself. The umask belongs to the whole process and is put back before any ASSERT can leave
    // the test.
    const mode_t saved = umask(022);
    const fs::path fresh = file("fresh.log");
    const fs::path shared = file("shared.log");
    writeUtf16(shared, L"x");
    // Set explicitly, so the starting mode does not depend on the umask.
    chmod(shared.c_str(), 0644);
    // The shared file is opened twice, once to append and once to be emptied, and neither may
    // change its mode.
    for (const std::wstring& name : {fresh.wstring(), shared.wstring(), L"+" + shared.wstring()}) {
        LogFileStream log;
        log.createLogFile(name);
        EXPECT_TRUE(log.isOpen());
    }
    umask(saved);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Every line of a log written by threads that each send messages of one
// letter: whole head lines, and dump lines whose bytes all come from one
// thread and whose character column matches their hex.
TEST_F(LogFileStreamTest, ThreadsNeverMixLines) {
    const fs::path path = file("threads.log");
    constexpr int s_RECORDS = 300;
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    // Header and body go out in two calls, so another thread's record may come between them. That
    // is allowed here, and the checks below look at each line and not at whole messages.
    auto writer = [&](unsigned char letter) {
        const std::vector<unsigned char> body(40, letter);
        unsigned char header[14] = {40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, letter, letter};
        for (int i = 0; i < s_RECORDS; ++i) {
            log.logHeader(header, sizeof header, LogFileStream::SENT, L"9", &log);
            log.logMessage(body.data(), body.size());
        }
    };
    std::thread a(writer, 'A'), b(writer, 'B');
    a.join();
    b.join();
    log.closeLogFile();

    const std::wregex head(L"(Sent): \\(STAMP\\) \\[ThreadID = \\d+\\] \\[JobNumber = 9\\] "
                           L"\\[DeviceID = 0x[0-9a-f]+\\]");
    // The blanks before the character column are matched greedily, so a dumped line starting with
    // byte 20 would lose its first character. The bytes used here contain no blank.
    const std::wregex dumpLine(L"  [0-9A-F]{4}:((?:  [0-9A-F]{2}){1,16}) +([ -~]{1,16})");
    int heads = 0, dumps = 0;
    const std::vector<std::wstring> lines = splitLines(withoutStamps(recordsAfterBanner(path)));
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring& line = lines[i];
        std::wsmatch m;
        // Blank lines and part titles say nothing about their thread, so they are passed over.
        if (line.empty() || line == L"Header:" || line == L"Message:")
            continue;
        if (std::regex_match(line, head)) {
            ++heads;
            ASSERT_LT(i + 2, lines.size());
            EXPECT_EQ(lines[i + 1], L"Header:");  // the header stays with its head line
            continue;
        }
        ASSERT_TRUE(std::regex_match(line, m, dumpLine)) << i << ": " << narrow(line);
        ++dumps;
        const std::wstring hex = m[1], chars = m[2];
        // Each byte takes two blanks and two digits in the hex group, so the sizes differ by a
        // factor of four; a line made of two threads' pieces would break this.
        ASSERT_EQ(hex.size(), chars.size() * 4) << narrow(line);
        // Header lines end with the letter as well, so the last character names the thread for
        // both kinds of line.
        const wchar_t letter = chars.back();
        for (size_t k = 0; k < chars.size(); ++k) {
            // The digits of byte k start at k * 4 + 2, after its two blanks.
            const unsigned value = std::stoul(narrow(hex.substr(k * 4 + 2, 2)), nullptr, 16);
            EXPECT_EQ(chars[k], value >= 32 && value <= 126 ? wchar_t(value) : L'.') << narrow(line);
        }
        // Body lines have 16 or 8 characters, so 14 characters at offset 0000 mark a header, whose
        // other bytes are not the letter.
        if (line.find(L"  0000:") != 0 || chars.size() != 14) {  // body lines: one letter only
            EXPECT_EQ(chars, std::wstring(chars.size(), letter)) << narrow(line);
        }
    }
    EXPECT_EQ(heads, 2 * s_RECORDS);
    // Per message there is one header line and three body lines, since 40 bytes split into 16, 16
    // and 8: 2 * 300 * 4 = 2400.
    EXPECT_EQ(dumps, 2 * s_RECORDS * (1 + 3));
}

// The one-call form writes the same record as the three calls it replaces,
// with the masks of both parts, and no "Message:" part for an empty body.
TEST_F(LogFileStreamTest, WholeMessageIsTheRecordOfItsParts) {
    const fs::path whole = file("whole.log"), parts = file("parts.log");
    const std::vector<unsigned char> body = {0x05, 0x01, 'a', 'b', 'c', 0x03, 0x04, 0x07};
    const ByteRange headerMask[] = {{4, 8}};
    const ByteRange bodyMask[] = {{2, 3}};
    int device = 0;
    {
        LogFileStream log;
        log.createLogFile(L"+" + whole.wstring());
        log.logWholeMessage(LogFileStream::RECEIVED, L"77", &device, s_HS_HEADER, sizeof s_HS_HEADER,
                            body.data(), body.size(), headerMask, bodyMask);
        // A body of length 0 and a null body with length 9 both count as empty, so each call has
        // to leave a header record alone, like the two logHeader calls below.
        log.logWholeMessage(LogFileStream::SENT, nullptr, nullptr, s_HS_HEADER, sizeof s_HS_HEADER,
                            body.data(), 0);
        log.logWholeMessage(LogFileStream::SENT, nullptr, nullptr, s_HS_HEADER, sizeof s_HS_HEADER,
                            nullptr, 9);
    }
    {
        LogFileStream log;
        log.createLogFile(L"+" + parts.wstring());
        log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::RECEIVED, L"77", &device, headerMask);
        log.logMessage(body.data(), body.size(), bodyMask);
        log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::SENT, nullptr, nullptr);
        log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::SENT, nullptr, nullptr);
    }
    const std::wstring text = withoutStamps(recordsAfterBanner(whole));
    // Equal apart from the stamps, because both logs are written by one thread with the same
    // device pointer.
    EXPECT_EQ(text, withoutStamps(recordsAfterBanner(parts)));
    EXPECT_NE(text.find(L"  0000:  05  01  **  **  **  03"), std::wstring::npos) << narrow(text);
    // Equality alone would still hold if both forms left the body unmasked, so the mask is checked
    // by itself as well.
    EXPECT_EQ(text.find(L"abc"), std::wstring::npos);
}

// Four threads share one log, as a gateway's workers do: every body dump
// follows its own message's head line and header, never another thread's.
TEST_F(LogFileStreamTest, WholeMessagesOfThreadsStayTogether) {
    const fs::path path = file("whole-threads.log");
    constexpr int s_THREADS = 4, s_RECORDS = 400;
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    // The letter stands in the header's last two bytes and throughout the body, which lets the
    // reader below match a body to its header without relying on thread ids.
    auto writer = [&](unsigned char letter) {
        const std::vector<unsigned char> body(40, letter);
        unsigned char header[14] = {40, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, letter, letter};
        for (int i = 0; i < s_RECORDS; ++i)
            log.logWholeMessage(LogFileStream::SENT, nullptr, nullptr, header, sizeof header, body.data(),
                                body.size());
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < s_THREADS; ++t)
        threads.emplace_back(writer, static_cast<unsigned char>('A' + t));
    for (std::thread& t : threads)
        t.join();
    log.closeLogFile();

    const std::vector<std::wstring> lines = splitLines(withoutStamps(recordsAfterBanner(path)));
    int messages = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // From each head line the record has a fixed shape: i + 1 is the title, i + 2 the header
        // dump, i + 3 blank, i + 4 "Message:", and i + 5 to i + 7 the dump of 40 bytes.
        if (lines[i].rfind(L"Sent: ", 0) != 0)
            continue;
        ++messages;
        ASSERT_LT(i + 7, lines.size());
        ASSERT_EQ(lines[i + 1], L"Header:");
        const wchar_t letter = lines[i + 2].back();  // the header's type letters close its line
        ASSERT_EQ(lines[i + 4], L"Message:");
        for (size_t k = i + 5; k < i + 8; ++k)
            EXPECT_EQ(lines[k].back(), letter) << "message " << messages << ": " << narrow(lines[k]);
    }
    // A head line broken up by another thread would not start with "Sent: " and would be missing
    // from this count.
    EXPECT_EQ(messages, s_THREADS * s_RECORDS);
}

TEST_F(LogFileStreamTest, ClosingWhileAnotherThreadWritesIsSafe) {
    const fs::path path = file("closing.log");
    LogFileStream log;
    log.createLogFile(L"+" + path.wstring());
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::vector<unsigned char> body(100, 'x');
        while (!stop.load()) {
            log.logHeader(s_HS_HEADER, sizeof s_HS_HEADER, LogFileStream::SENT, nullptr, nullptr);
            log.logMessage(body.data(), body.size());
            ++written;
        }
    });
    // Waits until the writer is well under way, so the close is likely to meet a write in
    // progress.
    while (written.load() < 50)
        std::this_thread::yield();
    log.closeLogFile();
    // Measured after closeLogFile() has returned. From then on the file must not grow, though the
    // writer goes on calling the log.
    const uintmax_t sizeAtClose = fs::file_size(path);
    const int countAtClose = written.load();
    // Fifty more messages go to the closed log before the size is compared, so a late write would
    // have time to show.
    while (written.load() < countAtClose + 50)
        std::this_thread::yield();
    stop = true;
    writer.join();
    EXPECT_EQ(fs::file_size(path), sizeAtClose);
    // The file ends with a whole piece.
    const std::wstring text = recordsAfterBanner(path);
    ASSERT_GE(text.size(), 2u);
    // A header part and a message part each end with a blank line. The close may fall between the
    // two, but not inside one.
    EXPECT_EQ(text.substr(text.size() - 2), L"\n\n");
}

}  // namespace
