// Variable's allocation functions: a per-thread cache of freed
// Variable-sized blocks in front of the general heap, so that decoding a
// list (one new value per item) and lifting the literals of a statement
// (one value per literal) mostly reuse blocks instead of calling malloc and
// free for each.

#include "ThreadBlockCache.h"
#include "zorvocore/Variable.h"

namespace zorvo {

namespace {

// Blocks a thread keeps at most (32 KB of 32-byte values).
using VariableBlocks = ThreadBlockCache<sizeof(Variable), 1024>;

}  // namespace

void* Variable::operator new(std::size_t size) { return VariableBlocks::allocate(size); }

void Variable::operator delete(void* block, std::size_t size) noexcept { VariableBlocks::release(block, size); }

}  // namespace zorvo
