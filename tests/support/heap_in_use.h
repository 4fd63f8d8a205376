// How many bytes of heap blocks the program holds now: the measure of the
// tests that check that a request leaves nothing behind.
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_IN_USE_SANITIZER 1
#endif
#endif
#if !defined(_WIN32) && !defined(HEAP_IN_USE_SANITIZER) && defined(__SANITIZE_ADDRESS__)
#define HEAP_IN_USE_SANITIZER 1
#endif
#if defined(HEAP_IN_USE_SANITIZER)
#include <sanitizer/allocator_interface.h>
#elif !defined(_WIN32)
#include <malloc.h>
#endif

// The C runtime's heap on Windows is walked block by block; glibc counts its
// bytes in use; AddressSanitizer's allocator, which replaces both, its own.
inline size_t heapBytesInUse() {
#if defined(_WIN32)
    size_t used = 0;
    _HEAPINFO entry{};
    while (_heapwalk(&entry) == _HEAPOK) {
        if (entry._useflag == _USEDENTRY) used += entry._size;
    }
    return used;
#elif defined(HEAP_IN_USE_SANITIZER)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}
