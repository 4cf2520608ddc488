// The TLS configuration export file reader (see SSLConfigReader.h). The file
// holds a declaration, the root element SSLConfigsExport and in it an
// SSLConfigs element whose child elements are the configuration's fields.

#include "SSLConfigReader.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
// An element's text (name, '>' and value) is read up to this many bytes.
constexpr size_t s_MAX_ELEMENT_TEXT = 1023;
// Cipher lists, cipher suites and the password are cut to this many bytes.
constexpr size_t s_MAX_SHORT_TEXT = 127;
constexpr const char* s_DEFAULT_CIPHER_LIST = "ALL:!aNULL:!eNULL:!EXP:!SSLv2";

enum Field {
    F_PROTOCOLS, F_KEYTYPE, F_VERIFYPEER, F_VERIFYDEPTH, F_CIPHERLIST, F_PASSWORD, F_CERTFILE, F_KEYFILE,
    F_CAFILE, F_CAPATH, F_VERIFYHOST, F_TLSMINVERSION, F_TLSMAXVERSION, F_CIPHERSUITES, F_ROLE, F_COUNT, F_NONE
};

enum class Kind { IGNORED, TEXT, SHORT_TEXT, ROLE, KEY_TYPE, PROTOCOLS, VERSION, DEPTH, VERIFY, PASSWORD };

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
    {"CipherList", 0x8, F_CIPHERLIST, Kind::SHORT_TEXT},
    {"PrivateKeyFile", 0x10, F_KEYFILE, Kind::TEXT},
    {"PrivateKeyType", 0x20, F_KEYTYPE, Kind::KEY_TYPE},
    {"Protocols", 0x40, F_PROTOCOLS, Kind::PROTOCOLS},
    {"VerifyDepth", 0x80, F_VERIFYDEPTH, Kind::DEPTH},
    {"VerifyPeer", 0x100, F_VERIFYPEER, Kind::VERIFY},
    {"PrivateKeyPassword", s_PASSWORD_BIT, F_PASSWORD, Kind::PASSWORD},
    {"VerifyHost", 0x400, F_VERIFYHOST, Kind::VERIFY},
    {"Ciphersuites", 0x800, F_CIPHERSUITES, Kind::SHORT_TEXT},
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

// The next markup after '<', up to the next '<' or the end of the file
// (at most s_MAX_ELEMENT_TEXT bytes kept): "name>value", "/name>", and so
// on. Comments are skipped, '<' inside them included. False at the end.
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
            if (text.size() < s_MAX_ELEMENT_TEXT)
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
    values.field[F_PASSWORD].assign(decoded, 0, std::min(decoded.size(), s_MAX_SHORT_TEXT));
    wipeText(decoded);
}

void apply(const Element& e, std::string value, Values& values) {
    if (e.kind == Kind::PASSWORD) {
        std::string text = value.substr(0, s_MAX_SHORT_TEXT);
        wipeText(value);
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
    case Kind::SHORT_TEXT:
        out = v.substr(0, s_MAX_SHORT_TEXT);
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
            char closing[s_MAX_ELEMENT_TEXT + 1];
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
    for (int ch = fp.get(); ch != std::char_traits<char>::eof(); ch = fp.get()) {
        if (ch == '>') {
            closed = true;
            break;
        }
        if (n + 1 < blen)
            buffer[n++] = static_cast<char>(ch);
    }
    buffer[n] = '\0';
    if (!closed || buffer[0] != '/')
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
    const bool xml = argument.size() >= 4 && argument.compare(argument.size() - 4, 4, L".xml") == 0;
    const size_t colon = argument.rfind(L':');
    if (xml || colon == std::wstring::npos)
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

SSLConfigReader::ConfigPtr SSLConfigReader::parseConfig(const std::wstring& argument) {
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
    std::ifstream in(utf8Path, std::ios::binary);
    if (!in)
        return nullptr;

    // The declaration, then the root and the configuration element.
    std::string text;
    if (!skipPast(in, '<') || !skipPast(in, '>'))
        return nullptr;
    if (!readMarkup(in, text) || !opens(text, "SSLConfigsExport"))
        return nullptr;
    if (!readMarkup(in, text) || !opens(text, "SSLConfigs"))
        return nullptr;
    Values values;
    if (!readElements(in, values) || !readToEnd(in))
        return nullptr;
    in.close();

    if (withPassword) {
        storePassword(values, password);
        values.mask |= s_PASSWORD_BIT;
    }
    if ((values.mask & s_REQUIRED_ELEMENTS) != s_REQUIRED_ELEMENTS)
        return nullptr;
    if (values.field[F_CIPHERLIST].empty())
        values.field[F_CIPHERLIST] = s_DEFAULT_CIPHER_LIST;

    ConfigPtr config(static_cast<PTAVOCONNECTSSLCONFIG>(std::calloc(1, sizeof(TAVOconnectSSLconfig))));
    if (!config)
        throw std::bad_alloc();
    const auto fields = fieldsOf(config.get());
    for (int f = 0; f < F_COUNT; ++f)
        *fields[f] = heapCopy(values.field[f]);
    return config;
}

}  // namespace zorvo
