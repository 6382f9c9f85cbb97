#pragma once
// Process and thread identities and priorities on the Windows scale.
#include <cstdint>

namespace platform {

uint32_t ProcessId();
uint32_t ThreadId();  // gettid(), cached per thread

// The calling thread's priority on the Windows scale: real-time scheduling
// 15; otherwise from the nice value: -20..-11 -> 2, -10..-1 -> 1, 0 -> 0,
// 1..10 -> -1, 11..18 -> -2, 19 -> -15.
int32_t ThreadPriority();
int32_t PriorityFromNice(int nice);

// The process's start-up title (its command line, arguments joined by spaces).
const char* ProcessTitle();

// Whether a process with this id exists (on this machine's process table).
bool ProcessExists(uint32_t pid);

}  // namespace platform
