// The pre-parser's token list, its nodes and its enumerator.

#include "dbapi/preparser/tokenList.h"

#include <new>
#include <string>

#include "CoreException.h"
#include "ThreadBlockCache.h"

namespace zorvo {

namespace {

// A few blocks of each size per thread: enough for statements of a few
// thousand tokens, which then cost no heap call for their nodes.
template <size_t Bytes>
using TokenBlocks = ThreadBlockCache<Bytes, 4>;

}  // namespace

// A block must return to the cache of the size it was allocated with; rooms, set by AddBlock,
// records which of the two that was.
void TokenList::FreeBlock(Block* block) {
    if (block->rooms == s_SMALL_BLOCK_NODES) {
        TokenBlocks<BlockBytes(s_SMALL_BLOCK_NODES)>::release(block, BlockBytes(s_SMALL_BLOCK_NODES));
    } else {
        TokenBlocks<BlockBytes(s_MAX_BLOCK_NODES)>::release(block, BlockBytes(s_MAX_BLOCK_NODES));
    }
}

// The nodes live inside the blocks, so they are destroyed before the blocks are released.
TokenList::~TokenList() {
    DestroyNodes();
    while (Block* block = m_block) {
        m_block = block->previous;
        FreeBlock(block);
    }
}

void TokenList::DestroyNodes() {
    // A node's only part that frees anything is its token's two texts: when
    // no text is an owned copy, there is nothing to destroy node by node.
    if (TokenString::NoneOwned()) {
        m_Head = m_Tail = nullptr;
        m_Count = 0;
        return;
    }
    for (TokenListNode* node = m_Head; node;) {
        // Read first, since the link is gone once the node is destroyed.
        TokenListNode* next = node->Next();
        node->~TokenListNode();
        node = next;
    }
    m_Head = m_Tail = nullptr;
    m_Count = 0;
}

// Empties the list but keeps one block, so refilling it needs no allocation at first. Every
// pointer to a node or its token is invalid afterwards.
void TokenList::Clear() {
    DestroyNodes();
    // These rooms may lie in blocks released below, and those in the block that stays are handed
    // out again from its beginning.
    m_freeRooms = nullptr;
    // Only the oldest block stays.
    while (m_block && m_block->previous) {
        Block* block = m_block;
        m_block = block->previous;
        FreeBlock(block);
    }
    m_nextRoom = m_block ? m_block->begin() : nullptr;
    m_blockEnd = m_block ? m_block->begin() + m_block->rooms : nullptr;
}

// Rooms left over in the previous block are not used again before Clear, because m_nextRoom moves
// to the new block.
void TokenList::AddBlock(size_t nodes) {
    // The first block of a list is small unless more rooms are asked for;
    // every later one is large.
    const bool small = nodes == 0 ? m_block == nullptr : nodes <= s_SMALL_BLOCK_NODES;
    nodes = small ? s_SMALL_BLOCK_NODES : s_MAX_BLOCK_NODES;
    // Keeps the rooms aligned when they follow the block's header directly.
    static_assert(sizeof(Block) % alignof(NodeRoom) == 0);
    void* room = small ? TokenBlocks<BlockBytes(s_SMALL_BLOCK_NODES)>::allocate(BlockBytes(s_SMALL_BLOCK_NODES))
                       : TokenBlocks<BlockBytes(s_MAX_BLOCK_NODES)>::allocate(BlockBytes(s_MAX_BLOCK_NODES));
    auto* block = static_cast<Block*>(room);
    block->previous = m_block;
    block->rooms = nodes;
    m_block = block;
    m_nextRoom = block->begin();
    m_blockEnd = m_nextRoom + nodes;
}

// Makes sure that the next nodes come from one block without an allocation. Requests above a large
// block are cut to its size, the most AddBlock can provide, and the list then grows as usual. On a
// list without blocks both pointers are null and their difference is 0.
void TokenList::Reserve(size_t nodes) {
    if (nodes > s_MAX_BLOCK_NODES) nodes = s_MAX_BLOCK_NODES;
    if (static_cast<size_t>(m_blockEnd - m_nextRoom) < nodes) AddBlock(nodes);
}

TokenListNode* TokenList::NewNode(Token&& token) { return new (NewRoom()) TokenListNode(std::move(token)); }

// The room stays with the list: its memory is reused for a link in the chain of free rooms, so the
// node must not be touched after this.
void TokenList::FreeNode(TokenListNode* node) {
    node->~TokenListNode();
    m_freeRooms = new (static_cast<void*>(node)) FreeRoom{m_freeRooms};
}

// Walks from the head, so the cost grows with i. On a list that is not empty, a negative index
// gives the first node, because only indexes from 0 up are checked against the count.
TokenListNode* TokenList::NodeAt(std::ptrdiff_t i) const {
    if (m_Head == nullptr || (i >= 0 && static_cast<size_t>(i) >= m_Count)) {
        throw CoreException(ERROR_INTERNAL, L"index " + std::to_wstring(i) + L" ArgumentOutOfRange_Index");
    }
    TokenListNode* node = m_Head;
    for (std::ptrdiff_t k = 0; k < i; ++k) node = node->Next();
    return node;
}

Token* TokenList::GetToken(std::ptrdiff_t i) const { return NodeAt(i)->GetValue(); }

void TokenList::SetToken(std::ptrdiff_t i, Token&& token) { NodeAt(i)->SetValue(std::move(token)); }

TokenListNode* TokenList::Append(Token&& token) {
    if (m_Tail == nullptr) return Prepend(std::move(token));
    return InsertAfter(m_Tail, std::move(token));
}

// Also serves Append on an empty list, where the new node becomes head and tail at once.
TokenListNode* TokenList::Prepend(Token&& token) {
    TokenListNode* node = NewNode(std::move(token));
    node->SetNext(m_Head);
    if (m_Head) m_Head->SetPrevious(node);
    m_Head = node;
    if (m_Tail == nullptr) m_Tail = node;
    ++m_Count;
    return node;
}

TokenListNode* TokenList::InsertBefore(TokenListNode* node, Token&& token) {
    // The head has no previous node, and InsertAfter would read through a null pointer.
    if (node == m_Head) return Prepend(std::move(token));
    return InsertAfter(node->Previous(), std::move(token));
}

TokenListNode* TokenList::InsertAfter(TokenListNode* node, Token&& token) {
    TokenListNode* added = NewNode(std::move(token));
    added->SetPrevious(node);
    // Must come before node's own link is changed below, or the rest of the list would be lost.
    added->SetNext(node->Next());
    if (node->Next()) node->Next()->SetPrevious(added);
    node->SetNext(added);
    if (node == m_Tail) m_Tail = added;
    ++m_Count;
    return added;
}

// The node has to belong to this list, which is not checked: a foreign node would spoil this
// list's count, ends and free rooms.
void TokenList::Remove(TokenListNode* node) {
    if (node == nullptr) throw CoreException(ERROR_INTERNAL, "Attempt to remove null node, TokenListNode");
    if (m_Count == 0) throw CoreException(ERROR_INTERNAL, "Attempt to remove node from empty list, TokenListNode");
    if (node->Previous()) node->Previous()->SetNext(node->Next());
    else m_Head = node->Next();
    if (node->Next()) node->Next()->SetPrevious(node->Previous());
    else m_Tail = node->Previous();
    --m_Count;
    FreeNode(node);
}

// A null m_Current means "not started" and also "ran off the end"; m_bEOF tells the two apart.
// Without it, a call after the last node would start again at the first.
bool LinkedListEnumerator::MoveNext() {
    if (m_bEOF) return false;
    m_Current = m_Current ? m_Current->Next() : m_List->First();
    m_bEOF = m_Current == nullptr;
    return !m_bEOF;
}

// On a fresh enumerator this starts at the last node. Once either direction has run out, both
// return false.
bool LinkedListEnumerator::MovePrevious() {
    if (m_bEOF) return false;
    m_Current = m_Current ? m_Current->Previous() : m_List->Last();
    m_bEOF = m_Current == nullptr;
    return !m_bEOF;
}

}  // namespace zorvo
