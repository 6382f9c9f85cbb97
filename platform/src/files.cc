/*
 * Creates, writes, renames and removes files by descriptor, passing most system calls through
 * Sys(). New files get their access rule from ApplyAccess before a caller can write to them. To
 * swap a file's content, a caller takes a descriptor from CreateReplacement, writes it, closes it
 * and then passes the same temporary path to CommitFile. WriteStream puts a FILE* on top of a
 * descriptor, with WriteAll doing the writing.
 */
#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/syscalls.h"

namespace platform {
namespace {

// Lives from WriteStream to StreamClose. Once set, failed is not cleared, so a write error still
// shows in the result of fclose.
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

// Tries an exclusive create first, so that a new file can be told from an existing one; only the
// new one gets mode and access rule. An existing file is opened as it is and must pass the owner
// check.
int CreateFile(const std::string& path, int flags, unsigned mode) {
    mode &= 0770;  // never world-accessible
    const int base = (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    // Made here: the access rule is applied before anything is written.
    int fd = Sys().open(path.c_str(), base | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
        ApplyAccess(fd, mode);
        return fd;
    }
    if (errno != EEXIST) return -1;
    // O_NONBLOCK keeps the open from hanging on a pipe that has no reader; it is taken off again
    // once the file proves to be regular.
    fd = Sys().open(path.c_str(), base | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    // Someone else's file, a pipe or a device planted under our name is not ours to write.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsAdmitted(st.st_uid, static_cast<gid_t>(-1))) {
        Sys().close(fd);
        errno = EACCES;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The temporary file sits in the target's directory, so the later rename stays on one file system.
// For "/a/b.txt", process 12 and counter 0 it is "/a/.b.txt.12.0.tmp". A name already taken moves
// on to the next counter value, up to 100 tries.
int CreateReplacement(const std::string& path, std::string& tempPath, unsigned mode) {
    mode &= 0770;
    static std::atomic<unsigned> counter{0};
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", static_cast<int>(getpid()), counter++);
        tempPath = dir + "." + base + suffix;
        const int fd =
            Sys().open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
        if (fd >= 0) {
            ApplyAccess(fd, mode);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// rename replaces an existing target in one step; on failure the temporary file is left for the
// caller to remove.
bool CommitFile(const std::string& tempPath, const std::string& path) {
    return ::rename(tempPath.c_str(), path.c_str()) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = Sys().write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this exit a write that keeps taking nothing would loop for ever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The stream owns fd from here on: fclose closes it, and so does a failing fopencookie.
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
