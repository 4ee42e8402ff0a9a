#pragma once

#include <cstddef>

// The bytes the program holds on its heap: AddressSanitizer's own count in a
// sanitizer build, glibc's otherwise; 0 where neither is to be had.
#if defined(__SANITIZE_ADDRESS__)
#define TQ08R_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ08R_HEAP_FROM_SANITIZER 1
#endif
#endif

#ifdef TQ08R_HEAP_FROM_SANITIZER
// The sanitizers' public interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

inline size_t HeapInUse()
{
#ifdef TQ08R_HEAP_FROM_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}
