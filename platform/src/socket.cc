/*
 * Provides local stream sockets with deadlines: a listener that owns one path, connecting, peer
 * identity checks, send and receive loops, and an epoll set for many connections. Sockets from
 * Accept and ConnectUnix are non-blocking, so SendAll and ReceiveWait try or poll and measure each
 * wait against one fixed deadline. UnixListener and ReadinessSet each own an eventfd that is
 * written to stop waiting threads and is not read back here. Failures come back as return values,
 * mostly with an errno code in `error`.
 */
#include "platform/socket.h"
#include "platform/settings.h"
#include "platform/syscalls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// just before it; 0 once it has passed.
int RemainingMs(Deadline deadline) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // A deadline 365 days away is 31536000000 ms, more than an int holds, so the wait is capped at
    // INT_MAX.
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Fails on an empty path or one that leaves no room for the closing zero, which the memset
// supplies. The length counts that zero: a 6-byte path gives the offset of sun_path plus 7.
bool FillAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// Waits for `events` on `fd` until `deadline`: 1 ready, 0 timed out, -1 error.
int WaitFor(int fd, short events, Deadline deadline, int& error) {
    // The time left is worked out again on each round, so a stream of signals cannot stretch the
    // wait past the deadline.
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, RemainingMs(deadline));
        // An error or hangup also counts as ready; the caller's next send or receive then reports
        // what happened.
        if (rc > 0) return 1;
        if (rc == 0) {
            error = ETIMEDOUT;
            return 0;
        }
        if (errno != EINTR) {
            error = errno;
            return -1;
        }
    }
}

// Keeps the result usable as a prefix: "sock" gives ".", "/sock" gives "/" and "/run/x/sock" gives
// "/run/x".
std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

// A negative time-out stands for no practical limit. It becomes a far but finite time, so that
// subtracting the current time from it cannot overflow.
Deadline DeadlineIn(int timeoutMs) {
    if (timeoutMs < 0) return std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

// ---- UnixListener -----------------------------------------------------------

std::unique_ptr<UnixListener> UnixListener::Listen(const std::string& path, unsigned mode, gid_t group,
                                                   int backlog, int& error) {
    error = 0;
    // Other users never get rights on the socket or lock file: 0666 becomes 0660.
    mode &= 0770;
    sockaddr_un finalAddr;
    socklen_t finalLen;
    if (!FillAddress(path, finalAddr, finalLen)) {
        error = ENAMETOOLONG;
        return nullptr;
    }
    // From here on each early return destroys the half-built listener, and its destructor closes
    // whatever was opened, lock included.
    std::unique_ptr<UnixListener> l(new UnixListener);
    l->m_path = path;

    // One listener per endpoint across all processes: the lock is held for
    // the listener's life and dropped by the kernel if the process dies, so a
    // socket file found while holding it was left by an ended process. The
    // lock file itself stays: removing it would let two processes lock two
    // different files of the same name.
    const std::string lockPath = path + ".lock";
    // O_NOFOLLOW refuses a symbolic link planted under the lock's name. The umask may narrow the
    // mode given here, so it is set again below once the lock is held.
    l->m_lockFd = Sys().open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    if (l->m_lockFd < 0) {
        error = errno;
        return nullptr;
    }
    // LOCK_NB makes a second listener fail at once instead of waiting for the first to end;
    // callers see that case as EADDRINUSE.
    if (::flock(l->m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        error = (errno == EWOULDBLOCK) ? EADDRINUSE : errno;
        return nullptr;
    }
    (void)::fchmod(l->m_lockFd, mode);
    if (group != static_cast<gid_t>(-1)) (void)::fchown(l->m_lockFd, static_cast<uid_t>(-1), group);

    // Bind inside a directory only this user can enter, give the socket file
    // its rights, then rename it into place: nobody can connect in between.
    std::string tmpl = DirectoryOf(path) + "/.ep.XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable string. The directory
    // sits beside the final path because rename cannot cross file systems.
    std::string tmpDir(tmpl);
    if (::mkdtemp(tmpDir.data()) == nullptr) {
        error = errno;
        return nullptr;
    }
    const std::string tmpPath = tmpDir + "/s";
    sockaddr_un tmpAddr;
    socklen_t tmpLen;
    // The file goes first, since rmdir only removes an empty directory. It may also run before the
    // socket file exists, as failures are ignored.
    auto cleanupTmp = [&] {
        ::unlink(tmpPath.c_str());
        ::rmdir(tmpDir.c_str());
    };
    // The temporary path can be too long even when the final one fits, as it adds 13 bytes to the
    // directory. With a 108-byte sun_path, a 95-byte directory plus "/a" fits at 97, but the
    // temporary path reaches 108 and leaves no room for the zero.
    if (!FillAddress(tmpPath, tmpAddr, tmpLen)) {
        cleanupTmp();
        error = ENAMETOOLONG;
        return nullptr;
    }
    l->m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (l->m_fd < 0) {
        error = errno;
        cleanupTmp();
        return nullptr;
    }
    // Listening starts before the rename, so a client that finds the final path can connect at
    // once.
    if (::bind(l->m_fd, reinterpret_cast<sockaddr*>(&tmpAddr), tmpLen) != 0 ||
        ::listen(l->m_fd, backlog) != 0 || ::chmod(tmpPath.c_str(), mode) != 0) {
        error = errno;
        cleanupTmp();
        return nullptr;
    }
    if (group != static_cast<gid_t>(-1)) (void)::chown(tmpPath.c_str(), static_cast<uid_t>(-1), group);
    // The rename replaces a leftover socket file in one step; a bind straight to the path would
    // fail with EADDRINUSE.
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        error = errno;
        cleanupTmp();
        return nullptr;
    }
    ::rmdir(tmpDir.c_str());
    // Remembers which file was put in place, so the destructor can tell it from one that later
    // took the same name.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        l->m_dev = st.st_dev;
        l->m_ino = st.st_ino;
    }
    l->m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (l->m_wakeFd < 0) {
        error = errno;
        return nullptr;
    }
    return l;
}

// The lock is released last: while it is held, no other listener can put a new socket at the path
// between the identity check and the unlink.
UnixListener::~UnixListener() {
    if (m_fd >= 0) {
        struct stat st;
        if (m_ino != 0 && ::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
            ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_lockFd >= 0) ::close(m_lockFd);
}

// Blocks without a time limit until a client arrives or Shutdown is called. The returned
// descriptor belongs to the caller.
int UnixListener::Accept(int& error) {
    for (;;) {
        pollfd p[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        int rc = ::poll(p, 2, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return -1;
        }
        // The stop signal is checked before any waiting client and is not read, so later calls
        // also end with ECANCELED.
        if (p[1].revents) {
            error = ECANCELED;
            return -1;
        }
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) return fd;
        // The client may have gone, or another thread may have taken it, between poll and accept4;
        // the non-blocking listener then returns here to poll again instead of hanging.
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
        error = errno;
        return -1;
    }
}

// Raises the eventfd's counter, which ends an Accept blocked in another thread without closing a
// descriptor still in use.
void UnixListener::Shutdown() {
    uint64_t one = 1;
    ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    (void)n;
}

// ---- connections ------------------------------------------------------------

int ConnectUnix(const std::string& path, Deadline deadline, int& error) {
    sockaddr_un addr;
    socklen_t len;
    if (!FillAddress(path, addr, len)) {
        error = ENAMETOOLONG;
        return -1;
    }
    for (;;) {
        int left = RemainingMs(deadline);
        // No time left must be caught here, because a zero SO_SNDTIMEO means wait forever. With
        // 1500 ms left, the time-out below becomes 1 s and 500000 µs.
        if (left == 0) {
            error = ETIMEDOUT;
            return -1;
        }
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            error = errno;
            return -1;
        }
        // A blocking connect to a full queue waits at most the send time-out.
        timeval tv{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
            // The time-out was only meant for connect. Later waiting is done by poll, which needs
            // the socket to be non-blocking.
            timeval none{0, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
            int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
                error = errno;
                ::close(fd);
                return -1;
            }
            return fd;
        }
        // Saved first because close may change errno.
        int e = errno;
        ::close(fd);
        if (e == EINTR) continue;
        // The listener's queue was full. The short sleep keeps the retries from spinning, and each
        // retry takes a new socket under the same deadline.
        if (e == EAGAIN || e == EINPROGRESS) {
            if (RemainingMs(deadline) == 0) {
                error = ETIMEDOUT;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Other errors, such as a missing path or a refused connection, end the attempt; it does
        // not wait for a listener to appear.
        error = e;
        return -1;
    }
}

// The kernel supplies these values, not the peer's messages. True with groupsKnown false means
// that only the ids could be read, not the supplementary groups.
bool PeerCredentialsOf(int fd, PeerCredentials& out) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    out.groups.clear();
    out.groupsKnown = false;
#ifdef SO_PEERGROUPS
    // The list is as long as the peer's groups; ERANGE says how long.
    socklen_t size = 64 * sizeof(gid_t);
    // Starts with room for 65 groups. If the peer has 100, ERANGE reports 400 bytes with a 4-byte
    // gid_t, and the next round makes room for 101. The limit of three keeps a repeated ERANGE
    // from looping forever.
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.groups.resize(size / sizeof(gid_t) + 1);
        socklen_t got = static_cast<socklen_t>(out.groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, out.groups.data(), &got) == 0) {
            out.groups.resize(got / sizeof(gid_t));
            out.groupsKnown = true;
            break;
        }
        if (errno != ERANGE) break;
        size = got;
    }
    if (!out.groupsKnown) out.groups.clear();
#endif
    return true;
}

// Admits root, this process's own user, and members of the configured group, whether primary or
// supplementary. Without a group list the decision falls to IsAdmitted on the two ids.
bool IsAdmittedPeer(const PeerCredentials& peer) {
    if (!peer.groupsKnown) return IsAdmitted(peer.uid, peer.gid);
    if (peer.uid == 0 || peer.uid == ::geteuid()) return true;
    const gid_t group = GetSettings().group;
    if (peer.gid == group) return true;
    for (gid_t g : peer.groups)
        if (g == group) return true;
    return false;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

// Leaves the descriptor open, so a thread blocked on it wakes up while its number cannot yet be
// reused. CloseSocket must still follow.
void ShutdownSocket(int fd) {
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// On false, part of the data may already have been sent and the amount is not reported, so the
// same buffer cannot simply be sent again on that stream.
bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline, int& error) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (WaitFor(fd, POLLOUT, deadline, error) <= 0) return false;
            continue;
        }
        error = (n < 0) ? errno : EPIPE;
        return false;
    }
    return true;
}

// Returns 0 once the peer has closed its side, and -1 with EAGAIN when a non-blocking socket has
// nothing to read.
long ReceiveSome(int fd, void* buffer, std::size_t size, int& error) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        error = errno;
        return -1;
    }
}

long ReceiveWait(int fd, void* buffer, std::size_t size, Deadline deadline, int& error) {
    // Callers wait for an answer that is usually not there yet: waiting
    // first saves a read that would find nothing.
    for (;;) {
        if (WaitFor(fd, POLLIN, deadline, error) <= 0) return -1;
        long n = ReceiveSome(fd, buffer, size, error);
        if (n >= 0) return n;
        // EAGAIN after a ready poll means the data is no longer there, for example because another
        // reader took it, so the wait resumes under the same deadline.
        if (error != EAGAIN) return -1;
    }
}

// The zero time-out makes this a snapshot that never blocks, and any data stays in place for the
// next receive.
bool HasPendingInputOrHangup(int fd) {
    pollfd p{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    int rc = ::poll(&p, 1, 0);
    return rc != 0;  // readable, hung up, or the descriptor is unusable
}

// ---- ReadinessSet -------------------------------------------------------------

std::unique_ptr<ReadinessSet> ReadinessSet::Create(int& error) {
    std::unique_ptr<ReadinessSet> s(new ReadinessSet);
    s->m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    s->m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->m_epollFd < 0 || s->m_wakeFd < 0) {
        error = errno;
        return nullptr;
    }
    // Level-triggered and never consumed: once woken, every waiter sees it.
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Wait returns this null pointer for a wake-up, so tokens given to Watch should not be null.
    ev.data.ptr = nullptr;
    if (::epoll_ctl(s->m_epollFd, EPOLL_CTL_ADD, s->m_wakeFd, &ev) != 0) {
        error = errno;
        return nullptr;
    }
    return s;
}

ReadinessSet::~ReadinessSet() {
    if (m_epollFd >= 0) ::close(m_epollFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

// One-shot: after one event the descriptor stays silent until Rearm, so two waiting threads are
// not handed the same connection. The token is kept as a plain pointer and must outlive its use.
bool ReadinessSet::Watch(int fd, void* token) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = token;
    return ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

// Call this when done with the event. Input that arrived in the meantime is reported right away,
// because the check is level-triggered.
bool ReadinessSet::Rearm(int fd, void* token) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.ptr = token;
    return ::epoll_ctl(m_epollFd, EPOLL_CTL_MOD, fd, &ev) == 0;
}

// Stops future events only; a token that Wait has already returned to some thread is not called
// back.
void ReadinessSet::Forget(int fd) { ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr); }

// Null covers a time-out, a wake-up and an error such as an interrupting signal, so callers need
// their own flag to tell them apart. A negative time-out waits without limit.
void* ReadinessSet::Wait(int timeoutMs) {
    epoll_event ev{};
    int rc = ::epoll_wait(m_epollFd, &ev, 1, timeoutMs);
    if (rc <= 0) return nullptr;
    return ev.data.ptr;
}

void ReadinessSet::WakeAll() {
    uint64_t one = 1;
    ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    (void)n;
}

}  // namespace platform
