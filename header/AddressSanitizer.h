// Whether this build runs under AddressSanitizer. It must see every
// allocation and free to catch a use after one, so the block caches and
// slabs step aside for the general heap then.
#pragma once

namespace zorvo {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool s_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool s_ADDRESS_SANITIZER = true;
#else
inline constexpr bool s_ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool s_ADDRESS_SANITIZER = false;
#endif

}  // namespace zorvo
