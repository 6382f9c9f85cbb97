/*
 * Routes system calls through a table that can be swapped while threads run.
 */
#include "platform/syscalls.h"

#include <atomic>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {
namespace {

// The table needs a fixed signature, while open takes variable arguments.
int RealOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int RealShmOpen(const char* name, int flags, mode_t mode) { return ::shm_open(name, flags, mode); }

// Entries must follow the field order of SystemCalls.
const SystemCalls kReal = {
    RealOpen, ::write, ::close, ::ftruncate, ::unlink, RealShmOpen, ::clock_gettime, ::posix_fallocate,
};

std::atomic<const SystemCalls*> g_calls{&kReal};

}  // namespace

const SystemCalls& Sys() { return *g_calls.load(std::memory_order_acquire); }

const SystemCalls& RealSystemCalls() { return kReal; }

// Null restores the real table. Only the pointer is stored, so the table must outlive its use.
const SystemCalls* ReplaceSystemCalls(const SystemCalls* calls) {
    return g_calls.exchange(calls ? calls : &kReal, std::memory_order_acq_rel);
}

}  // namespace platform
