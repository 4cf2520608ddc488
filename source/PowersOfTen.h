// kPowersOfTen: 10^0 to 10^18, every power of ten a signed 64-bit integer
// holds. Internal; shared by the numeric conversions and the result rows'
// decimal times of day.
#pragma once

#include <cstdint>

namespace zorvo {

inline constexpr int64_t kPowersOfTen[19] = {1,
                                             10,
                                             100,
                                             1000,
                                             10000,
                                             100000,
                                             1000000,
                                             10000000,
                                             100000000,
                                             1000000000,
                                             10000000000,
                                             100000000000,
                                             1000000000000,
                                             10000000000000,
                                             100000000000000,
                                             1000000000000000,
                                             10000000000000000,
                                             100000000000000000,
                                             1000000000000000000};

}  // namespace zorvo
