#pragma once
// Asymmetric memory barriers for this process. A hot path that must order
// its own store before a following load (announce, then look) pays only a
// compiler barrier, and the rare side that needs to see those announcements
// makes every thread of the process pass a full barrier at once with one
// system call. Without kernel support both sides pay a full fence.
#include "platform/api.h"
#include <atomic>

namespace platform {

namespace detail {
extern KXPLATFORM_API std::atomic<bool> g_processBarrier;
}

// Turns the asymmetric scheme on when the kernel offers it; returns whether
// it is on. Called once at load; harmless to call again.
KXPLATFORM_API bool EnableProcessBarrier();

// The hot side: orders this thread's earlier stores before its later loads
// as seen by whoever calls ProcessBarrier().
inline void LightBarrier() {
    if (detail::g_processBarrier.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

// The rare side: returns after every thread of this process has passed a
// full memory barrier.
KXPLATFORM_API void ProcessBarrier();

}  // namespace platform
