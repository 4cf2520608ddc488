// The small-block allocator behind Variable and array slot arrays. Values
// are made in great numbers (one per decoded list item, ten a row when a
// result is fetched, and each row's array of slots), so blocks of up to
// 256 bytes are carved in order out of 16 KiB slabs that the making thread
// owns, one slab per size class (multiples of 16 bytes), with a small
// per-thread cache of freed blocks of each class in front; malloc and free
// are called once a slab instead of once a block.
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
#include <cassert>
#include <cstdint>
#include <new>

namespace zorvo {

namespace {

// AddressSanitizer gets the general heap, block by block.
constexpr bool s_SLABS = !s_ADDRESS_SANITIZER;

constexpr std::size_t s_SLAB_BYTES = 16 * 1024;  // also the slab's alignment
constexpr std::size_t s_CLASS_BYTES = 16;        // size classes step by this
constexpr std::size_t s_CLASSES = s_SMALL_BLOCK_BYTES / s_CLASS_BYTES;
// Bytes of freed blocks a thread's cache keeps at most, per class.
constexpr std::size_t s_CACHE_BYTES = 8 * 1024;
// Stands for the blocks the owner may still hand out: no count of frees
// can reach it while the slab is being carved.
constexpr int64_t s_OWNED = int64_t{1} << 40;

static_assert(s_SMALL_BLOCK_BYTES % s_CLASS_BYTES == 0);
static_assert(sizeof(Variable) % s_CLASS_BYTES == 0 && sizeof(Variable) <= s_SMALL_BLOCK_BYTES);

struct alignas(64) Slab {
    // s_OWNED less the blocks freed while the owner carves the slab; then
    // the blocks handed out and not yet freed.
    std::atomic<int64_t> live;
};
constexpr std::size_t s_FIRST_BLOCK = sizeof(Slab);

constexpr std::size_t classOf(std::size_t bytes) { return (bytes + s_CLASS_BYTES - 1) / s_CLASS_BYTES - 1; }
constexpr std::size_t blockBytes(std::size_t cls) { return (cls + 1) * s_CLASS_BYTES; }
constexpr std::size_t blocksPerSlab(std::size_t cls) { return (s_SLAB_BYTES - s_FIRST_BLOCK) / blockBytes(cls); }
constexpr unsigned maxCached(std::size_t cls) { return static_cast<unsigned>(s_CACHE_BYTES / blockBytes(cls)); }
static_assert(blocksPerSlab(s_CLASSES - 1) > 1);

struct FreeBlock {
    FreeBlock* next;
};

Slab* slabOf(void* block) {
    return reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(s_SLAB_BYTES - 1));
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

// One size class of one thread.
struct ClassBlocks {
    FreeBlock* head;  // the cache of freed blocks
    unsigned count;
    Slab* slab;          // being carved, or null
    unsigned char* next;  // its next block
    unsigned char* end;   // past its last whole block
    // Frees past the cache, counted here while they come from one slab (as
    // when a whole result is freed) and taken off its count at once.
    Slab* freedSlab;
    int64_t freed;
};

// Plain data without a destructor, so it stays usable to the very end of the
// thread (a value made or freed by another thread-local object's destructor
// included); the drain below empties and closes it when the thread ends.
struct ThreadBlocks {
    ClassBlocks classes[s_CLASSES];
    bool armed;   // the drain is registered for this thread
    bool closed;  // the thread is ending: no cache, no slab kept
};
thread_local ThreadBlocks t_blocks;

void flushFreed(ClassBlocks& c) {
    if (c.freedSlab == nullptr) return;
    release(c.freedSlab, c.freed);
    c.freedSlab = nullptr;
    c.freed = 0;
}

// The owner gives the slab up: the blocks it did not hand out leave the count.
void retire(ClassBlocks& c, std::size_t cls) {
    if (c.slab == nullptr) return;
    const auto carved = static_cast<std::size_t>(c.next - (reinterpret_cast<unsigned char*>(c.slab) + s_FIRST_BLOCK));
    release(c.slab, s_OWNED - static_cast<int64_t>(carved / blockBytes(cls)));
    c.slab = nullptr;
}

struct Drain {
    bool armed = false;
    ~Drain() {
        ThreadBlocks& t = t_blocks;
        t.closed = true;
        for (std::size_t cls = 0; cls < s_CLASSES; ++cls) {
            ClassBlocks& c = t.classes[cls];
            while (FreeBlock* block = c.head) {
                c.head = block->next;
                release(slabOf(block), 1);
            }
            c.count = 0;
            flushFreed(c);
            retire(c, cls);
        }
    }
};
thread_local Drain t_drain;

void arm(ThreadBlocks& t) {
    if (t.armed) return;
    t_drain.armed = true;  // first use in this thread constructs it
    t.armed = true;
}

// A new slab for class `cls`, its first block handed out.
[[gnu::noinline]] void* carveNewSlab(ThreadBlocks& t, std::size_t cls) {
    ClassBlocks& c = t.classes[cls];
    Slab* slab = newSlab();
    unsigned char* first = reinterpret_cast<unsigned char*>(slab) + s_FIRST_BLOCK;
    if (t.closed) {
        // A thread that is ending keeps no slab: this one serves one block.
        release(slab, s_OWNED - 1);
        return first;
    }
    retire(c, cls);
    arm(t);
    c.slab = slab;
    c.next = first + blockBytes(cls);
    c.end = first + blocksPerSlab(cls) * blockBytes(cls);
    return first;
}

inline void* allocate(std::size_t cls) {
    ThreadBlocks& t = t_blocks;
    ClassBlocks& c = t.classes[cls];
    if (FreeBlock* block = c.head) {
        c.head = block->next;
        --c.count;
        return block;
    }
    if (c.next != c.end) {
        void* block = c.next;
        c.next += blockBytes(cls);
        return block;
    }
    return carveNewSlab(t, cls);
}

inline void deallocate(void* block, std::size_t cls) {
    ThreadBlocks& t = t_blocks;
    if (t.closed) {
        release(slabOf(block), 1);
        return;
    }
    arm(t);
    ClassBlocks& c = t.classes[cls];
    if (c.count < maxCached(cls)) {
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = c.head;
        c.head = freed;
        ++c.count;
        return;
    }
    Slab* slab = slabOf(block);
    if (slab != c.freedSlab) {
        flushFreed(c);
        c.freedSlab = slab;
    }
    ++c.freed;
}

}  // namespace

bool variableSlabsInUse() { return s_SLABS; }

int64_t liveVariableSlabs() { return s_liveSlabs.load(std::memory_order_relaxed); }

void* allocateSmallBlock(std::size_t bytes) {
    assert(bytes >= 1 && bytes <= s_SMALL_BLOCK_BYTES);
    if (s_SLABS) return allocate(classOf(bytes));
    return ::operator new(bytes);
}

void freeSmallBlock(void* block, std::size_t bytes) noexcept {
    if (s_SLABS) {
        deallocate(block, classOf(bytes));
        return;
    }
    ::operator delete(block);
}

void* Variable::operator new(std::size_t size) {
    if (size == sizeof(Variable)) return allocateSmallBlock(size);
    return ::operator new(size);
}

void Variable::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    if (size == sizeof(Variable)) {
        freeSmallBlock(block, size);
        return;
    }
    ::operator delete(block);
}

}  // namespace zorvo
