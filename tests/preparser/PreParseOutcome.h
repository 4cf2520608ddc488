// Runs the pre-parser over one statement and states what came out as text:
// the type, the pre-parsed text, the parameters ("cR:5|?U:?@name", kind,
// mode letter, value, name) and the parameter information ("1: c10" for a
// count of 1 and one lifted marker with cast code 10), so tables of cases
// read like the statements they test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "CoreException.h"
#include "HexText.h"
#include "ListWriter.h"
#include "dbapi/ParameterCollection.h"
#include "dbapi/preparser/preparser.h"

namespace zorvo_test {

struct PreParseOutcome {
    zorvo::StatementType type = zorvo::UPDATE;
    std::wstring text;
    std::wstring params;
    std::string info;  // the parameter-information bytes in hex
};

inline std::wstring describeParameter(const zorvo::Parameter& p) {
    using zorvo::Parameter;
    // By ParameterMode value: Unknown, Input, Both ways, unused, Output,
    // Replaced literal, Default, return Value.
    static const wchar_t modes[] = L"UIB?ORDV";
    std::wstring out(1, p.GetParamType() ? p.GetParamType() : L'0');
    out += p.GetMode() >= 0 && p.GetMode() <= Parameter::RETURN_VALUE ? modes[p.GetMode()] : L'!';
    out += L':';
    const zorvo::Variable* v = p.GetValue();
    if (v == nullptr) {
        out += L"<null>";
    } else if (v->get_type() == zorvo::Variable::WCHARS) {
        out += v->get_wstring();
    } else if (v->get_type() == zorvo::Variable::BYTES) {
        const std::string hex = toHex(v->get_bytes(), v->get_length());
        out += L"0x" + std::wstring(hex.begin(), hex.end());
        if (p.type != -2) out += L"<type " + std::to_wstring(p.type) + L">";
    } else if (v->is_none()) {
        out += L"-";
    } else {
        out += L"<type " + std::to_wstring(v->get_type()) + L">";
    }
    if (!p.GetName().empty()) out += L"@" + p.GetName();
    if (p.isExecParam()) out += L"#exec";
    return out;
}

inline std::wstring describeParameters(const zorvo::ParameterCollection& coll) {
    std::wstring out;
    for (size_t i = 0; i < coll.size(); ++i) {
        if (i) out += L'|';
        out += describeParameter(*coll.get(i));
    }
    return out;
}

// The expected information bytes for "N: k c k c ...": small integers and
// one-character texts, encoded independently of the list writer.
inline std::string infoHex(const std::string& layout) {
    auto integer = [](int v) {
        char b[8];
        if (v == 0) return std::string("0204");
        std::snprintf(b, sizeof b, "0304%02X", v);
        return std::string(b);
    };
    const size_t colon = layout.find(':');
    std::string out = integer(std::stoi(layout.substr(0, colon)));
    size_t at = colon + 1;
    while (at < layout.size()) {
        while (at < layout.size() && layout[at] == ' ') ++at;
        if (at >= layout.size()) break;
        const char kind = layout[at++];
        size_t end = layout.find(' ', at);
        if (end == std::string::npos) end = layout.size();
        out += kind == 'c' ? "030163" : "03013F";
        out += integer(std::stoi(layout.substr(at, end - at)));
        at = end;
    }
    return out;
}

inline PreParseOutcome preparse(const std::wstring& sql, bool delimitedIds = false) {
    zorvo::PreParser p(delimitedIds, 0);
    zorvo::ParameterCollection coll;
    std::unique_ptr<zorvo::PreParseResult> r = p.PreParse(sql, &coll);
    PreParseOutcome out;
    out.type = r->p_eStmtType;
    out.text = r->sResult;
    out.params = describeParameters(coll);
    const zorvo::ListWriter* info = p.ParamInfoGet();
    out.info = toHex(info->getBuffer(), static_cast<size_t>(info->getOffset()));
    return out;
}

// One row of a table of statements and what their pre-parse gives.
struct PreParseCase {
    std::wstring sql;
    zorvo::StatementType type;
    std::wstring text;
    std::wstring params;
    std::string info;  // "N: kind cast ..." (see infoHex)
};

inline void PrintTo(const PreParseCase& c, std::ostream* os) { *os << std::string(c.sql.begin(), c.sql.end()); }

// Pre-parses `sql` and checks the text, the parameters and the information.
inline PreParseOutcome expectPreParse(const std::wstring& sql, const std::wstring& text, const std::wstring& params,
                                      const std::string& info) {
    PreParseOutcome out = preparse(sql);
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(out.params, params);
    EXPECT_EQ(out.info, infoHex(info));
    return out;
}

inline void expectPreParse(const PreParseCase& c) {
    EXPECT_EQ(expectPreParse(c.sql, c.text, c.params, c.info).type, c.type);
}

// The detail of the error a pre-parse fails with, or "" when it succeeds.
inline std::wstring preparseError(const std::wstring& sql, zorvo::ErrorCode& code) {
    try {
        preparse(sql);
    } catch (const zorvo::CoreException& e) {
        code = e.code();
        const std::wstring m = e.wwhat();
        const size_t at = m.find(L"; Details: ");
        return at == std::wstring::npos ? m : m.substr(at + 11);
    }
    code = zorvo::ERROR_NO_ERROR;
    return L"";
}

}  // namespace zorvo_test
