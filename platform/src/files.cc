#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/syscalls.h"

namespace platform {
namespace {

struct StreamCookie {
    int fd;
    bool failed;
};

ssize_t StreamWrite(void* cookie, const char* data, std::size_t size) {
    auto* c = static_cast<StreamCookie*>(cookie);
    if (!WriteAll(c->fd, data, size)) {
        c->failed = true;
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int StreamClose(void* cookie) {
    auto* c = static_cast<StreamCookie*>(cookie);
    const bool failed = c->failed;
    const int rc = Sys().close(c->fd);
    delete c;
    return (failed || rc != 0) ? EOF : 0;
}

}  // namespace

int CreateFile(const std::string& path, int flags, unsigned mode) {
    mode &= 0770;  // never world-accessible
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC;
    // Made here: the access rule is applied before anything is written.
    int fd = Sys().open(path.c_str(), base | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
        ApplyAccess(fd, mode);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return Sys().open(path.c_str(), base, 0);
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = Sys().write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

FILE* WriteStream(int fd) {
    if (fd < 0) return nullptr;
    auto* cookie = new StreamCookie{fd, false};
    cookie_io_functions_t io{};
    io.write = StreamWrite;
    io.close = StreamClose;
    FILE* f = fopencookie(cookie, "w", io);
    if (!f) {
        Sys().close(fd);
        delete cookie;
    }
    return f;
}

int CloseFile(int fd) { return Sys().close(fd); }

bool RemoveFile(const std::string& path) { return Sys().unlink(path.c_str()) == 0; }

bool TruncateFile(int fd, long long size) { return Sys().ftruncate(fd, static_cast<off_t>(size)) == 0; }

}  // namespace platform
