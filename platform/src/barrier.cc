#include "platform/barrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace detail {
std::atomic<bool> g_processBarrier{false};
}

namespace {

long Membarrier(int cmd) { return syscall(SYS_membarrier, cmd, 0, 0); }

}  // namespace

bool EnableProcessBarrier() {
    if (detail::g_processBarrier.load(std::memory_order_acquire)) return true;
    const long supported = Membarrier(MEMBARRIER_CMD_QUERY);
    if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return false;
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) != 0) return false;
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) return false;
    detail::g_processBarrier.store(true, std::memory_order_seq_cst);
    return true;
}

void ProcessBarrier() {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!detail::g_processBarrier.load(std::memory_order_acquire)) return;
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // A process made by fork may not carry the registration over: register
    // again; failing that, the slow global barrier needs none.
    if (Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 &&
        Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0)
        return;
    // The kernel answered the query at load, so one of these succeeds; the
    // global barrier needs no registration at all.
    Membarrier(MEMBARRIER_CMD_GLOBAL);
}

}  // namespace platform
