#include "platform/shm.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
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

std::string LockPath(const std::string& name) { return RunPath("shm/" + Sanitize(name) + ".lock"); }

// Takes a shared hold on the section's lock file. A holder that is removing
// the section holds it exclusively and unlinks it; a file we locked after it
// was unlinked is stale, so we start again with a fresh one.
int HoldLock(const std::string& path, bool create, int& error) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = Sys().open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
        if (fd < 0) {
            error = errno;
            return -1;
        }
        if (create) ApplyAccess(fd, 0660);
        if (flock(fd, LOCK_SH) != 0) {
            error = errno;
            close(fd);
            return -1;
        }
        struct stat held {}, named {};
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return fd;
        close(fd);
        if (!create) {
            error = ENOENT;
            return -1;
        }
    }
    error = EAGAIN;
    return -1;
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

std::unique_ptr<SharedSection> SharedSection::Open(const std::string& name, std::size_t size, bool create,
                                                   int& error) {
    error = 0;
    if (create && size == 0) {
        error = EINVAL;
        return nullptr;
    }
    const std::string lockPath = LockPath(name);
    int lockFd = HoldLock(lockPath, create, error);
    if (lockFd < 0) return nullptr;

    const std::string shmName = "/" + ObjectName(name);
    int fd = -1;
    bool created = false;
    if (create) {
        fd = Sys().shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd >= 0) {
            created = true;
            ApplyAccess(fd, 0660);
            if (Sys().ftruncate(fd, static_cast<off_t>(size)) != 0) {
                error = errno;
                shm_unlink(shmName.c_str());
                close(fd);
                close(lockFd);
                return nullptr;
            }
        } else if (errno != EEXIST) {
            error = errno;
            close(lockFd);
            return nullptr;
        }
    }
    if (fd < 0) {
        fd = Sys().shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            close(lockFd);
            return nullptr;
        }
    }

    // The creator sizes the object right after creating it; an attacher that
    // comes in between sees size 0 for a moment.
    struct stat st {};
    for (int i = 0; i < 1000; ++i) {
        if (fstat(fd, &st) != 0) {
            error = errno;
            close(fd);
            close(lockFd);
            return nullptr;
        }
        if (st.st_size > 0 || created) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (st.st_size <= 0) {
        error = EINVAL;
        close(fd);
        close(lockFd);
        return nullptr;
    }

    void* data = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int mapError = errno;
    close(fd);
    if (data == MAP_FAILED) {
        error = mapError;
        close(lockFd);
        return nullptr;
    }
    std::unique_ptr<SharedSection> s(new SharedSection);
    s->m_name = name;
    s->m_data = data;
    s->m_size = static_cast<std::size_t>(st.st_size);
    s->m_lockFd = lockFd;
    s->m_pid = getpid();
    return s;
}

SharedSection::~SharedSection() {
    if (m_data) munmap(m_data, m_size);
    if (m_lockFd >= 0) {
        // The last holder removes the object: nobody else holds the lock file.
        // (A forked child shares its parent's lock, so it must not try.)
        if (m_pid == getpid() && flock(m_lockFd, LOCK_EX | LOCK_NB) == 0) {
            shm_unlink(("/" + ObjectName(m_name)).c_str());
            unlink(LockPath(m_name).c_str());
        }
        close(m_lockFd);
    }
}

}  // namespace platform
