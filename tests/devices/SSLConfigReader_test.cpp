// The TLS configuration export file reader: a table of small XML files for
// the field values, the file's structure, the required elements and the
// path:password argument.

#include "SSLConfigReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cwchar>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "transport_fixture.h"

using namespace zorvo;

namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Every element an export file holds, with values that make a record.
Elements fullElements() {
    // This is the base that the tests change one element at a time. The empty CipherList and the
    // VerifyDepth of 0 are there on purpose: both make the reader fill in a default.
    return {{"Name", "client"},
            {"Enabled", "true"},
            {"Description", "test configuration"},
            {"Type", "false"},
            {"CAFile", "/certs/ca.pem"},
            {"CAFilePath", "/certs"},
            {"CertificateFile", "/certs/client.pem"},
            {"CipherList", ""},
            {"PrivateKeyFile", "/certs/client.key"},
            {"PrivateKeyType", "RSA"},
            {"Protocols", "TLSv1.2 TLSv1.3"},
            {"VerifyDepth", "0"},
            {"VerifyPeer", "Yes"},
            {"VerifyHost", "false"},
            {"PrivateKeyPassword", "a2V5cGFzcw=="},
            {"Ciphersuites", "TLS_AES_128_GCM_SHA256"},
            {"TLSMinVersion", "TLSv1.2"},
            {"TLSMaxVersion", "TLSv1.3"}};
}

// The list is taken by value, so the caller's copy stays as it was. A name that is not in the list
// changes nothing and raises no error, so a misspelt one would test the base values.
Elements with(Elements e, const std::string& name, const std::string& value) {
    for (auto& [n, v] : e)
        if (n == name)
            v = value;
    return e;
}

Elements without(Elements e, const std::string& name) {
    std::erase_if(e, [&](const auto& p) { return p.first == name; });
    return e;
}

// Each wide character is cut to one byte, which is right only for the ASCII paths used here.
std::string narrowed(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

// The values are written without escaping, so a case that needs "&" or "<" in a value has to pass
// "&amp;" or "&lt;" itself.
std::string body(const Elements& elements) {
    std::string text;
    for (const auto& [n, v] : elements)
        text += "    <" + n + ">" + v + "</" + n + ">\n";
    return text;
}

const char* s_DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The inner text goes where the elements of a configuration belong. A test can therefore add
// comments, unknown elements or broken tags around body() and keep the rest of the file valid.
std::string file(const std::string& inner) {
    return std::string(s_DECLARATION) + "<SSLConfigsExport>\n  <SSLConfigs>\n" + inner +
           "  </SSLConfigs>\n</SSLConfigsExport>\n";
}

// As a map, a record can be compared in one step or looked up by field name. A null pointer
// becomes "(null)" and so stays apart from an empty text.
std::map<std::string, std::string> fields(const TAVOconnectSSLconfig& c) {
    std::map<std::string, std::string> m;
    const std::pair<const char*, const char*> all[] = {
        {"Protocols", c.Protocols},   {"KeyType", c.KeyType},         {"VerifyPeer", c.VerifyPeer},
        {"VerifyDepth", c.VerifyDepth}, {"CipherList", c.CipherList}, {"Password", c.Password},
        {"CertFile", c.CertFile},     {"KeyFile", c.KeyFile},         {"CAfile", c.CAfile},
        {"CApath", c.CApath},         {"VerifyHost", c.VerifyHost},   {"TLSMinVersion", c.TLSMinVersion},
        {"TLSMaxVersion", c.TLSMaxVersion}, {"Ciphersuites", c.Ciphersuites}, {"Role", c.Role}};
    for (const auto& [name, value] : all)
        m[name] = value ? value : "(null)";
    return m;
}

class ExportFile : public ::testing::Test {
protected:
    // The path comes back as wide text, the form that parseConfig takes. parse() uses the default
    // name each time, so a test that needs several files at once must name them.
    std::wstring write(const std::string& text, const std::string& name = "config.xml") {
        const std::string path = m_dir.file(name);
        tavotest::writeFile(path, text);
        return std::wstring(path.begin(), path.end());
    }
    SSLConfigReader::ConfigPtr parse(const std::string& text) { return SSLConfigReader::parseConfig(write(text)); }

    // The fixture is built anew for each test, so tests share no files.
    tavotest::TempDir m_dir;
};

}  // namespace

TEST_F(ExportFile, FullFileGivesEveryField) {
    auto config = parse(file(body(fullElements())));
    ASSERT_NE(config, nullptr);
    // Protocols is the sum of the version bits: 16 for TLSv1.2 and 32 for TLSv1.3 give 48.
    // CipherList and VerifyDepth show the defaults that replace the empty text and the 0, and the
    // password is already decoded from base64.
    const std::map<std::string, std::string> expected = {
        {"Protocols", "48"},
        {"KeyType", "2"},
        {"VerifyPeer", "1"},
        {"VerifyDepth", "9"},
        {"CipherList", "ALL:!aNULL:!eNULL:!EXP:!SSLv2"},
        {"Password", "keypass"},
        {"CertFile", "/certs/client.pem"},
        {"KeyFile", "/certs/client.key"},
        {"CAfile", "/certs/ca.pem"},
        {"CApath", "/certs"},
        {"VerifyHost", "0"},
        {"TLSMinVersion", "16"},
        {"TLSMaxVersion", "32"},
        {"Ciphersuites", "TLS_AES_128_GCM_SHA256"},
        {"Role", "0"}};
    EXPECT_EQ(fields(*config), expected);
}

TEST_F(ExportFile, ValueMappings) {
    struct Case {
        const char* element;
        // Version names add up as bits: "TLSv1" stands for 4 + 8 + 16 = 28 and "TLSv1.1,TLSv1.0"
        // for 8 + 4 = 12. Unknown bits of a number are dropped, so 5 becomes 4 and 17 becomes 16.
        // As a lower bound "TLSv1" gives 0, meaning no bit at all.
        std::string value;
        const char* field;
        // For the two Verify switches an unknown word such as "maybe" gives 1, so a misspelling
        // leaves the check on. Numbers pass through, as VerifyPeer 3 shows. Blanks and line ends
        // are cut behind a text but kept in front of it.
        std::string expected;
    } cases[] = {
        {"Protocols", "5", "Protocols", "4"},
        {"Protocols", "TLSv1", "Protocols", "28"},
        {"Protocols", "TLSv1.1,TLSv1.0", "Protocols", "12"},
        {"Protocols", "SSLv3", "Protocols", "0"},
        {"TLSMinVersion", "TLSv1", "TLSMinVersion", "0"},
        {"TLSMaxVersion", "17", "TLSMaxVersion", "16"},
        {"VerifyDepth", "4", "VerifyDepth", "4"},
        {"VerifyDepth", "deep", "VerifyDepth", "9"},
        {"PrivateKeyType", "7", "KeyType", "7"},
        {"PrivateKeyType", "DSA", "KeyType", "1"},
        {"PrivateKeyType", "EC", "KeyType", "0"},
        {"VerifyPeer", "yes", "VerifyPeer", "1"},
        {"VerifyPeer", "TRUE", "VerifyPeer", "1"},
        {"VerifyPeer", "No", "VerifyPeer", "0"},
        {"VerifyPeer", "false", "VerifyPeer", "0"},
        {"VerifyPeer", "maybe", "VerifyPeer", "1"},
        {"VerifyPeer", "0", "VerifyPeer", "0"},
        {"VerifyPeer", "3", "VerifyPeer", "3"},
        {"VerifyHost", "Yes", "VerifyHost", "1"},
        {"VerifyHost", "whatever", "VerifyHost", "1"},
        {"VerifyHost", "0", "VerifyHost", "0"},
        {"Type", "true", "Role", "1"},
        {"CipherList", "HIGH:!aNULL  \r\n", "CipherList", "HIGH:!aNULL"},
        {"CipherList", "  HIGH", "CipherList", "  HIGH"},
        // Texts are kept whole, a security setting above all.
        {"CipherList", std::string(200, 'C'), "CipherList", std::string(200, 'C')},
        {"CipherList", std::string(136, 'H') + ":!aNULL:!eNULL", "CipherList", std::string(136, 'H') + ":!aNULL:!eNULL"},
        {"Ciphersuites", std::string(300, 'S'), "Ciphersuites", std::string(300, 'S')},
        {"CAFile", "/" + std::string(5000, 'p'), "CAfile", "/" + std::string(5000, 'p')},
        // 150 bytes of base64 ("QUFB" is "AAA"): 150 password bytes.
        {"PrivateKeyPassword", repeated("QUFB", 50), "Password", std::string(150, 'A')},
        {"CAFile", "/a&amp;b&lt;c.pem", "CAfile", "/a&b<c.pem"},
        {"PrivateKeyPassword", "a2V5cGFzcw==  \n", "Password", "keypass"},
        {"PrivateKeyPassword", "", "Password", ""},
    };
    for (const Case& c : cases) {
        // A single element departs from the valid base, so a failure points to that element.
        auto config = parse(file(body(with(fullElements(), c.element, c.value))));
        ASSERT_NE(config, nullptr) << c.element << "=" << c.value;
        // Looking at one field keeps the table short; the full record is compared in the test
        // before.
        EXPECT_EQ(fields(*config)[c.field], c.expected) << c.element << "=" << c.value;
    }
}

TEST_F(ExportFile, Structure) {
    const std::string full = body(fullElements());
    struct Case {
        const char* what;
        std::string text;
        // Whether a record comes back is all that is compared here. The declaration, both outer
        // elements and all closing tags are required, while comments, attributes of the root and
        // unknown elements are accepted. An unknown element must still be closed, even though its
        // content is skipped.
        bool record;
    } cases[] = {
        {"no declaration", "<SSLConfigsExport>\n<SSLConfigs>\n" + full + "</SSLConfigs>\n</SSLConfigsExport>\n",
         false},
        {"missing closing tag", file(full + "    <CAFile>/other.pem\n"), false},
        {"wrong closing tag", file(full + "    <CAFile>/x.pem</CertificateFile>\n"), false},
        {"comments", file("    <!-- a <comment> -- with hyphens -->\n" + full + "<!---->\n"), true},
        {"unterminated comment", file(full + "<!-- never closed\n"), false},
        {"unknown elements skipped", file("<Extra><Inner>1</Inner></Extra><Flag/>\n" + full), true},
        {"unknown element left open", file("<Extra><Inner>1</Inner>\n" + full), false},
        {"wrong root", std::string(s_DECLARATION) + "<Configs>\n<SSLConfigs>\n" + full + "</SSLConfigs>\n</Configs>\n",
         false},
        {"no SSLConfigs", std::string(s_DECLARATION) + "<SSLConfigsExport>\n" + full + "</SSLConfigsExport>\n", false},
        {"root closing missing", std::string(s_DECLARATION) + "<SSLConfigsExport>\n<SSLConfigs>\n" + full +
                                     "</SSLConfigs>\n",
         false},
        {"empty file", "", false},
        {"root with attributes", std::string(s_DECLARATION) + "<SSLConfigsExport version=\"2\">\n<SSLConfigs>\n" +
                                     full + "</SSLConfigs>\n</SSLConfigsExport>",
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.text) != nullptr, c.record) << c.what;
}

TEST_F(ExportFile, OnlyTheFirstConfigurationIsRead) {
    // The second configuration differs only in CAFile, so that field tells which of the two was
    // read.
    const std::string second = "  <SSLConfigs>\n" + body(with(fullElements(), "CAFile", "/second.pem")) +
                               "  </SSLConfigs>\n";
    const std::string text = std::string(s_DECLARATION) + "<SSLConfigsExport>\n  <SSLConfigs>\n" +
                             body(fullElements()) + "  </SSLConfigs>\n" + second + "</SSLConfigsExport>\n";
    auto config = parse(text);
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->CAfile, "/certs/ca.pem");
}

// Present but empty is not the same as absent: an empty CipherList gets a default, but a file
// without the element gives no record.
TEST_F(ExportFile, RequiredElements) {
    // Every element the TLS layer needs must be present; the others may be
    // left out and give empty texts.
    for (const char* required : {"CAFile", "CertificateFile", "CipherList", "PrivateKeyFile", "PrivateKeyType",
                                 "VerifyDepth", "VerifyPeer", "Ciphersuites", "TLSMaxVersion", "TLSMinVersion",
                                 "Type"})
        EXPECT_EQ(parse(file(body(without(fullElements(), required)))), nullptr) << required;
    // The second name is the field that must then be empty, or null when the record has no field
    // for the element. A missing VerifyHost stays "" and does not get the 1 that an unknown word
    // gets.
    const std::pair<const char*, const char*> optional[] = {
        {"CAFilePath", "CApath"}, {"Protocols", "Protocols"}, {"VerifyHost", "VerifyHost"},
        {"PrivateKeyPassword", "Password"}, {"Name", nullptr}, {"Enabled", nullptr}, {"Description", nullptr}};
    for (const auto& [element, field] : optional) {
        auto config = parse(file(body(without(fullElements(), element))));
        ASSERT_NE(config, nullptr) << element;
        // The map is looked up by a std::string, which must not be built from a null pointer.
        if (field != nullptr) {
            EXPECT_EQ(fields(*config)[field], "") << element;
        }
    }
}

TEST_F(ExportFile, PasswordArgument) {
    // The same valid text is written under several names, so only the shape of the argument can
    // change the result.
    const std::string text = file(body(fullElements()));
    const std::wstring xml = write(text, "config.xml");
    // The argument's password (base64 "pass") replaces the file's.
    auto config = SSLConfigReader::parseConfig(xml + L":cGFzcw==");
    ASSERT_NE(config, nullptr);
    EXPECT_STREQ(config->Password, "pass");
    // A password with a character that has no 8-bit form is unusable.
    EXPECT_EQ(SSLConfigReader::parseConfig(xml + L":cGFz\u4e2d"), nullptr);
    // A path ending in ".xml" is taken whole, colon and all.
    const std::wstring colon = write(text, "a:b.xml");
    config = SSLConfigReader::parseConfig(colon);
    ASSERT_NE(config, nullptr);
    // The file's own password shows that nothing after the colon was taken for one.
    EXPECT_STREQ(config->Password, "keypass");
    // write() creates a file called "missing", but the argument names "missingx.xml", which does
    // not exist.
    EXPECT_EQ(SSLConfigReader::parseConfig(write(text, "missing") + L"x.xml"), nullptr);
    // Only an export file's path carries a password: this is a file named
    // with a colon, read whole.
    const std::wstring named = write(text, "plain:cGFzcw==");
    config = SSLConfigReader::parseConfig(named);
    ASSERT_NE(config, nullptr);
    // The part after the colon is valid base64 for "pass", so this value proves that it was read
    // as part of the file name.
    EXPECT_STREQ(config->Password, "keypass");
}

TEST(ExportFileArgument, OnlyAnExportFilePathIsSplit) {
    struct Case {
        // The split is at a colon right after ".xml", so the colon in "C:/tls/a.xml:c2VjcmV0" does
        // not count. In "a.xml:b.xml" there is such a colon, but the argument as a whole ends in
        // ".xml" and stays in one piece.
        const wchar_t* argument;
        const wchar_t* path;  // null: not split
    } cases[] = {
        {L"/etc/a.xml:c2VjcmV0", L"/etc/a.xml"},
        {L"a:b.xml:c2VjcmV0", L"a:b.xml"},
        {L"C:/tls/a.xml:c2VjcmV0", L"C:/tls/a.xml"},
        // A section name is passed whole, whatever colons it holds.
        {L"prod:eu", nullptr},
        {L"a:b:c2VjcmV0", nullptr},
        {L"/etc/a.cfg:c2VjcmV0", nullptr},
        {L"/etc/a:b.xml", nullptr},
        {L"a.xml:b.xml", nullptr},
        {L"SectionName", nullptr},
        {L":c2VjcmV0", nullptr},
    };
    for (const Case& c : cases) {
        // The marker must survive when nothing is split: the path is written only together with a
        // result of true.
        std::wstring path = L"(untouched)";
        EXPECT_EQ(SSLConfigReader::splitArgument(c.argument, &path), c.path != nullptr)
            << std::string(c.argument, c.argument + wcslen(c.argument));
        EXPECT_EQ(path, c.path != nullptr ? c.path : L"(untouched)");
    }
}

TEST_F(ExportFile, UnusableFilesAreRefusedWithAReason) {
    const std::string full = body(fullElements());
    const std::string fifo = m_dir.file("fifo.xml");
    // No writer ever opens this pipe, so a reader that opened or read it in the ordinary blocking
    // way would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    mkdir(m_dir.file("dir.xml").c_str(), 0755);
    // Both bounds are inclusive. A file or an element of exactly that size is accepted, and one
    // byte more is refused.
    const size_t fileBound = SSLConfigReader::s_MAX_FILE_SIZE;
    const size_t elementBound = SSLConfigReader::s_MAX_ELEMENT_TEXT;
    // A comment pads a valid file to the size wanted.
    const auto padded = [&](size_t size) {
        // The file with an empty comment gives the fixed part, and the filling makes up the
        // difference: with a fixed part of 900 bytes, a size of 1000 needs 100 characters. A size
        // below the fixed part would wrap around, as the subtraction is unsigned.
        const std::string bare = file(full + "<!--" + "-->\n");
        return file(full + "<!--" + std::string(size - bare.size(), 'x') + "-->\n");
    };
    // The length is that of the value alone. The tag adds the 7 characters of "CAFile>", so with a
    // bound of 65536 a value of 65529 just fits and one of 65530 is too long.
    const auto withCAFile = [&](size_t length, const std::string& name) {
        return narrowed(write(file(body(with(fullElements(), "CAFile", std::string(length, 'c')))), name));
    };
    struct Case {
        const char* what;
        std::string path;
        bool record;
        // A reason is given when the path names something that exists but breaks a rule on type or
        // size. A directory, a missing file and malformed text are refused silently, so a caller
        // needs both the record and this text to tell the cases apart.
        std::string error;  // empty: none
    } cases[] = {
        // Endless or blocking streams are never read.
        {"device", "/dev/zero", false, "The TLS configuration export file /dev/zero is not a regular file."},
        {"fifo", fifo, false, "The TLS configuration export file " + fifo + " is not a regular file."},
        {"at the size bound", narrowed(write(padded(fileBound), "max.xml")), true, ""},
        {"beyond the size bound", m_dir.file("big.xml"), false,
         "The TLS configuration export file " + m_dir.file("big.xml") + " is larger than 1048576 bytes."},
        // "CAFile>" and the value make the element's text.
        {"element at its bound", withCAFile(elementBound - 7, "elem.xml"), true, ""},
        {"element beyond its bound", withCAFile(elementBound - 6, "long.xml"), false, "The TLS configuration export file " + m_dir.file("long.xml") +
                    " holds an element longer than 65536 bytes."},
        // Nothing that can be an export file: the argument may be a section.
        {"directory", m_dir.file("dir.xml"), false, ""},
        {"missing", m_dir.file("none.xml"), false, ""},
        {"malformed", narrowed(write("not xml", "bad.xml")), false, ""},
    };
    // The table holds only the path of this file, so it is enough to write it before the loop. It
    // is one byte over the bound.
    write(padded(fileBound + 1), "big.xml");
    for (const Case& c : cases) {
        // The marker shows that parseConfig sets the text in each case and clears it when there is
        // nothing to report, so an old reason cannot remain.
        std::string error = "(untouched)";
        auto config = SSLConfigReader::parseConfig(std::wstring(c.path.begin(), c.path.end()), &error);
        EXPECT_EQ(config != nullptr, c.record) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(ExportFileText, ParsesBytesInMemory) {
    const std::string text = file(body(fullElements()));
    std::string error = "(untouched)";
    // The size is passed along with the pointer, and no file is involved, so a reason from here
    // names no path.
    auto config = SSLConfigReader::parseText(text.data(), text.size(), &error);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(error, "");
    EXPECT_STREQ(config->CAfile, "/certs/ca.pem");
    // Every cut-off prefix is refused without a reason.
    for (size_t cut = 0; cut < text.size(); cut += 7) {
        // The bytes after the cut are still in memory. A parser that looked for a terminating null
        // instead of obeying the size would find the whole file and return a record.
        EXPECT_EQ(SSLConfigReader::parseText(text.data(), cut, &error), nullptr) << cut;
        EXPECT_EQ(error, "") << cut;
    }
    // 70000 characters are beyond the element bound but far below that of the file, so the element
    // is what gets refused.
    const std::string longer = file(body(with(fullElements(), "CAFile", std::string(70000, 'c'))));
    EXPECT_EQ(SSLConfigReader::parseText(longer.data(), longer.size(), &error), nullptr);
    EXPECT_EQ(error, "The TLS configuration export file holds an element longer than 65536 bytes.");
}

TEST(ExportFileHelpers, StripClosingTagAndStreamState) {
    // The text is changed in place, so it has to be an array and not a string literal.
    char data[] = "  value \r\n ";
    // The result matches the two leading blanks, which stay in the text. It is neither the
    // remaining length of 7 nor the four characters cut from the end.
    EXPECT_EQ(SSLConfigReader::stripData(data), 2u);
    EXPECT_STREQ(data, "  value");
    char blank[] = " \n";
    // With nothing but blanks the text becomes empty and the result is 0, the same as for a null
    // pointer.
    EXPECT_EQ(SSLConfigReader::stripData(blank), 0u);
    EXPECT_STREQ(blank, "");
    EXPECT_EQ(SSLConfigReader::stripData(nullptr), 0u);

    // Sixteen bytes hold "/CAFile" easily but neither of the two long tags below.
    char buffer[16];
    std::istringstream good("text</CAFile>rest");
    // Text in front of the tag is passed over, and what follows the ">" plays no part.
    EXPECT_TRUE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, good));
    std::istringstream other("</CAFilePath>");
    // The name must match to its end: "CAFilePath" only begins with the name wanted.
    EXPECT_FALSE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, other));
    std::istringstream opening("<CAFile>");
    EXPECT_FALSE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, opening));
    std::istringstream cut("</CAFile");
    // The stream ends before the ">", so the tag is incomplete although its name is right.
    EXPECT_FALSE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, cut));
    // A long tag is cut to the buffer and never overruns it.
    std::istringstream longTag("</" + std::string(100, 'x') + ">");
    EXPECT_FALSE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, longTag));
    // A tag that does not fit is not judged by the part that does.
    std::istringstream padded("</CAFile" + std::string(20, ' ') + "x>");
    // The part that fits reads "/CAFile" and blanks, which alone would pass for the right tag; the
    // "x" that spoils it lies beyond the buffer.
    EXPECT_FALSE(SSLConfigReader::isValidClosingTag("CAFile", buffer, sizeof buffer, padded));

    std::istringstream stream("ab");
    EXPECT_FALSE(SSLConfigReader::hasParsingError(stream));
    stream.get();
    stream.get();
    // The first two calls take "a" and "b" and leave the stream good. Only this third one meets
    // the end and sets the state that hasParsingError reports.
    stream.get();
    EXPECT_TRUE(SSLConfigReader::hasParsingError(stream));
}
