// TokenString: the text of a Token. The tokenizer makes it a view into the
// scanner's copies of the statement text (or into a string literal), so a
// token costs no allocation; a token built from a std::wstring owns a copy.
// It reads like a read-only std::wstring: it converts to std::wstring_view,
// compares with any text and joins with std::wstring by "+".
//
// Lifetime: a borrowed text must outlive every TokenString that views it
// (copies included). An owned text lives on the heap and keeps its address
// when the TokenString moves; a moved-from TokenString is empty.
//
// The owned copies alive in the process are counted (they are few: the
// tokenizer's tokens only view), so that the teardown of a token list can
// skip the walk over its tokens while there are none.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvo {

class TokenString final {
public:
    TokenString() = default;
    // Owns a copy of `text`.
    TokenString(std::wstring text) { Own(text); }
    // Views `text`, which must outlive this string and its copies.
    static TokenString Borrow(std::wstring_view text) {
        TokenString out;
        out.m_data = text.data();
        out.m_size = text.size();
        return out;
    }

    TokenString(const TokenString& other) {
        if (other.owned()) Own(other.view());
        else {
            m_data = other.m_data;
            m_size = other.m_size;
        }
    }
    TokenString& operator=(const TokenString& other) {
        if (this != &other) *this = TokenString(other);
        return *this;
    }
    TokenString(TokenString&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
        other.m_data = nullptr;
        other.m_size = 0;
    }
    TokenString& operator=(TokenString&& other) noexcept {
        if (this != &other) {
            Release();
            m_data = other.m_data;
            m_size = other.m_size;
            other.m_data = nullptr;
            other.m_size = 0;
        }
        return *this;
    }
    ~TokenString() { Release(); }

    // Views `text` from now on (as Borrow), dropping an owned copy.
    void SetBorrowed(std::wstring_view text) {
        Release();
        m_data = text.data();
        m_size = text.size();
    }

    std::wstring_view view() const { return std::wstring_view(m_data, m_size & s_SIZE); }
    operator std::wstring_view() const { return view(); }
    std::wstring str() const { return std::wstring(view()); }

    // True while no TokenString owns a copy (so destroying any of them
    // frees nothing); read by the thread that owns the strings in question.
    static bool NoneOwned() { return s_ownedCount.load(std::memory_order_relaxed) == 0; }

    bool empty() const { return size() == 0; }
    size_t size() const { return m_size & s_SIZE; }
    const wchar_t* data() const { return m_data; }
    wchar_t operator[](size_t i) const { return m_data[i]; }
    bool starts_with(wchar_t ch) const { return !empty() && m_data[0] == ch; }
    bool starts_with(std::wstring_view prefix) const { return view().starts_with(prefix); }
    // The text from `at` on, as an owned string.
    std::wstring substr(size_t at) const { return std::wstring(view().substr(at)); }

    // Inline: the texts compared are short words, for which a library call
    // costs more than the loop.
    friend bool operator==(const TokenString& a, std::wstring_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < b.size(); ++i) {
            if (a.m_data[i] != b[i]) return false;
        }
        return true;
    }
    friend std::wstring operator+(std::wstring_view a, const TokenString& b) {
        std::wstring out;
        out.reserve(a.size() + b.size());
        out.append(a).append(b.view());
        return out;
    }
    friend std::wstring operator+(const TokenString& a, std::wstring_view b) { return std::wstring(a.view()) += b; }
    friend std::wstring operator+(const TokenString& a, wchar_t b) { return std::wstring(a.view()) += b; }
    friend std::wstring operator+(wchar_t a, const TokenString& b) { return std::wstring(1, a) += b.view(); }

private:
    // Two words: the text and its length, whose top bit says whether the
    // text is an owned new[] copy (so a token stays small: the tokenizer
    // makes one per lexeme).
    static constexpr size_t s_OWNED = size_t{1} << (8 * sizeof(size_t) - 1);
    static constexpr size_t s_SIZE = s_OWNED - 1;

    bool owned() const { return (m_size & s_OWNED) != 0; }
    // Takes a copy of `text` (an empty text is viewed, not copied).
    void Own(std::wstring_view text) {
        if (text.empty()) {
            m_data = L"";
            m_size = 0;
            return;
        }
        wchar_t* copy = new wchar_t[text.size()];
        text.copy(copy, text.size());
        m_data = copy;
        m_size = text.size() | s_OWNED;
        s_ownedCount.fetch_add(1, std::memory_order_relaxed);
    }
    void Release() noexcept {
        if (owned()) {
            delete[] m_data;
            s_ownedCount.fetch_sub(1, std::memory_order_relaxed);
        }
    }

    static inline std::atomic<size_t> s_ownedCount{0};

    const wchar_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace zorvo
