// VariableBlocks: the slabs that Variables are carved from (see
// source/VariableBlocks.cpp), as far as tests need to see them.
#pragma once

#include <cstdint>

namespace zorvo {

// False when values come from the general heap one by one
// (AddressSanitizer builds).
bool variableSlabsInUse();
// Slabs allocated and not yet given back, over all threads.
int64_t liveVariableSlabs();

}  // namespace zorvo
