// Variable's allocation functions. Values are made in great numbers (one
// per decoded list item, ten a row when a result is fetched), so their
// blocks are carved in order out of 16 KiB slabs that the making thread
// owns, with a small per-thread cache of freed blocks in front; malloc and
// free are called once a slab instead of once a value.
//
// A slab counts the blocks it has handed out and not had back; it goes back
// to the heap when its owner has moved on to another slab (or ended) and
// its last block is freed, on whichever thread that happens (a thread
// counts its frees of one slab in a row and hands them over at once, when
// it frees a block of another slab or ends). A freed block
// is reused through the cache of the thread that frees it; otherwise its
// space comes back only with the whole slab, so one long-lived value keeps
// its slab allocated.

#include "VariableBlocks.h"

#include "AddressSanitizer.h"

#include "zorvocore/Variable.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace zorvo {

namespace {

// AddressSanitizer gets the general heap, block by block.
constexpr bool s_SLABS = !s_ADDRESS_SANITIZER;

constexpr std::size_t s_SLAB_BYTES = 16 * 1024;  // also the slab's alignment
constexpr std::size_t s_BLOCK_BYTES = sizeof(Variable);
// Blocks a thread's cache keeps at most (8 KB of 32-byte values).
constexpr unsigned s_MAX_CACHED = 256;
// Stands for the blocks the owner may still hand out: no count of frees
// can reach it while the slab is being carved.
constexpr int64_t s_OWNED = int64_t{1} << 40;

struct alignas(64) Slab {
    // s_OWNED less the blocks freed while the owner carves the slab; then
    // the blocks handed out and not yet freed.
    std::atomic<int64_t> live;
};
constexpr std::size_t s_FIRST_BLOCK = sizeof(Slab);
constexpr std::size_t s_BLOCKS = (s_SLAB_BYTES - s_FIRST_BLOCK) / s_BLOCK_BYTES;
static_assert(s_BLOCKS > 1 && s_BLOCK_BYTES % alignof(Variable) == 0);

struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= sizeof(Variable));

Slab* slabOf(void* block) {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(s_SLAB_BYTES - 1));
}

void* blockAt(Slab* slab, std::size_t index) {
    return reinterpret_cast<unsigned char*>(slab) + s_FIRST_BLOCK + index * s_BLOCK_BYTES;
}

std::atomic<int64_t> s_liveSlabs{0};

Slab* newSlab() {
    Slab* slab = new (::operator new(s_SLAB_BYTES, std::align_val_t{s_SLAB_BYTES})) Slab{s_OWNED};
    s_liveSlabs.fetch_add(1, std::memory_order_relaxed);
    return slab;
}

// Takes `count` off the slab's live count; whoever brings it to 0 frees it.
void release(Slab* slab, int64_t count) {
    if (slab->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
        slab->~Slab();
        ::operator delete(slab, std::align_val_t{s_SLAB_BYTES});
        s_liveSlabs.fetch_sub(1, std::memory_order_relaxed);
    }
}

// Plain data without a destructor, so it stays usable to the very end of the
// thread (a value made or freed by another thread-local object's destructor
// included); the drain below empties and closes it when the thread ends.
struct ThreadBlocks {
    FreeBlock* head;    // the cache of freed blocks
    unsigned count;
    Slab* slab;         // being carved, or null
    std::size_t next;   // its next block
    // Frees past the cache, counted here while they come from one slab (as
    // when a whole result is freed) and taken off its count at once.
    Slab* freedSlab;
    int64_t freed;
    bool armed;         // the drain is registered for this thread
    bool closed;        // the thread is ending: no cache, no slab kept
};
thread_local ThreadBlocks t_blocks;

void flushFreed(ThreadBlocks& t) {
    if (t.freedSlab == nullptr) return;
    release(t.freedSlab, t.freed);
    t.freedSlab = nullptr;
    t.freed = 0;
}

// The owner gives the slab up: the blocks it did not hand out leave the count.
void retire(ThreadBlocks& t) {
    if (t.slab == nullptr) return;
    release(t.slab, s_OWNED - static_cast<int64_t>(t.next));
    t.slab = nullptr;
}

struct Drain {
    bool armed = false;
    ~Drain() {
        ThreadBlocks& t = t_blocks;
        t.closed = true;
        while (FreeBlock* block = t.head) {
            t.head = block->next;
            release(slabOf(block), 1);
        }
        t.count = 0;
        flushFreed(t);
        retire(t);
    }
};
thread_local Drain t_drain;

void arm(ThreadBlocks& t) {
    if (t.armed) return;
    t_drain.armed = true;  // first use in this thread constructs it
    t.armed = true;
}

void* allocate() {
    ThreadBlocks& t = t_blocks;
    if (FreeBlock* block = t.head) {
        t.head = block->next;
        --t.count;
        return block;
    }
    if (t.slab != nullptr && t.next < s_BLOCKS) return blockAt(t.slab, t.next++);
    Slab* slab = newSlab();
    if (t.closed) {
        // A thread that is ending keeps no slab: this one serves one block.
        release(slab, s_OWNED - 1);
        return blockAt(slab, 0);
    }
    retire(t);
    arm(t);
    t.slab = slab;
    t.next = 1;
    return blockAt(slab, 0);
}

void deallocate(void* block) {
    ThreadBlocks& t = t_blocks;
    if (t.closed) {
        release(slabOf(block), 1);
        return;
    }
    arm(t);
    if (t.count < s_MAX_CACHED) {
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = t.head;
        t.head = freed;
        ++t.count;
        return;
    }
    Slab* slab = slabOf(block);
    if (slab != t.freedSlab) {
        flushFreed(t);
        t.freedSlab = slab;
    }
    ++t.freed;
}

}  // namespace

bool variableSlabsInUse() { return s_SLABS; }

int64_t liveVariableSlabs() { return s_liveSlabs.load(std::memory_order_relaxed); }

void* Variable::operator new(std::size_t size) {
    if (s_SLABS && size == s_BLOCK_BYTES) return allocate();
    return ::operator new(size);
}

void Variable::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (s_SLABS && size == s_BLOCK_BYTES) {
        deallocate(block);
        return;
    }
    ::operator delete(block);
}

}  // namespace zorvo
