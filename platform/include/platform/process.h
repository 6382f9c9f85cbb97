#pragma once
// Process and thread identities and priorities on the Windows scale.
#include "platform/api.h"
#include <cstdint>

namespace platform {

KXPLATFORM_API uint32_t ProcessId();
KXPLATFORM_API uint32_t ThreadId();  // gettid(), cached per thread

// The calling thread's priority on the Windows scale: real-time scheduling
// 15; otherwise from the nice value: -20..-11 -> 2, -10..-1 -> 1, 0 -> 0,
// 1..10 -> -1, 11..18 -> -2, 19 -> -15.
KXPLATFORM_API int32_t ThreadPriority();
KXPLATFORM_API int32_t PriorityFromNice(int nice);

// The process's start-up title (its command line, arguments joined by spaces).
KXPLATFORM_API const char* ProcessTitle();

// Whether a process with this id exists (on this machine's process table).
KXPLATFORM_API bool ProcessExists(uint32_t pid);

}  // namespace platform
