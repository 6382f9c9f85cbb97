/*
 * Answers questions about the running process and thread, and whether another process exists, in
 * the number ranges Windows programs expect. ThreadPriority reads the scheduler's state and leaves
 * the mapping of nice values to PriorityFromNice.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t ProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t ThreadId() {
    // Re-read after fork: the child's first thread has a new id.
    thread_local pid_t cachedPid = 0;
    thread_local uint32_t cachedTid = 0;
    pid_t pid = getpid();
    if (cachedPid != pid) {
        cachedTid = static_cast<uint32_t>(syscall(SYS_gettid));
        cachedPid = pid;
    }
    return cachedTid;
}

// Lower nice means higher priority: -20 to -11 gives 2, -5 gives 1, 10 gives -1, and 19 gives -15.
int32_t PriorityFromNice(int nice) {
    if (nice <= -11) return 2;
    if (nice <= -1) return 1;
    if (nice == 0) return 0;
    if (nice <= 10) return -1;
    if (nice <= 18) return -2;
    return -15;
}

int32_t ThreadPriority() {
    int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR) return 15;
    // -1 is also a valid nice value, so only errno tells a failure apart.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    if (errno != 0) nice = 0;
    return PriorityFromNice(nice);
}

// Read once, from at most 4096 bytes; the pointer stays valid afterwards. The zero bytes between
// arguments become spaces.
const char* ProcessTitle() {
    static const std::string title = [] {
        std::string s;
        if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
            char buf[4096];
            size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            for (size_t i = 0; i < n; ++i) s.push_back(buf[i] ? buf[i] : ' ');
            while (!s.empty() && s.back() == ' ') s.pop_back();
        }
        return s;
    }();
    return title.c_str();
}

// Signal 0 only checks. A refusal such as EPERM still means the process exists. Pid 0 and values
// that turn negative are refused first, since kill would take them as process groups.
bool ProcessExists(uint32_t pid) {
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace platform
