// VIDEVOV_ASAN: defined where AddressSanitizer instruments the build (clang or gcc).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VIDEVOV_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VIDEVOV_ASAN)
#define VIDEVOV_ASAN 1
#endif
