// TokenString: the text of a Token. The tokenizer makes it a view into the
// scanner's copies of the statement text (or into a string literal), so a
// token costs no allocation; a token built from a std::wstring owns a copy.
// It reads like a read-only std::wstring: it converts to std::wstring_view,
// compares with any text and joins with std::wstring by "+".
//
// Lifetime: a borrowed text must outlive every TokenString that views it
// (copies included). An owned text lives on the heap and keeps its address
// when the TokenString moves.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zorvo {

class TokenString final {
public:
    TokenString() = default;
    // Owns a copy of `text`.
    TokenString(std::wstring text)
        : m_owned(std::make_unique<std::wstring>(std::move(text))), m_view(*m_owned) {}
    // Views `text`, which must outlive this string and its copies.
    static TokenString Borrow(std::wstring_view text) { return TokenString(Borrowed{text}); }

    TokenString(const TokenString& other)
        : m_owned(other.m_owned ? std::make_unique<std::wstring>(*other.m_owned) : nullptr),
          m_view(m_owned ? std::wstring_view(*m_owned) : other.m_view) {}
    TokenString& operator=(const TokenString& other) {
        if (this != &other) *this = TokenString(other);
        return *this;
    }
    TokenString(TokenString&&) noexcept = default;
    TokenString& operator=(TokenString&&) noexcept = default;

    // Views `text` from now on (as Borrow), dropping an owned copy.
    void SetBorrowed(std::wstring_view text) {
        if (m_owned) m_owned.reset();
        m_view = text;
    }

    std::wstring_view view() const { return m_view; }
    operator std::wstring_view() const { return m_view; }
    std::wstring str() const { return std::wstring(m_view); }

    bool empty() const { return m_view.empty(); }
    size_t size() const { return m_view.size(); }
    const wchar_t* data() const { return m_view.data(); }
    wchar_t operator[](size_t i) const { return m_view[i]; }
    bool starts_with(wchar_t ch) const { return !m_view.empty() && m_view.front() == ch; }
    bool starts_with(std::wstring_view prefix) const { return m_view.starts_with(prefix); }
    // The text from `at` on, as an owned string.
    std::wstring substr(size_t at) const { return std::wstring(m_view.substr(at)); }

    friend bool operator==(const TokenString& a, std::wstring_view b) { return a.m_view == b; }
    friend std::wstring operator+(std::wstring_view a, const TokenString& b) {
        std::wstring out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b.m_view);
        return out;
    }
    friend std::wstring operator+(const TokenString& a, std::wstring_view b) { return std::wstring(a.m_view) += b; }
    friend std::wstring operator+(const TokenString& a, wchar_t b) { return std::wstring(a.m_view) += b; }
    friend std::wstring operator+(wchar_t a, const TokenString& b) { return std::wstring(1, a) += b.m_view; }

private:
    struct Borrowed {
        std::wstring_view text;
    };
    explicit TokenString(Borrowed b) : m_view(b.text) {}

    std::unique_ptr<std::wstring> m_owned;
    std::wstring_view m_view;
};

}  // namespace zorvo
