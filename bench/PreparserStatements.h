// The statements the pre-parser benchmarks read, in one place so that the
// pre-parse, the scan it is compared with and the floors all see the same.
#pragma once

#include <string>
#include <vector>

namespace preparser_bench {

// 30 tokens: names, reserved words, operators, a string, numbers, a marker.
inline const std::wstring kSelect =
    L"select a, b, c from orders o where o.id = 42 and o.name like 'abc%' and o.qty > ? order by a desc";

// The INSERT's 500 literals as typed, in four shapes in turn: an integer,
// quoted text, a decimal, a negative integer.
inline std::vector<std::wstring> insertLiterals() {
    std::vector<std::wstring> literals;
    for (int i = 0; i < 500; ++i) {
        switch (i % 4) {
            case 0: literals.push_back(std::to_wstring(i * 37)); break;
            case 1: literals.push_back(L"'name " + std::to_wstring(i) + L"'"); break;
            case 2: literals.push_back(std::to_wstring(i) + L".25"); break;
            default: literals.push_back(L"-" + std::to_wstring(i)); break;
        }
    }
    return literals;
}

inline std::wstring insertWith500Literals() {
    std::wstring sql = L"insert into t (a) values (";
    bool first = true;
    for (const std::wstring& literal : insertLiterals()) {
        if (!first) sql += L", ";
        sql += literal;
        first = false;
    }
    return sql + L")";
}

}  // namespace preparser_bench
