#pragma once
// Whether this build runs under AddressSanitizer, whose allocator keeps its
// own books (freed memory is quarantined, the C library's heap figures do not
// see it): a test about the process's memory checks only that it is harmless.

namespace TestSupport {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool addressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif
#else
inline constexpr bool addressSanitized = false;
#endif

} // namespace TestSupport
