// TokenList: the statement's tokens as a doubly linked list that the
// pre-parser's passes walk, rewrite, insert into and remove from, with its
// node TokenListNode and the cursor LinkedListEnumerator.
//
// Ownership: the list owns its nodes and each node owns its token. Tokens
// are moved into the list by value. Nodes and tokens are handed out as
// non-owning pointers, valid until the node is removed or the list is
// destroyed. An enumerator borrows its list, which must outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dbapi/preparser/token.h"

namespace zorvo {

class TokenListNode final {
public:
    explicit TokenListNode(Token&& value) : m_Value(std::move(value)) {}
    // The token made in place by `make()`, which returns it by value.
    template <typename Make>
    TokenListNode(std::in_place_t, Make&& make) : m_Value(make()) {}
    virtual ~TokenListNode();

    TokenListNode(const TokenListNode&) = delete;
    TokenListNode& operator=(const TokenListNode&) = delete;

    virtual Token* GetValue() { return &m_Value; }
    virtual const Token* GetValue() const { return &m_Value; }
    // Replaces the token, destroying the old one.
    virtual void SetValue(Token&& value) { m_Value = std::move(value); }
    virtual TokenListNode* Previous() const { return m_Previous; }
    virtual TokenListNode* Next() const { return m_Next; }
    virtual void SetPrevious(TokenListNode* node) { m_Previous = node; }
    virtual void SetNext(TokenListNode* node) { m_Next = node; }

private:
    TokenListNode* m_Previous = nullptr;
    TokenListNode* m_Next = nullptr;
    Token m_Value;
};

class LinkedListEnumerator;

class TokenList final {
public:
    TokenList() = default;
    virtual ~TokenList();

    TokenList(const TokenList&) = delete;
    TokenList& operator=(const TokenList&) = delete;

    virtual size_t Count() const { return m_Count; }
    // The token at 0-based position `i` (the first for a negative `i`);
    // ERROR_INTERNAL when there is none.
    virtual Token* GetToken(std::ptrdiff_t i) const;
    // Replaces the token at position `i` (the first node for i <= 0).
    virtual void SetToken(std::ptrdiff_t i, Token&& token);
    // An enumerator before the first node.
    virtual LinkedListEnumerator GetEnumerator() const;
    virtual TokenListNode* Append(Token&& token);
    // Appends the token `make()` returns, built in its node (no move).
    template <typename Make>
    TokenListNode* AppendMade(Make&& make) {
        TokenListNode* node = new (NewRoom()) TokenListNode(std::in_place, make);
        LinkAfterTail(node);
        return node;
    }
    virtual TokenListNode* Prepend(Token&& token);
    // `node` must be a node of this list.
    virtual TokenListNode* InsertBefore(TokenListNode* node, Token&& token);
    virtual TokenListNode* InsertAfter(TokenListNode* node, Token&& token);
    // Unlinks and destroys `node` (a node of this list) with its token.
    virtual void Remove(TokenListNode* node);
    virtual TokenListNode* First() const { return m_Head; }
    virtual TokenListNode* Last() const { return m_Tail; }

private:
    TokenListNode* NodeAt(std::ptrdiff_t i) const;
    // Nodes come from blocks the list keeps (a statement has many small
    // tokens); a removed node's room is used again.
    TokenListNode* NewNode(Token&& token);
    // Room for one node, from the free rooms or the last block.
    void* NewRoom();
    // Links `node` (new, unlinked) as the last node.
    void LinkAfterTail(TokenListNode* node);
    void FreeNode(TokenListNode* node);

    struct alignas(TokenListNode) NodeRoom {
        unsigned char bytes[sizeof(TokenListNode)];
    };
    static constexpr size_t s_BLOCK_NODES = 32;
    std::vector<std::unique_ptr<NodeRoom[]>> m_blocks;
    size_t m_usedInLastBlock = s_BLOCK_NODES;
    std::vector<void*> m_freeRooms;

    size_t m_Count = 0;
    TokenListNode* m_Head = nullptr;
    TokenListNode* m_Tail = nullptr;
};

// A position in a TokenList: before the first node, on a node, or past an
// end (m_bEOF). A value type; copies move independently.
class LinkedListEnumerator {
public:
    explicit LinkedListEnumerator(const TokenList* list) : m_List(list) {}

    // False once an end has been passed; otherwise moves to the next node
    // (the first from the start position) and reports whether one is current.
    bool MoveNext();
    // The same towards the front; from the start position to the last node.
    bool MovePrevious();
    // The current token, or null when no node is current.
    Token* Current() const { return m_Current ? m_Current->GetValue() : nullptr; }
    TokenListNode* CurrentNode() const { return m_Current; }
    size_t Count() const { return m_List->Count(); }
    void Reset() {
        m_Current = nullptr;
        m_bEOF = false;
    }

private:
    const TokenList* m_List;
    TokenListNode* m_Current = nullptr;
    bool m_bEOF = false;
};

inline LinkedListEnumerator TokenList::GetEnumerator() const { return LinkedListEnumerator(this); }

}  // namespace zorvo
