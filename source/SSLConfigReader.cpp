// The TLS configuration export file reader (see SSLConfigReader.h). The file
// holds a declaration, the root element SSLConfigsExport and in it an
// SSLConfigs element whose child elements are the configuration's fields.

#include "SSLConfigReader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CoreException.h"
#include "NarrowText.h"
#include "Utils.h"
#include "WipeText.h"

namespace zorvo {

namespace {

// A record is built only when every element that the TLS layer cannot do
// without was present: CAFile, CertificateFile, CipherList, PrivateKeyFile,
// PrivateKeyType, VerifyDepth, VerifyPeer, Ciphersuites, TLSMaxVersion,
// TLSMinVersion and Type.
constexpr unsigned s_REQUIRED_ELEMENTS = 0x79BE;
constexpr unsigned s_PASSWORD_BIT = 0x200;
// Texts are kept whole; only an element's text (name, '>' and value) beyond
// this many bytes makes the file unusable, so that no setting is ever cut.
constexpr size_t s_MAX_ELEMENT_TEXT = SSLConfigReader::s_MAX_ELEMENT_TEXT;
// Closing tags are short; one that does not fit here is malformed.
constexpr size_t s_CLOSING_TAG_ROOM = 256;
constexpr const char* s_DEFAULT_CIPHER_LIST = "ALL:!aNULL:!eNULL:!EXP:!SSLv2";

enum Field {
    F_PROTOCOLS, F_KEYTYPE, F_VERIFYPEER, F_VERIFYDEPTH, F_CIPHERLIST, F_PASSWORD, F_CERTFILE, F_KEYFILE,
    F_CAFILE, F_CAPATH, F_VERIFYHOST, F_TLSMINVERSION, F_TLSMAXVERSION, F_CIPHERSUITES, F_ROLE, F_COUNT, F_NONE
};

enum class Kind { IGNORED, TEXT, ROLE, KEY_TYPE, PROTOCOLS, VERSION, DEPTH, VERIFY, PASSWORD };

struct Element {
    const char* name;
    unsigned bit;
    Field field;
    Kind kind;
};

constexpr std::array<Element, 18> s_ELEMENTS{{
    {"Enabled", 0, F_NONE, Kind::IGNORED},
    {"Name", 0, F_NONE, Kind::IGNORED},
    {"Description", 0, F_NONE, Kind::IGNORED},
    {"Type", 0x4000, F_ROLE, Kind::ROLE},
    {"CAFilePath", 0x1, F_CAPATH, Kind::TEXT},
    {"CAFile", 0x2, F_CAFILE, Kind::TEXT},
    {"CertificateFile", 0x4, F_CERTFILE, Kind::TEXT},
    {"CipherList", 0x8, F_CIPHERLIST, Kind::TEXT},
    {"PrivateKeyFile", 0x10, F_KEYFILE, Kind::TEXT},
    {"PrivateKeyType", 0x20, F_KEYTYPE, Kind::KEY_TYPE},
    {"Protocols", 0x40, F_PROTOCOLS, Kind::PROTOCOLS},
    {"VerifyDepth", 0x80, F_VERIFYDEPTH, Kind::DEPTH},
    {"VerifyPeer", 0x100, F_VERIFYPEER, Kind::VERIFY},
    {"PrivateKeyPassword", s_PASSWORD_BIT, F_PASSWORD, Kind::PASSWORD},
    {"VerifyHost", 0x400, F_VERIFYHOST, Kind::VERIFY},
    {"Ciphersuites", 0x800, F_CIPHERSUITES, Kind::TEXT},
    {"TLSMaxVersion", 0x1000, F_TLSMAXVERSION, Kind::VERSION},
    {"TLSMinVersion", 0x2000, F_TLSMINVERSION, Kind::VERSION},
}};

// The fields read so far; the password is wiped when it goes.
struct Values {
    std::array<std::string, F_COUNT> field;
    unsigned mask = 0;
    ~Values() { wipeText(field[F_PASSWORD]); }
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

bool skipPast(std::istream& in, char c) {
    for (int ch = in.get(); ch != std::char_traits<char>::eof(); ch = in.get())
        if (ch == c)
            return true;
    return false;
}

// A text beyond s_MAX_ELEMENT_TEXT marks the stream bad: the reader stops,
// and parsing reports the file as unusable rather than cutting the text.
void refuseTooLong(std::istream& in) { in.setstate(std::ios::badbit); }
bool wasTooLong(const std::istream& in) { return in.bad(); }

// The next markup after '<', up to the next '<' or the end of the file:
// "name>value", "/name>", and so on. Comments are skipped, '<' inside them
// included. False at the end, or for a text beyond s_MAX_ELEMENT_TEXT.
bool readMarkup(std::istream& in, std::string& text) {
    for (;;) {
        if (!skipPast(in, '<'))
            return false;
        text.clear();
        // Room for the whole text at once, so that a password is never left
        // behind in a block freed by growth.
        text.reserve(s_MAX_ELEMENT_TEXT);
        for (int ch = in.peek(); ch != std::char_traits<char>::eof() && ch != '<'; ch = in.peek()) {
            in.get();
            if (text.size() == s_MAX_ELEMENT_TEXT) {
                wipeText(text);
                refuseTooLong(in);
                return false;
            }
            text.push_back(static_cast<char>(ch));
            if (text.size() == 3 && text == "!--")
                break;
        }
        if (text != "!--")
            return true;
        // A comment ends at the first '>' after two hyphens.
        int hyphens = 0;
        for (int ch = in.get();; ch = in.get()) {
            if (ch == std::char_traits<char>::eof())
                return false;
            if (ch == '>' && hyphens >= 2)
                break;
            hyphens = ch == '-' ? hyphens + 1 : 0;
        }
    }
}

struct Markup {
    std::string name;
    std::string value;
    bool closing = false;
    bool selfClosing = false;
    bool special = false;  // a declaration or processing instruction
    bool valid = true;
};

Markup split(const std::string& text) {
    Markup m;
    const size_t gt = text.find('>');
    if (text.empty() || gt == std::string::npos) {
        m.valid = false;
        return m;
    }
    std::string tag = text.substr(0, gt);
    m.value = text.substr(gt + 1);
    m.special = tag[0] == '?' || tag[0] == '!';
    m.closing = tag[0] == '/';
    if (m.closing)
        tag.erase(0, 1);
    tag = trimmed(tag);
    if (!tag.empty() && tag.back() == '/') {
        m.selfClosing = true;
        tag.pop_back();
    }
    // Attributes, if any, follow the name after white space.
    size_t end = 0;
    while (end < tag.size() && !isBlank(tag[end]))
        ++end;
    m.name = tag.substr(0, end);
    return m;
}

// True when text opens the element `name` (attributes allowed).
bool opens(const std::string& text, const char* name) {
    const Markup m = split(text);
    return m.valid && !m.closing && !m.special && !m.selfClosing && m.name == name;
}

// Skips the rest of an element whose opening tag `name` has been read.
bool skipElement(std::istream& in, const std::string& name) {
    std::string text;
    std::vector<std::string> open{name};
    while (!open.empty()) {
        if (!readMarkup(in, text))
            return false;
        const Markup m = split(text);
        if (!m.valid)
            return false;
        if (m.special || m.selfClosing)
            continue;
        if (!m.closing) {
            open.push_back(m.name);
        } else {
            if (m.name != open.back())
                return false;
            open.pop_back();
        }
    }
    return true;
}

// The five predefined entities; any other '&' stays as it is.
std::string decodeEntities(const std::string& text) {
    static constexpr std::array<std::pair<const char*, char>, 5> s_ENTITIES{
        {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : s_ENTITIES) {
                const size_t len = std::strlen(entity);
                if (text.compare(i, len, entity) == 0) {
                    out.push_back(c);
                    i += len - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out.push_back(text[i]);
    }
    return out;
}

bool startsWithDigit(const std::string& v) { return !v.empty() && v[0] >= '0' && v[0] <= '9'; }

// The leading decimal digits as a number, held within int's range.
long leadingNumber(const std::string& v) {
    long n = 0;
    for (size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
        n = std::min<long>(n * 10 + (v[i] - '0'), INT_MAX);
    return n;
}

long versionBits(const std::string& v) {
    long bits = 0;
    if (v.find("TLSv1.0") != std::string::npos)
        bits += 4;
    if (v.find("TLSv1.1") != std::string::npos)
        bits += 8;
    if (v.find("TLSv1.2") != std::string::npos)
        bits += 16;
    if (v.find("TLSv1.3") != std::string::npos)
        bits += 32;
    return bits;
}

// yes/true turn a check on, no/false off; anything else keeps it on.
long verifySetting(const std::string& v) {
    if (startsWithDigit(v))
        return leadingNumber(v);
    const std::string word = trimmed(v);
    if (strcasecmp(word.c_str(), "no") == 0 || strcasecmp(word.c_str(), "false") == 0)
        return 0;
    return 1;
}

void storePassword(Values& values, const std::string& base64) {
    std::string decoded = base64Decode(base64);
    wipeText(values.field[F_PASSWORD]);
    values.field[F_PASSWORD].swap(decoded);
    wipeText(decoded);
}

void apply(const Element& e, std::string value, Values& values) {
    if (e.kind == Kind::PASSWORD) {
        std::string text;
        text.swap(value);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        std::string decoded = decodeEntities(text);
        wipeText(text);
        storePassword(values, decoded);
        wipeText(decoded);
        values.mask |= e.bit;
        return;
    }
    if (e.kind == Kind::IGNORED)
        return;
    std::vector<char> buffer(value.begin(), value.end());
    buffer.push_back('\0');
    SSLConfigReader::stripData(buffer.data());
    const std::string v = decodeEntities(buffer.data());
    std::string& out = values.field[e.field];
    switch (e.kind) {
    case Kind::IGNORED:
    case Kind::TEXT:
        out = v;
        break;
    case Kind::ROLE:
        out = v.rfind("true", 0) == 0 ? "1" : "0";
        break;
    case Kind::KEY_TYPE:
        out = startsWithDigit(v) ? std::to_string(leadingNumber(v)) : v == "DSA" ? "1" : v == "RSA" ? "2" : "0";
        break;
    case Kind::PROTOCOLS:
    case Kind::VERSION: {
        long bits = 0;
        if (startsWithDigit(v)) {
            bits = leadingNumber(v) & ~1L;
        } else {
            bits = versionBits(v);
            if (bits == 0 && e.kind == Kind::PROTOCOLS && v.find("TLSv1") != std::string::npos)
                bits = 28;
        }
        out = std::to_string(bits);
        break;
    }
    case Kind::DEPTH: {
        const long depth = startsWithDigit(v) ? leadingNumber(v) : 0;
        out = std::to_string(depth == 0 ? 9 : depth);
        break;
    }
    case Kind::VERIFY:
        out = std::to_string(verifySetting(v));
        break;
    case Kind::PASSWORD:
        break;
    }
    values.mask |= e.bit;
}

// Reads the SSLConfigs element's children up to its closing tag.
bool readElements(std::istream& in, Values& values) {
    std::string text;
    for (;;) {
        if (!readMarkup(in, text))
            return false;
        Markup m = split(text);
        wipeText(text);
        if (!m.valid)
            return false;
        if (m.closing)
            return m.name == "SSLConfigs";
        if (m.special)
            continue;
        const Element* found = nullptr;
        for (const Element& e : s_ELEMENTS)
            if (m.name == e.name)
                found = &e;
        if (found == nullptr) {
            if (!m.selfClosing && !skipElement(in, m.name))
                return false;
            continue;
        }
        if (!m.selfClosing) {
            char closing[s_CLOSING_TAG_ROOM];
            const bool ok = SSLConfigReader::isValidClosingTag(found->name, closing, sizeof closing, in);
            if (!ok)
                return false;
        }
        apply(*found, m.selfClosing ? std::string() : std::move(m.value), values);
        wipeText(m.value);
    }
}

// After the first SSLConfigs element: anything up to the root's closing tag.
bool readToEnd(std::istream& in) {
    std::string text;
    for (;;) {
        if (!readMarkup(in, text))
            return false;
        const Markup m = split(text);
        if (!m.valid)
            return false;
        if (m.closing)
            return m.name == "SSLConfigsExport";
        if (!m.special && !m.selfClosing && !skipElement(in, m.name))
            return false;
    }
}

// The record's fifteen texts in Field order.
std::array<char**, F_COUNT> fieldsOf(PTAVOCONNECTSSLCONFIG c) {
    return {&c->Protocols, &c->KeyType,       &c->VerifyPeer,    &c->VerifyDepth,  &c->CipherList,
            &c->Password,  &c->CertFile,      &c->KeyFile,       &c->CAfile,       &c->CApath,
            &c->VerifyHost, &c->TLSMinVersion, &c->TLSMaxVersion, &c->Ciphersuites, &c->Role};
}

char* heapCopy(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        throw std::bad_alloc();
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

bool SSLConfigReader::hasParsingError(std::istream& fp) { return fp.bad() || fp.fail() || fp.eof(); }

bool SSLConfigReader::isValidClosingTag(const char* tag, char* buffer, size_t blen, std::istream& fp) {
    if (blen == 0 || !skipPast(fp, '<'))
        return false;
    size_t n = 0;
    bool closed = false;
    bool fits = true;
    for (int ch = fp.get(); ch != std::char_traits<char>::eof(); ch = fp.get()) {
        if (ch == '>') {
            closed = true;
            break;
        }
        if (n + 1 < blen)
            buffer[n++] = static_cast<char>(ch);
        else
            fits = false;
    }
    buffer[n] = '\0';
    // A tag that does not fit is not compared cut short.
    if (!closed || !fits || buffer[0] != '/')
        return false;
    return trimmed(std::string(buffer + 1)) == tag;
}

size_t SSLConfigReader::stripData(char* data) {
    if (data == nullptr)
        return 0;
    size_t len = std::strlen(data);
    while (len > 0 && (data[len - 1] == ' ' || data[len - 1] == '\r' || data[len - 1] == '\n'))
        data[--len] = '\0';
    size_t lead = 0;
    while (lead < len && (data[lead] == ' ' || data[lead] == '\r' || data[lead] == '\n'))
        ++lead;
    return lead;
}

bool SSLConfigReader::splitArgument(const std::wstring& argument, std::wstring* path) {
    const auto namesExportFile = [](const std::wstring& text) {
        return text.size() >= 4 && text.compare(text.size() - 4, 4, L".xml") == 0;
    };
    const size_t colon = argument.rfind(L':');
    // Only an export file carries a password: a section name is never split.
    if (namesExportFile(argument) || colon == std::wstring::npos || !namesExportFile(argument.substr(0, colon)))
        return false;
    if (path != nullptr)
        *path = argument.substr(0, colon);
    return true;
}

void SSLConfigReader::clearConfig(PTAVOCONNECTSSLCONFIG config) {
    if (config == nullptr)
        return;
    if (config->Password != nullptr)
        explicit_bzero(config->Password, std::strlen(config->Password));
    for (char** field : fieldsOf(config)) {
        std::free(*field);
        *field = nullptr;
    }
    std::free(config);
}

namespace {

// Reads the stream over an export file's bytes into a record; the argument's
// password, when given, replaces the file's. Null for a malformed file, one
// that lacks a required element, and (with *error set) one holding an
// element beyond the bound.
SSLConfigReader::ConfigPtr parseStream(std::istream& in, const std::string* password, std::string& error) {
    // The declaration, then the root and the configuration element.
    std::string text;
    Values values;
    const bool read = skipPast(in, '<') && skipPast(in, '>') && readMarkup(in, text) &&
                      opens(text, "SSLConfigsExport") && readMarkup(in, text) && opens(text, "SSLConfigs") &&
                      readElements(in, values) && readToEnd(in);
    if (!read) {
        if (wasTooLong(in))
            error = "holds an element longer than " + std::to_string(s_MAX_ELEMENT_TEXT) + " bytes";
        return nullptr;
    }
    if (password != nullptr) {
        storePassword(values, *password);
        values.mask |= s_PASSWORD_BIT;
    }
    if ((values.mask & s_REQUIRED_ELEMENTS) != s_REQUIRED_ELEMENTS)
        return nullptr;
    if (values.field[F_CIPHERLIST].empty())
        values.field[F_CIPHERLIST] = s_DEFAULT_CIPHER_LIST;

    SSLConfigReader::ConfigPtr config(static_cast<PTAVOCONNECTSSLCONFIG>(std::calloc(1, sizeof(TAVOconnectSSLconfig))));
    if (!config)
        throw std::bad_alloc();
    const auto fields = fieldsOf(config.get());
    for (int f = 0; f < F_COUNT; ++f)
        *fields[f] = heapCopy(values.field[f]);
    return config;
}

// A stream over bytes in memory, read in place.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* data, size_t size) {
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }
};

// The export file's bytes, wiped when they go (they may hold a password).
struct FileBytes {
    std::vector<char> bytes;
    ~FileBytes() {
        if (!bytes.empty())
            explicit_bzero(bytes.data(), bytes.size());
    }
};

enum class FileRead { READ, NOT_A_FILE, REFUSED };

// Reads the file at path whole. NOT_A_FILE when nothing at path can be an
// export file (it cannot be opened, or is a directory), REFUSED with *error
// for a file that is not a regular file or is beyond the bound: a device or
// a FIFO could stream without end.
FileRead readFile(const std::string& path, FileBytes& out, std::string& error) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FileRead::NOT_A_FILE;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return FileRead::NOT_A_FILE;
    if (!S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return FileRead::REFUSED;
    }
    const size_t limit = SSLConfigReader::s_MAX_FILE_SIZE;
    const auto tooLarge = [&] {
        error = "is larger than " + std::to_string(limit) + " bytes";
        return FileRead::REFUSED;
    };
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > limit)
        return tooLarge();
    // Up to one byte more than the bound, whatever the size said: a file
    // may grow meanwhile, and some report no size at all.
    out.bytes.resize(limit + 1);
    size_t got = 0;
    while (got < out.bytes.size()) {
        const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = std::string("cannot be read: ") + std::strerror(errno);
            return FileRead::REFUSED;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got > limit)
        return tooLarge();
    explicit_bzero(out.bytes.data() + got, out.bytes.size() - got);
    out.bytes.resize(got);
    return FileRead::READ;
}

}  // namespace

SSLConfigReader::ConfigPtr SSLConfigReader::parseText(const char* data, size_t size, std::string* error) {
    MemoryBuffer buffer(data, size);
    std::istream in(&buffer);
    std::string why;
    ConfigPtr config = parseStream(in, nullptr, why);
    if (error != nullptr)
        *error = why.empty() ? why : "The TLS configuration export file " + why + ".";
    return config;
}

SSLConfigReader::ConfigPtr SSLConfigReader::parseConfig(const std::wstring& argument, std::string* error) {
    if (error != nullptr)
        error->clear();
    std::wstring path = argument;
    std::string password;
    const bool withPassword = splitArgument(argument, &path);
    struct Wipe {
        std::string& text;
        ~Wipe() { wipeText(text); }
    } wipePassword{password};
    if (withPassword) {
        std::wstring encoded = argument.substr(argument.rfind(L':') + 1);
        password = narrowText(encoded);
        wipeText(encoded);
        // '#' marks a character without an 8-bit form: no usable password.
        if (password.find('#') != std::string::npos)
            return nullptr;
    }

    std::string utf8Path;
    try {
        UTF16wideStringtoUTF8(path, utf8Path);
    } catch (const CoreException&) {
        return nullptr;
    }
    // A NUL would cut the path short at the system and name another file.
    if (utf8Path.find('\0') != std::string::npos)
        return nullptr;
    FileBytes file;
    std::string why;
    if (readFile(utf8Path, file, why) == FileRead::READ) {
        MemoryBuffer buffer(file.bytes.data(), file.bytes.size());
        std::istream in(&buffer);
        ConfigPtr config = parseStream(in, withPassword ? &password : nullptr, why);
        if (config)
            return config;
    }
    if (error != nullptr && !why.empty())
        *error = "The TLS configuration export file " + utf8Path + " " + why + ".";
    return nullptr;
}

}  // namespace zorvo
