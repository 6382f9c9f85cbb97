#pragma once
// Atomic access to 32-bit counters inside packed shared layouts, where a
// field may sit at any byte offset. Compilers lower atomics on such fields
// to library calls that take a lock private to the process, which would not
// exclude other processes; x86 executes a locked instruction on any address
// atomically for every process that maps it, so that is what is used.
#include <cstdint>
#include <cstring>

namespace platform {

// Adds `value` and returns the new value.
inline int32_t SharedAddFetch32(void* address, int32_t value) {
#if defined(__x86_64__) || defined(__i386__)
    int32_t old = value;
    __asm__ __volatile__("lock; xaddl %0, %1" : "+r"(old), "+m"(*static_cast<int32_t*>(address)) : : "memory");
    return old + value;
#else
    return __atomic_add_fetch(static_cast<int32_t*>(address), value, __ATOMIC_ACQ_REL);
#endif
}

// Reads the value whole. (On x86 a load that does not cross a cache line is
// atomic at any alignment; the layouts keep these fields within one.)
inline int32_t SharedLoad32(const void* address) {
    int32_t value;
    __asm__ __volatile__("" ::: "memory");
    std::memcpy(&value, const_cast<const void*>(address), sizeof value);
    __asm__ __volatile__("" ::: "memory");
    return value;
}

}  // namespace platform
