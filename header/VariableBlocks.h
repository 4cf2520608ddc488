// VariableBlocks: the small-block allocator that Variables and array slot
// arrays are carved from (see source/VariableBlocks.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvo {

// The largest block the slabs serve.
inline constexpr std::size_t s_SMALL_BLOCK_BYTES = 256;

// A block of 1 to s_SMALL_BLOCK_BYTES bytes, aligned for pointers and
// 64-bit values, from the calling thread's slab of its size class; it may
// be freed on any thread, with the same `bytes`. Throws std::bad_alloc.
void* allocateSmallBlock(std::size_t bytes);
void freeSmallBlock(void* block, std::size_t bytes) noexcept;

// False when blocks come from the general heap one by one
// (AddressSanitizer builds).
bool variableSlabsInUse();
// Slabs allocated and not yet given back, over all threads and classes.
int64_t liveVariableSlabs();

}  // namespace zorvo
