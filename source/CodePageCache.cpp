// Builds the byte tables of the server code pages from the platform's named
// locales (wide text) and iconv (UTF-16). A table gives exactly what a locale
// or converter opened for the call would give, so keeping it only saves the
// cost of opening them.

#include "CodePageCache.h"

#include <iconv.h>
#include <langinfo.h>

#include <atomic>
#include <cwchar>
#include <locale>
#include <mutex>
#include <stdexcept>
#include <string>

#include "CoreException.h"
#include "DBList.h"

namespace zorvo {

namespace {

constexpr std::size_t s_LOCALE_SLOTS = CP1258 + 1;

[[noreturn]] void localeNotSupported() { throw CoreException(ERROR_UNSUPPORTED, "Locale not supported"); }

const std::string& tableName(const std::map<TAVOLocale, std::string>& table, TAVOLocale locale) {
    auto it = table.find(locale);
    if (it == table.end()) localeNotSupported();
    return it->second;
}

std::size_t slotOf(TAVOLocale locale) {
    if (locale < 0 || static_cast<std::size_t>(locale) >= s_LOCALE_SLOTS) localeNotSupported();
    return static_cast<std::size_t>(locale);
}

class IconvHandle {
public:
    explicit IconvHandle(iconv_t cd) : m_cd(cd) {}
    ~IconvHandle() {
        if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    bool isOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Converts one byte on its own, from a reset state and flushed, so that a
// code set that holds back a letter for a following combining mark (CP1255,
// CP1258) still yields it. Returns the UTF-16 unit, or -1 when the byte is
// not one character of the code set.
long convertByte(iconv_t cd, int byte) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    unsigned char out[8] = {};
    char* inPtr = &in;
    char* outPtr = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    if (!ok || inLeft != 0 || sizeof out - outLeft != 2) return -1;
    return out[0] | (out[1] << 8);
}

CodePageCache::Utf16Table buildUtf16Table(const std::string& codeSet) {
    IconvHandle cd(static_cast<iconv_t>(CodePageCache::openIconv("UTF-16LE", codeSet.c_str())));
    if (!cd.isOpen()) localeNotSupported();
    CodePageCache::Utf16Table table;
    for (int i = 0; i < 256; ++i) {
        const long unit = convertByte(cd.get(), i);
        if (unit < 0) continue;
        table.unit[i] = static_cast<char16_t>(unit);
        table.defined.set(i);
    }
    return table;
}

// The code set of a platform locale, e.g. "CP1255" for "yi_US".
std::string codeSetOf(const std::string& localeName) {
    locale_t platformLocale = newlocale(LC_CTYPE_MASK, localeName.c_str(), static_cast<locale_t>(0));
    if (platformLocale == static_cast<locale_t>(0)) return std::string();
    std::string codeSet = nl_langinfo_l(CODESET, platformLocale);
    freelocale(platformLocale);
    return codeSet;
}

// The facet widens one byte at a time and so cannot see a letter that its
// code set holds back for a combining mark (every Hebrew letter of yi_US);
// such bytes are taken from iconv of the locale's own code set.
void fillHeldBackBytes(const std::string& localeName, CodePageCache::WideTable& table) {
    IconvHandle cd(iconv_open("UTF-16LE", codeSetOf(localeName).c_str()));
    for (int i = 0; i < 256; ++i) {
        if (static_cast<wint_t>(table[i]) != WEOF) continue;
        const long unit = cd.isOpen() ? convertByte(cd.get(), i) : -1;
        table[i] = unit < 0 || (unit >= 0xD800 && unit <= 0xDFFF) ? L'\uFFFD' : static_cast<wchar_t>(unit);
    }
}

CodePageCache::WideTable buildWideTable(const std::string& localeName) {
    std::locale platformLocale;
    try {
        platformLocale = std::locale(localeName.c_str());
    } catch (const std::exception&) {
        localeNotSupported();
    }
    CodePageCache::WideTable table;
    try {
        const auto& facet = std::use_facet<std::ctype<wchar_t>>(platformLocale);
        char bytes[256];
        for (int i = 0; i < 256; ++i) bytes[i] = static_cast<char>(i);
        facet.widen(bytes, bytes + 256, table.data());
    } catch (const std::exception&) {
        localeNotSupported();
    }
    fillHeldBackBytes(localeName, table);
    return table;
}

}  // namespace

void* CodePageCache::openIconv(const char* toCode, const char* fromCode) {
    iconv_t cd = iconv_open(toCode, fromCode);
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    std::string name(fromCode);
    std::string alternatives[2];
    for (char c : name) {
        if (c != '-') alternatives[0] += c;
    }
    if (name.rfind("ISO8859-", 0) == 0) alternatives[1] = "ISO-8859-" + name.substr(8);
    for (const std::string& alternative : alternatives) {
        if (alternative.empty() || alternative == name) continue;
        cd = iconv_open(toCode, alternative.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    }
    return reinterpret_cast<void*>(-1);
}

namespace {

// Fixed storage for every slot: nothing to construct before first use and
// nothing to free while another thread might still read a table.
template <typename Table>
struct Slot {
    std::atomic<bool> ready{false};
    Table table{};
};

constinit std::mutex s_buildMutex;
constinit Slot<CodePageCache::WideTable> s_wideSlots[s_LOCALE_SLOTS];
constinit Slot<CodePageCache::Utf16Table> s_utf16Slots[s_LOCALE_SLOTS];
constinit Slot<CodePageCache::WideTable> s_utf16ReadSlots[s_LOCALE_SLOTS];

template <typename Table, typename Build>
const Table& tableFor(Slot<Table>& slot, Build build) {
    if (!slot.ready.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(s_buildMutex);
        if (!slot.ready.load(std::memory_order_relaxed)) {
            slot.table = build();
            slot.ready.store(true, std::memory_order_release);
        }
    }
    return slot.table;
}

}  // namespace

const CodePageCache::WideTable& CodePageCache::wideTable(TAVOLocale locale) {
    return tableFor(s_wideSlots[slotOf(locale)],
                    [locale] { return buildWideTable(tableName(DBList::toUnixLocale(), locale)); });
}

const CodePageCache::Utf16Table& CodePageCache::utf16Table(TAVOLocale locale) {
    return tableFor(s_utf16Slots[slotOf(locale)],
                    [locale] { return buildUtf16Table(tableName(DBList::toICONVLocale(), locale)); });
}

int CodePageCache::byteOf(const WideTable& table, uint32_t c) {
    constexpr uint32_t kUndefined = 0xFFFD;  // what the table holds for an undefined byte
    if (c == kUndefined) return -1;
    if (c < 256 && static_cast<uint32_t>(table[c]) == c) return static_cast<int>(c);
    for (int b = 0; b < 256; ++b) {
        if (static_cast<uint32_t>(table[b]) == c) return b;
    }
    return -1;
}

const CodePageCache::WideTable& CodePageCache::utf16ReadTable(TAVOLocale locale) {
    Slot<WideTable>& slot = s_utf16ReadSlots[slotOf(locale)];
    if (slot.ready.load(std::memory_order_acquire)) return slot.table;
    // Made from the other two tables, which take the build lock themselves,
    // so it is made before that lock is taken.
    WideTable table;
    try {
        table = wideTable(locale);
    } catch (const CoreException&) {
        // No platform locale: the code set's own units.
        const Utf16Table& units = utf16Table(locale);
        for (int b = 0; b < 256; ++b) table[b] = units.defined[b] ? static_cast<wchar_t>(units.unit[b]) : L'\uFFFD';
    }
    return tableFor(slot, [&table] { return table; });
}

}  // namespace zorvo
