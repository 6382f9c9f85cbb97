#include "platform/shm.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/syscalls.h"

namespace platform {
namespace {

std::string Sanitize(const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '/' || c == '\0') c = '_';
    return s;
}

// ---------------------------------------------------------------------------
// Shrunk objects. Another account of the installation may cut an object short
// while we map it; touching a page past its new end raises SIGBUS. Every
// mapping is listed here, and a SIGBUS inside one of them puts private zero
// pages in place of the whole mapping and marks it lost: the access that
// faulted is retried on them and the process lives on. Whoever holds the
// section sees `lost()` and stops using it. Faults anywhere else go to the
// handler that was there before.

struct GuardSlot {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> size{0};
    std::atomic<int> lost{0};
};
constexpr std::size_t kGuardSlots = 8192;
GuardSlot g_guard[kGuardSlots];
struct sigaction g_previousBus {};
std::once_flag g_guardInstalled;

void OnBus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_guard) {
        const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
        const std::size_t size = slot.size.load(std::memory_order_acquire);
        if (start == 0 || addr < start || addr - start >= size) continue;
        const int saved = errno;
        void* p = mmap(reinterpret_cast<void*>(start), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        errno = saved;
        if (p != MAP_FAILED) {
            slot.lost.store(1, std::memory_order_release);
            return;
        }
        break;
    }
    // Not ours: as if we had never been here.
    if (g_previousBus.sa_flags & SA_SIGINFO) {
        if (g_previousBus.sa_sigaction) {
            g_previousBus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previousBus.sa_handler != SIG_DFL && g_previousBus.sa_handler != SIG_IGN) {
        g_previousBus.sa_handler(sig);
        return;
    }
    signal(SIGBUS, SIG_DFL);  // the fault comes again and ends the process as it would have
}

void InstallGuard() {
    std::call_once(g_guardInstalled, [] {
        struct sigaction sa {};
        sa.sa_sigaction = OnBus;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &g_previousBus);
    });
}

GuardSlot* Guard(void* data, std::size_t size) {
    InstallGuard();
    for (GuardSlot& slot : g_guard) {
        std::uintptr_t expected = 0;
        if (slot.start.load(std::memory_order_relaxed) != 0) continue;
        // Size first: a slot is looked at only once its start is set.
        slot.lost.store(0, std::memory_order_relaxed);
        slot.size.store(size, std::memory_order_relaxed);
        if (slot.start.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(data),
                                               std::memory_order_acq_rel))
            return &slot;
    }
    return nullptr;  // more mappings than slots: this one goes unguarded
}

// ---------------------------------------------------------------------------
// Who may have made an object we attach to: an account the installation
// admits, the admitted group, nothing for others. Anything else was put there
// by someone we must not trust, and is refused with a message (once per name).

void SayRefused(const std::string& object, const std::string& why) {
    static std::mutex m;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(m);
    if (said.size() > 256 || !said.insert(object).second) return;
    std::fprintf(stderr, "shared object /dev/shm/%s refused: %s\n", object.c_str(), why.c_str());
}

bool Trusted(const std::string& object, const struct stat& st) {
    char why[160];
    if (!IsAdmitted(st.st_uid, static_cast<gid_t>(-1))) {
        std::snprintf(why, sizeof why, "its owner (uid %u) is not admitted to this installation",
                      unsigned(st.st_uid));
    } else if (st.st_gid != GetSettings().group) {
        std::snprintf(why, sizeof why, "its group (gid %u) is not the admitted group (gid %u)",
                      unsigned(st.st_gid), unsigned(GetSettings().group));
    } else if (st.st_mode & 0007) {
        std::snprintf(why, sizeof why, "its mode %04o gives other accounts access",
                      unsigned(st.st_mode & 07777));
    } else {
        return true;
    }
    SayRefused(object, why);
    return false;
}

// True when the name still refers to the object open on `fd`.
bool StillNamed(const std::string& shmName, int fd) {
    int named = Sys().shm_open(shmName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (named < 0) return false;
    struct stat a {}, b {};
    const bool same = fstat(fd, &a) == 0 && fstat(named, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
    close(named);
    return same;
}

}  // namespace

std::string SharedSection::ObjectName(const std::string& name) {
    return GetSettings().instance + "." + Sanitize(name);
}

std::unique_ptr<SharedSection> SharedSection::CreateOrAttach(const std::string& name, std::size_t size,
                                                             int& error) {
    return Open(name, size, true, error);
}

std::unique_ptr<SharedSection> SharedSection::Attach(const std::string& name, int& error) {
    return Open(name, 0, false, error);
}

// Lifetime: every holder keeps a shared flock on the object itself, so the
// lock lives in the same namespace as what it guards and every process that
// maps the object holds it, whatever its settings. The holder that can take it
// exclusively when it lets go removes the object. An object we locked after
// it was removed is no longer named: we start again.
std::unique_ptr<SharedSection> SharedSection::Open(const std::string& name, std::size_t size, bool create,
                                                   int& error) {
    error = 0;
    if (create && size == 0) {
        error = EINVAL;
        return nullptr;
    }
    const std::string object = ObjectName(name);
    const std::string shmName = "/" + object;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = -1;
        bool created = false;
        if (create) {
            fd = Sys().shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
            if (fd >= 0) {
                created = true;
                ApplyAccess(fd, 0660);
                flock(fd, LOCK_SH);
                // Reserve the pages now: a section that the machine cannot
                // back is refused here instead of killing its first writer.
                int rc = Sys().ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
                if (rc == 0) rc = Sys().fallocate(fd, 0, static_cast<off_t>(size));
                if (rc != 0) {
                    error = rc;
                    shm_unlink(shmName.c_str());
                    close(fd);
                    return nullptr;
                }
            } else if (errno != EEXIST) {
                error = errno;
                return nullptr;
            }
        }
        if (fd < 0) {
            fd = Sys().shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
            if (fd < 0) {
                if (errno == ENOENT && create) continue;  // removed meanwhile: make it
                error = errno;
                return nullptr;
            }
            flock(fd, LOCK_SH);
            if (!StillNamed(shmName, fd)) {
                close(fd);
                if (!create) {
                    error = ENOENT;
                    return nullptr;
                }
                continue;
            }
        }

        struct stat st {};
        if (fstat(fd, &st) != 0) {
            error = errno;
            close(fd);
            return nullptr;
        }
        if (!created && !Trusted(object, st)) {
            close(fd);
            error = EACCES;
            return nullptr;
        }
        // The creator sizes the object right after creating it; an attacher
        // that comes in between sees size 0 for a moment.
        for (int i = 0; i < 1000 && st.st_size <= 0 && !created; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (fstat(fd, &st) != 0) break;
        }
        if (st.st_size <= 0) {
            error = EINVAL;
            close(fd);
            return nullptr;
        }

        void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            error = errno;
            close(fd);
            return nullptr;
        }
        std::unique_ptr<SharedSection> s(new SharedSection);
        s->m_name = name;
        s->m_data = data;
        s->m_size = static_cast<std::size_t>(st.st_size);
        s->m_lockFd = fd;
        s->m_pid = getpid();
        s->m_guard = Guard(data, s->m_size);
        return s;
    }
    error = EAGAIN;
    return nullptr;
}

bool SharedSection::lost() const {
    return m_guard && static_cast<GuardSlot*>(m_guard)->lost.load(std::memory_order_acquire) != 0;
}

SharedSection::~SharedSection() {
    if (m_guard) static_cast<GuardSlot*>(m_guard)->start.store(0, std::memory_order_release);
    if (m_data) munmap(m_data, m_size);
    if (m_lockFd >= 0) {
        // The last holder removes the object: nobody else holds it. (A forked
        // child shares its parent's lock, so it must not try.)
        const std::string shmName = "/" + ObjectName(m_name);
        if (m_pid == getpid() && flock(m_lockFd, LOCK_EX | LOCK_NB) == 0 && StillNamed(shmName, m_lockFd))
            shm_unlink(shmName.c_str());
        close(m_lockFd);
    }
}

}  // namespace platform
