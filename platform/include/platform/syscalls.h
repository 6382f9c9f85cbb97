#pragma once
// The system calls through which the platform layer meets the machine's
// limits (files, shared memory, the clock). They go through one table, so a
// test can put a failing call in place (a full disk, a refused shm_open, a
// clock step) and watch the error paths above it. The table is the process's
// one (the platform is one library per process); outside tests it is the
// real one.
#include <cstddef>
#include <ctime>
#include <sys/types.h>

#include "platform/api.h"

namespace platform {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*close)(int fd);
    int (*ftruncate)(int fd, off_t size);
    int (*unlink)(const char* path);
    int (*shm_open)(const char* name, int flags, mode_t mode);
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    // posix_fallocate: 0 or the error number (errno is not set).
    int (*fallocate)(int fd, off_t offset, off_t size);
};

// The table in use.
KXPLATFORM_API const SystemCalls& Sys();
// The table of the real calls.
KXPLATFORM_API const SystemCalls& RealSystemCalls();
// Puts `calls` in use (null: the real ones) and returns the table it
// replaces. The table must outlive its use.
KXPLATFORM_API const SystemCalls* ReplaceSystemCalls(const SystemCalls* calls);

// Puts a table in use for a scope (tests).
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls) : m_previous(ReplaceSystemCalls(&calls)) {}
    ~ScopedSystemCalls() { ReplaceSystemCalls(m_previous); }
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    const SystemCalls* m_previous;
};

}  // namespace platform
