// The fuzz targets' invariant check: a broken invariant aborts, which
// libFuzzer reports as a finding with the input that caused it.
#pragma once

#include <cstdlib>

inline void check(bool ok) {
    if (!ok) std::abort();
}
