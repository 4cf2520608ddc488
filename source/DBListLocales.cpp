// The two locale tables of DBList: which platform locale and which iconv code
// set convert each server character set. Read by the text conversions.

#include "DBList.h"

namespace zorvo {

namespace {

// Holds the character set names once, in a single constant array, and derives from it two maps
// keyed by TAVOLocale. Each accessor of DBList names the column it wants, buildTable walks the
// rows and copies that column, and the result is kept in a static local of the accessor. The maps
// are therefore built on first use, and later calls hand out a reference to the same object.
struct LocaleRow {
    TAVOLocale locale;
    const char* unixLocale;
    const char* iconvCodeSet;
};

// One row per character set; UTF_8 has no conversion and no row.
constexpr LocaleRow s_localeRows[] = {
    {Unicode, "UNICODE", "UNICODE"},
    {ASCII, "en_US", "ASCII"},
    {iso8859_1, "en_US.ISO8859-1", "ISO8859-1"},
    {iso8859_2, "pl_PL.ISO8859-2", "ISO8859-2"},
    {iso8859_3, "unknown", "ISO8859-3"},
    {iso8859_4, "unknown", "ISO8859-4"},
    {iso8859_5, "ru_RU.ISO8859-5", "ISO8859-5"},
    {iso8859_6, "ar_SA.ISO8859-6", "ISO8859-6"},
    {iso8859_7, "el_GR.ISO8859-7", "ISO8859-7"},
    {iso8859_8, "he_IL.ISO8859-8", "ISO8859-8"},
    {iso8859_9, "tr_TR.ISO8859-9", "ISO8859-9"},
    {iso8859_10, "unknown", "ISO8859-10"},
    {iso8859_11, "unknown", "ISO8859-11"},
    {iso8859_12, "unknown", "ISO8859-12"},
    {iso8859_13, "lt_LT.ISO8859-13", "ISO8859-13"},
    {iso8859_14, "cy_GB.ISO8859-14", "ISO8859-14"},
    {iso8859_15, "gd_GB.ISO8859-15", "ISO8859-15"},
    {iso8859_16, "unknown", "ISO8859-16"},
    {LatinA, "ar_SA.ISO8859-6", "ARABIC"},
    {LatinC, "ru_RU.ISO8859-5", "CYRILLIC"},
    {LatinG, "el_GR.ISO8859-7", "GREEK"},
    {LatinH, "he_IL.ISO8859-8", "HEBREW"},
    {LatinT, "th_TH", "unknown"},
    {Latin1, "en_US.ISO8859-1", "LATIN-1"},
    {Latin2, "pl_PL.ISO8859-2", "LATIN-2"},
    {Latin3, "unknown", "LATIN-3"},
    {Latin4, "unknown", "LATIN-4"},
    {Latin5, "tr_TR.ISO8859-9", "LATIN-5"},
    {Latin6, "unknown", "LATIN-6"},
    {Latin7, "lt_LT.ISO8859-13", "LATIN-7"},
    {Latin8, "cy_GB.ISO8859-14", "LATIN-8"},
    {Latin9, "gd_GB.ISO8859-15", "LATIN-9"},
    {Latin10, "unknown", "LATIN-10"},
    {CP866, "unknown", "CP866"},
    {CP874, "th_TH", "CP874"},
    {CP1250, "unknown", "CP1250"},
    {CP1251, "bg_BG", "CP1251"},
    {CP1252, "unknown", "CP1252"},
    {CP1253, "unknown", "CP1253"},
    {CP1254, "unknown", "CP1254"},
    {CP1255, "yi_US", "CP1255"},
    {CP1256, "unknown", "CP1256"},
    {CP1257, "unknown", "CP1257"},
    {CP1258, "unknown", "CP1258"},
};

// The pointer to member selects the column, so one loop serves both tables. emplace keeps the
// first entry for a key: a second row for the same locale would be ignored silently.
std::map<TAVOLocale, std::string> buildTable(const char* LocaleRow::*column) {
    std::map<TAVOLocale, std::string> table;
    for (const LocaleRow& row : s_localeRows) table.emplace(row.locale, row.*column);
    return table;
}

}  // namespace

// The static local is initialised once, even when several threads make the first call together,
// and is const afterwards.
const std::map<TAVOLocale, std::string>& DBList::toUnixLocale() {
    static const std::map<TAVOLocale, std::string> table = buildTable(&LocaleRow::unixLocale);
    return table;
}

// A key that is found can still map to the literal text "unknown": LatinT gives "unknown" here but
// "th_TH" in toUnixLocale, and CP866 gives "CP866" here but "unknown" there.
const std::map<TAVOLocale, std::string>& DBList::toICONVLocale() {
    static const std::map<TAVOLocale, std::string> table = buildTable(&LocaleRow::iconvCodeSet);
    return table;
}

}  // namespace zorvo
