// Token construction, the token list's insertion and removal with its
// errors, and the enumerator's moves at both ends.

#include "dbapi/preparser/tokenList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CoreException.h"
#include "TokenText.h"

using namespace zorvo;
using zorvo_test::tokenText;

namespace {

// Exercises tokens, the list that links them and the enumerator by direct calls, with no SQL text
// parsed. The list tests compare the content as one string of TYPE:text items from tokenText, and
// walk the Previous links separately, because a forward reading alone would miss a broken back
// link. Error tests hand a callable to expectInternal, which demands an internal error and
// compares the part of its message that detailOf cuts out. Each test builds its own list, and
// within a test every step depends on the state the earlier ones left.
std::wstring detailOf(const CoreException& e) {
    const std::wstring m = e.wwhat();
    const size_t at = m.find(L"; Details: ");
    // The marker is 11 characters long, so the detail starts right behind it. A message without
    // the marker comes back whole and so shows up in full in the failed comparison.
    return at == std::wstring::npos ? m : m.substr(at + 11);
}

// A call that returns normally is reported without ending the test, so later checks still run.
// Only CoreException is caught here; another exception type passes through to the test framework.
template <typename F>
void expectInternal(F&& call, const std::wstring& detail) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const CoreException& e) {
        EXPECT_EQ(e.code(), ERROR_INTERNAL);
        EXPECT_EQ(detailOf(e), detail);
    }
}

TEST(Token, UpperFormWritesReservedWordsInUpperCase) {
    // Here `written` is the expected Lexeme after construction. "By" with upper form "BY" is
    // rewritten to "BY", while "order" stays as typed because ORDER is not in the reserved set.
    // The upper form is kept unchanged in both cases.
    struct Case {
        std::wstring lexeme, upper, written;
    } cases[] = {
        {L"select", L"SELECT", L"SELECT"}, {L"By", L"BY", L"BY"},       {L"%sqlupper", L"%SQLUPPER", L"%SQLUPPER"},
        {L"order", L"ORDER", L"order"},    {L"Name", L"NAME", L"Name"}, {L"round", L"ROUND", L"round"},
        {L"call", L"CALL", L"call"},       {L"explain", L"EXPLAIN", L"explain"},
    };
    for (const Case& c : cases) {
        const Token t(Token::ID, c.lexeme, c.upper);
        EXPECT_EQ(t.Lexeme, c.written);
        EXPECT_EQ(t.UpperLexeme, c.upper);
        EXPECT_TRUE(t.UpperEquals(c.upper));
    }
    // Without an upper form the constructor converts nothing: UpperLexeme is then the text as
    // given, here still lower case. Code that compares upper forms must therefore supply one.
    const Token plain(Token::ID, L"select");
    EXPECT_EQ(plain.Lexeme, L"select");
    EXPECT_EQ(plain.UpperLexeme, L"select");
    EXPECT_FALSE(plain.m_replaced);
    EXPECT_EQ(plain.m_format, Token::UNDEFINED);
    // The search runs over the upper form, not over the lexeme "x". "_JSON" is found inside
    // "MY_JSON_COL", but "JSON" fails for want of the underscore.
    EXPECT_TRUE(Token(Token::ID, L"x", L"MY_JSON_COL").UpperContains(L"_JSON"));
    EXPECT_FALSE(Token(Token::ID, L"x", L"JSON").UpperContains(L"_JSON"));
    EXPECT_EQ(Token().TokenTypeGet(), Token::UNKNOWN);
    EXPECT_EQ(Token(Token::COMMA).Lexeme, L"");
}

TEST(Token, CopiesOwnTheirTextAndBorrowedTextIsViewed) {
    // A token made from strings owns its text: copies and moved-to tokens
    // keep it after the original is gone, in both forms. Long texts, so no
    // short-string buffer hides a copy that points into the original.
    const std::wstring lexeme(40, L'a'), upper(40, L'A');
    // On the heap, so that reset() can destroy the original while its copies are still in scope.
    auto original = std::make_unique<Token>(Token::ID, lexeme, upper);
    Token copy(*original);
    Token assigned;
    assigned = *original;
    // The move comes last because the two copies need the original's text intact.
    Token moved(std::move(*original));
    original.reset();
    for (const Token* t : {&copy, &assigned, &moved}) {
        EXPECT_EQ(t->Lexeme, lexeme);
        EXPECT_EQ(t->UpperLexeme, upper);
    }
    const Token& self = copy;
    copy = self;  // self-assignment keeps the text
    EXPECT_EQ(copy.Lexeme, lexeme);

    // A borrowed token views the text it was cut from, and so do its copies.
    const std::wstring text = L"select name";
    // The view is cut from a view, not from the string: substr on a std::wstring would give a
    // temporary, and the token would be left pointing at freed text. Offset 7 skips "select ".
    const std::wstring_view name = std::wstring_view(text).substr(7);
    const Token borrowed = Token::Borrowing(Token::ID, name, L"NAME");
    const Token borrowedCopy(borrowed);
    // Comparing addresses proves that the text was not copied; comparing characters could not
    // tell. It also means that `text` must outlive both tokens.
    EXPECT_EQ(borrowedCopy.Lexeme.data(), text.data() + 7);
    EXPECT_EQ(borrowedCopy.UpperLexeme, L"NAME");

    // The text joins with wide strings and characters like a std::wstring.
    EXPECT_EQ(L'[' + borrowed.Lexeme + L']', L"[name]");
    EXPECT_EQ(std::wstring(L"x.") + borrowed.Lexeme + L".y", L"x.name.y");
    EXPECT_TRUE(L"name" == borrowed.Lexeme);
    EXPECT_TRUE(borrowed.Lexeme != std::wstring(L"nam"));
}

TEST(TokenList, InsertsAtBothEndsAndBetween) {
    TokenList list;
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    TokenListNode* b = list.Append(Token(Token::ID, L"b"));
    list.Prepend(Token(Token::ID, L"a"));
    TokenListNode* d = list.Append(Token(Token::ID, L"d"));
    // The list grows as b, ab, abd, abcd, abcde, 0abcde, and last b2 goes in behind b. Inserting
    // after the last node must move the tail, and inserting before First() must move the head. The
    // pointers b and d stay usable across the insertions in between.
    list.InsertBefore(d, Token(Token::ID, L"c"));
    list.InsertAfter(d, Token(Token::ID, L"e"));
    list.InsertBefore(list.First(), Token(Token::ID, L"0"));
    list.InsertAfter(b, Token(Token::ID, L"b2"));
    EXPECT_EQ(tokenText(&list), L"ID:0 ID:a ID:b ID:b2 ID:c ID:d ID:e");
    EXPECT_EQ(list.Count(), 7u);
    EXPECT_EQ(list.First()->GetValue()->Lexeme, L"0");
    EXPECT_EQ(list.Last()->GetValue()->Lexeme, L"e");
    EXPECT_EQ(list.First()->Previous(), nullptr);
    EXPECT_EQ(list.Last()->Next(), nullptr);
    // Walking back gives the same nodes in reverse.
    std::wstring back;
    // Lexemes are appended whole, so "b2" still reads forwards within the reversed text: e, d, c,
    // b2, b, a, 0.
    for (TokenListNode* n = list.Last(); n; n = n->Previous()) back += n->GetValue()->Lexeme;
    EXPECT_EQ(back, L"edcb2ba0");
}

TEST(TokenList, RemovesAndKeepsHeadAndTail) {
    TokenList list;
    TokenListNode* only = list.Append(Token(Token::ID, L"x"));
    // Removing the sole node has to clear head and tail together; the appends below then start
    // from an empty list again.
    list.Remove(only);
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);

    TokenListNode* a = list.Append(Token(Token::ID, L"a"));
    TokenListNode* b = list.Append(Token(Token::ID, L"b"));
    TokenListNode* c = list.Append(Token(Token::ID, L"c"));
    // The removals cover a middle node, then the head, then the tail. After the last one c is the
    // only node left, so it must be the tail as well as the head.
    list.Remove(b);
    EXPECT_EQ(tokenText(&list), L"ID:a ID:c");
    EXPECT_EQ(a->Next(), c);
    EXPECT_EQ(c->Previous(), a);
    list.Remove(a);
    EXPECT_EQ(list.First(), c);
    list.Append(Token(Token::ID, L"d"));
    list.Remove(list.Last());
    EXPECT_EQ(list.Last(), c);
    EXPECT_EQ(list.Count(), 1u);
}

TEST(TokenList, ManyNodesRemovedAndAddedKeepTheirOrder) {
    // More nodes than one block holds, with removed rooms used again.
    TokenList list;
    std::vector<TokenListNode*> nodes;
    for (int i = 0; i < 100; ++i) nodes.push_back(list.Append(Token(Token::CONSTANT, std::to_wstring(i))));
    // Takes out the 50 even numbers and leaves 1, 3, ... 99 in their order. The 50 nodes prepended
    // next bring the count back to 100.
    for (int i = 0; i < 100; i += 2) list.Remove(nodes[i]);
    for (int i = 100; i < 150; ++i) list.Prepend(Token(Token::CONSTANT, std::to_wstring(i)));
    ASSERT_EQ(list.Count(), 100u);
    std::wstring expected;
    // Each prepend goes in front of the one before, so the list starts with 149 and falls to 100
    // before the odd numbers begin. That puts "1" at index 50.
    for (int i = 149; i >= 100; --i) expected += std::to_wstring(i) + L',';
    for (int i = 1; i < 100; i += 2) expected += std::to_wstring(i) + L',';
    std::wstring forward, backward;
    for (TokenListNode* n = list.First(); n; n = n->Next()) forward += n->GetValue()->Lexeme + L',';
    // Each text is inserted at the front, so the backward walk yields the same string as the
    // forward one.
    for (TokenListNode* n = list.Last(); n; n = n->Previous()) backward.insert(0, n->GetValue()->Lexeme + L',');
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
    EXPECT_EQ(list.GetToken(50)->Lexeme, L"1");
}

TEST(TokenList, ReservedAndClearedListsKeepWorking) {
    // A reservation smaller than what follows, then a cleared list filled
    // again past its first block.
    TokenList list;
    // A reservation is no limit: 40 tokens follow a reservation of 3.
    list.Reserve(3);
    for (int i = 0; i < 40; ++i) list.Append(Token(Token::CONSTANT, std::to_wstring(i)));
    EXPECT_EQ(list.Count(), 40u);
    EXPECT_EQ(list.GetToken(39)->Lexeme, L"39");
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    list.Reserve(2);
    for (int i = 0; i < 70; ++i) list.Append(Token(Token::ID, L"n" + std::to_wstring(i)));
    // Drops n0 and puts "first" in its place, so the count stays 70 and n69 keeps index 69.
    list.Remove(list.First());
    list.Prepend(Token(Token::ID, L"first"));
    EXPECT_EQ(list.Count(), 70u);
    EXPECT_EQ(list.GetToken(0)->Lexeme, L"first");
    EXPECT_EQ(list.GetToken(69)->Lexeme, L"n69");
}

TEST(TokenList, RemoveAndIndexErrors) {
    TokenList list;
    // A node that belongs to no list. The list is still empty when it is passed, so the empty-list
    // error is the one reported.
    TokenListNode stray(Token(Token::ID, L"s"));
    expectInternal([&] { list.Remove(nullptr); }, L"Attempt to remove null node, TokenListNode");
    expectInternal([&] { list.Remove(&stray); }, L"Attempt to remove node from empty list, TokenListNode");
    expectInternal([&] { list.GetToken(0); }, L"index 0 ArgumentOutOfRange_Index");
    // On an empty list a negative index fails like any other, and the message carries the index as
    // passed.
    expectInternal([&] { list.GetToken(-1); }, L"index -1 ArgumentOutOfRange_Index");
    list.Append(Token(Token::ID, L"a"));
    list.Append(Token(Token::ID, L"b"));
    // With two tokens, index 2 equals the count and is the first one out of range.
    expectInternal([&] { list.GetToken(2); }, L"index 2 ArgumentOutOfRange_Index");
    expectInternal([&] { list.SetToken(7, Token()); }, L"index 7 ArgumentOutOfRange_Index");
    EXPECT_EQ(list.GetToken(1)->Lexeme, L"b");
    // Once the list has a token, a negative index means the first one, for reading and for writing
    // alike. So SetToken(-1) below replaces "a", after SetToken(1) has replaced "b".
    EXPECT_EQ(list.GetToken(-5)->Lexeme, L"a");
    list.SetToken(1, Token(Token::CONSTANT, L"5"));
    list.SetToken(-1, Token(Token::OP, L"="));
    EXPECT_EQ(tokenText(&list), L"OP:= CONSTANT:5");
}

TEST(LinkedListEnumerator, MovesAndStopsAtBothEnds) {
    TokenList list;
    for (const wchar_t* t : {L"a", L"b", L"c"}) list.Append(Token(Token::ID, t));
    LinkedListEnumerator e = list.GetEnumerator();
    EXPECT_EQ(e.Count(), 3u);
    // A new enumerator stands on no token, so a move must come before Current() is used.
    EXPECT_EQ(e.Current(), nullptr);
    ASSERT_TRUE(e.MovePrevious());  // from the start: the last token
    EXPECT_EQ(e.Current()->Lexeme, L"c");
    ASSERT_TRUE(e.MovePrevious());
    EXPECT_EQ(e.Current()->Lexeme, L"b");
    LinkedListEnumerator copy = e;  // a copy moves on its own
    ASSERT_TRUE(copy.MoveNext());
    EXPECT_EQ(copy.Current()->Lexeme, L"c");
    EXPECT_EQ(e.Current()->Lexeme, L"b");
    // This move goes from b to a and still succeeds; the next one leaves the list.
    EXPECT_TRUE(e.MovePrevious());
    EXPECT_FALSE(e.MovePrevious());  // ran off the front
    // Having run off an end, the enumerator refuses moves in both directions until Reset(). A
    // fresh one differs: its first MovePrevious() goes to the last token.
    EXPECT_FALSE(e.MoveNext());
    EXPECT_FALSE(e.MovePrevious());
    EXPECT_EQ(e.Current(), nullptr);
    e.Reset();
    std::wstring forward;
    while (e.MoveNext()) forward += e.Current()->Lexeme;
    EXPECT_EQ(forward, L"abc");
    // The loop ended by running off the back, which blocks both directions just as the front did.
    EXPECT_FALSE(e.MoveNext());
    EXPECT_FALSE(e.MovePrevious());

    TokenList empty;
    LinkedListEnumerator none = empty.GetEnumerator();
    EXPECT_FALSE(none.MoveNext());
    // Puts the enumerator back to its start, so that the backward move is also tried from there
    // and not after a failed move.
    none.Reset();
    EXPECT_FALSE(none.MovePrevious());
}

}  // namespace
