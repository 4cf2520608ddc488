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
#include <new>
#include <utility>

#include "dbapi/preparser/token.h"

namespace zorvo {

class TokenListNode final {
public:
    explicit TokenListNode(Token&& value) : m_Value(std::move(value)) {}
    // The token made in place by `make()`, which returns it by value.
    template <typename Make>
    TokenListNode(std::in_place_t, Make&& make) : m_Value(make()) {}
    ~TokenListNode() = default;

    TokenListNode(const TokenListNode&) = delete;
    TokenListNode& operator=(const TokenListNode&) = delete;

    Token* GetValue() { return &m_Value; }
    const Token* GetValue() const { return &m_Value; }
    // Replaces the token, destroying the old one.
    void SetValue(Token&& value) { m_Value = std::move(value); }
    TokenListNode* Previous() const { return m_Previous; }
    TokenListNode* Next() const { return m_Next; }
    void SetPrevious(TokenListNode* node) { m_Previous = node; }
    void SetNext(TokenListNode* node) { m_Next = node; }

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
    // Room for `nodes` more nodes (up to one block's worth) in one block,
    // for a caller that knows roughly how many it will append (the
    // tokenizer, from the text length).
    void Reserve(size_t nodes);
    // Destroys every node; the list is empty and keeps its first block.
    void Clear();
    // `node` must be a node of this list.
    virtual TokenListNode* InsertBefore(TokenListNode* node, Token&& token);
    virtual TokenListNode* InsertAfter(TokenListNode* node, Token&& token);
    // Unlinks and destroys `node` (a node of this list) with its token.
    virtual void Remove(TokenListNode* node);
    virtual TokenListNode* First() const { return m_Head; }
    virtual TokenListNode* Last() const { return m_Tail; }

private:
    TokenListNode* NodeAt(std::ptrdiff_t i) const;
    TokenListNode* NewNode(Token&& token);
    // Room for one node: a removed node's, or the next of the current block.
    void* NewRoom() {
        if (m_freeRooms) {
            FreeRoom* room = m_freeRooms;
            m_freeRooms = room->next;
            return room;
        }
        if (m_nextRoom == m_blockEnd) AddBlock(0);
        return m_nextRoom++;
    }
    // Links `node` (new, unlinked) as the last node.
    void LinkAfterTail(TokenListNode* node) {
        node->SetPrevious(m_Tail);
        if (m_Tail) m_Tail->SetNext(node);
        else m_Head = node;
        m_Tail = node;
        ++m_Count;
    }
    void FreeNode(TokenListNode* node);
    void DestroyNodes();

    // Nodes live in blocks the list keeps, chained from the newest. A block
    // holds s_SMALL_BLOCK_NODES rooms (the first of a short statement) or
    // s_MAX_BLOCK_NODES; both sizes come from per-thread caches of freed
    // blocks, so a statement's blocks are reused by the next one instead of
    // going through the general heap (which, for the large ones, would also
    // trim and regrow its top at every statement). A removed node's room
    // joins a chain of free rooms.
    struct alignas(TokenListNode) NodeRoom {
        unsigned char bytes[sizeof(TokenListNode)];
    };
    struct alignas(TokenListNode) Block {
        Block* previous;
        size_t rooms;
        NodeRoom* begin() { return reinterpret_cast<NodeRoom*>(this + 1); }
    };
    struct FreeRoom {
        FreeRoom* next;
    };
    static constexpr size_t s_SMALL_BLOCK_NODES = 64;
    static constexpr size_t s_MAX_BLOCK_NODES = 512;
    static constexpr size_t BlockBytes(size_t nodes) { return sizeof(Block) + nodes * sizeof(NodeRoom); }
    static void FreeBlock(Block* block);
    void AddBlock(size_t nodes);
    Block* m_block = nullptr;
    NodeRoom* m_nextRoom = nullptr;
    NodeRoom* m_blockEnd = nullptr;
    FreeRoom* m_freeRooms = nullptr;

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
