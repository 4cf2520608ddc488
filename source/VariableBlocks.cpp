// Variable's allocation functions: a per-thread cache of freed
// Variable-sized blocks in front of the general heap, so that decoding a
// list (one new value per item) mostly reuses blocks instead of calling
// malloc and free for each.

#include "zorvocore/Variable.h"

#include <new>

namespace zorvo {

namespace {

// AddressSanitizer must see every free to catch a use after it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool s_CACHE_BLOCKS = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool s_CACHE_BLOCKS = false;
#else
constexpr bool s_CACHE_BLOCKS = true;
#endif
#else
constexpr bool s_CACHE_BLOCKS = true;
#endif

// Blocks a thread keeps at most (8 KB of 32-byte values).
constexpr unsigned s_MAX_CACHED = 256;

struct FreeBlock {
    FreeBlock* next;
};
static_assert(sizeof(FreeBlock) <= sizeof(Variable));

// Plain data without a destructor, so it stays usable to the very end of the
// thread (a value freed by another thread-local object's destructor
// included); the drain below empties and closes it when the thread ends.
struct BlockCache {
    FreeBlock* head;
    unsigned count;
    bool armed;   // the drain is registered for this thread
    bool closed;  // the thread is ending: blocks go back to the heap
};
thread_local BlockCache t_cache;

struct CacheDrain {
    bool armed = false;
    ~CacheDrain() {
        t_cache.closed = true;
        while (FreeBlock* block = t_cache.head) {
            t_cache.head = block->next;
            ::operator delete(block);
        }
        t_cache.count = 0;
    }
};
thread_local CacheDrain t_drain;

}  // namespace

void* Variable::operator new(std::size_t size) {
    if (s_CACHE_BLOCKS && size == sizeof(Variable)) {
        if (FreeBlock* block = t_cache.head) {
            t_cache.head = block->next;
            --t_cache.count;
            return block;
        }
    }
    return ::operator new(size);
}

void Variable::operator delete(void* block, std::size_t size) noexcept {
    if (block == nullptr) return;
    BlockCache& cache = t_cache;
    if (s_CACHE_BLOCKS && size == sizeof(Variable) && cache.count < s_MAX_CACHED && !cache.closed) {
        if (!cache.armed) {
            t_drain.armed = true;  // first use in this thread constructs it
            cache.armed = true;
        }
        auto* freed = static_cast<FreeBlock*>(block);
        freed->next = cache.head;
        cache.head = freed;
        ++cache.count;
        return;
    }
    ::operator delete(block);
}

}  // namespace zorvo
