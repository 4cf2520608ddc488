// ThreadBlockCache: a per-thread cache of freed blocks of one size in front
// of the general heap, for the class-specific allocation functions of
// classes that are made and freed in great numbers (a parameter per lifted
// literal), so that most of them reuse a block instead of calling malloc and
// free.
//
// A block may be freed on another thread than the one that made it: it then
// joins that thread's cache. Each thread keeps at most `MaxCached` blocks
// and hands them back to the heap when it ends. Under AddressSanitizer the
// cache is off, so that every free is seen.
#pragma once

#include "AddressSanitizer.h"

#include <cstddef>
#include <new>

namespace zorvo {

template <std::size_t Size, unsigned MaxCached>
class ThreadBlockCache {
public:
    // A block of `size` bytes; a cached one when `size` is Size.
    static void* allocate(std::size_t size) {
        if (s_ENABLED && size == Size) {
            if (FreeBlock* block = t_cache.head) {
                t_cache.head = block->next;
                --t_cache.count;
                return block;
            }
        }
        return ::operator new(size);
    }

    // Frees a block that allocate(size) returned.
    static void release(void* block, std::size_t size) noexcept {
        if (block == nullptr) return;
        Cache& cache = t_cache;
        if (s_ENABLED && size == Size && cache.count < MaxCached && !cache.closed) {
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

private:
    static constexpr bool s_ENABLED = !s_ADDRESS_SANITIZER;

    struct FreeBlock {
        FreeBlock* next;
    };
    static_assert(Size >= sizeof(FreeBlock));

    // Plain data without a destructor, so it stays usable to the very end
    // of the thread (a block freed by another thread-local object's
    // destructor included); the drain below empties and closes it when the
    // thread ends.
    struct Cache {
        FreeBlock* head;
        unsigned count;
        bool armed;   // the drain is registered for this thread
        bool closed;  // the thread is ending: blocks go back to the heap
    };
    struct Drain {
        bool armed = false;
        ~Drain() {
            t_cache.closed = true;
            while (FreeBlock* block = t_cache.head) {
                t_cache.head = block->next;
                ::operator delete(block);
            }
            t_cache.count = 0;
        }
    };
    static inline thread_local Cache t_cache{};
    static inline thread_local Drain t_drain{};
};

}  // namespace zorvo
