#pragma once
// Unix stream sockets: the transport of the remote control interface.
//
// An endpoint is a socket file below the run directory. It is created with
// the installation's access rule (mode 0660 or narrower, the admitted group)
// and becomes reachable only once it has that rule. Who may use a connection
// is decided by the peer's credentials (`PeerCredentialsOf`), which the
// kernel vouches for.
//
// Connected descriptors are non-blocking; every wait is bounded by a
// deadline on the monotonic clock, so no caller can hang on a silent peer.
#include "platform/api.h"
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

using Deadline = std::chrono::steady_clock::time_point;

// A deadline `timeoutMs` from now (negative: practically never).
KXPLATFORM_API Deadline DeadlineIn(int timeoutMs);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    // The peer process's supplementary groups when it connected; false when
    // the kernel cannot tell them.
    bool groupsKnown = false;
    std::vector<gid_t> groups;
};

// True when the peer may use this installation: root, the installation's own
// account, or a process whose group or supplementary groups include the
// admitted group, as the endpoint's mode admits it. Where the kernel cannot
// report the process's groups, the account's group list is asked instead.
KXPLATFORM_API bool IsAdmittedPeer(const PeerCredentials& peer);

class KXPLATFORM_API UnixListener {
public:
    ~UnixListener();  // closes; removes the socket file while it is still this listener's
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    // Opens the endpoint `path`: mode `mode` (world bits are always cleared)
    // and group `group` ((gid_t)-1 keeps the process's group). The socket is
    // bound in a private directory and renamed into place, so it is never
    // reachable with looser rights. A file left by an ended process is
    // replaced. Returns null with `error` set to errno on failure:
    // EADDRINUSE when another listener serves `path`, ENAMETOOLONG when the
    // path does not fit a socket address.
    static std::unique_ptr<UnixListener> Listen(const std::string& path, unsigned mode, gid_t group,
                                                int backlog, int& error);

    // Waits for the next connection and returns its descriptor (non-blocking,
    // close-on-exec), or -1 with `error` set: ECANCELED after Shutdown(),
    // otherwise the accept error (EMFILE and the like; the caller may retry).
    int Accept(int& error);

    // Makes a blocked and every later Accept return ECANCELED. Any thread.
    void Shutdown();

    const std::string& path() const { return m_path; }

private:
    UnixListener() = default;
    std::string m_path;
    int m_fd = -1;
    int m_wakeFd = -1;
    int m_lockFd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

// Connects to the endpoint `path`, waiting at most until `deadline` for room
// in its queue. Returns a non-blocking descriptor, or -1 with `error`:
// ENOENT (no endpoint), ECONNREFUSED (nobody listens), EACCES (not allowed),
// ETIMEDOUT, ENAMETOOLONG, ...
KXPLATFORM_API int ConnectUnix(const std::string& path, Deadline deadline, int& error);

// The credentials of the process at the other end (with its supplementary
// groups), as the kernel recorded them when the connection was made.
KXPLATFORM_API bool PeerCredentialsOf(int fd, PeerCredentials& out);

KXPLATFORM_API void CloseSocket(int fd);

// Ends both directions of a connection without closing its descriptor: the
// peer sees the end of the stream, and whoever serves the descriptor reads
// its end and closes it. Any thread.
KXPLATFORM_API void ShutdownSocket(int fd);

// Writes all `size` bytes, waiting for room until `deadline`. False with
// `error` (ETIMEDOUT, EPIPE, ...) when not all could be written.
KXPLATFORM_API bool SendAll(int fd, const void* data, std::size_t size, Deadline deadline, int& error);

// Reads what is there without waiting: >0 bytes read, 0 at end of stream,
// -1 with `error` (EAGAIN when nothing is waiting).
KXPLATFORM_API long ReceiveSome(int fd, void* buffer, std::size_t size, int& error);

// Reads at least 1 and at most `size` bytes, waiting until `deadline`:
// >0 bytes read, 0 at end of stream, -1 with `error` (ETIMEDOUT, ...).
KXPLATFORM_API long ReceiveWait(int fd, void* buffer, std::size_t size, Deadline deadline, int& error);

// True when the peer has closed the connection or sent something nobody
// asked for: an idle connection in that state cannot carry another call.
KXPLATFORM_API bool HasPendingInputOrHangup(int fd);

// A set of descriptors that threads wait on together. Each descriptor is
// reported once when input (or a hang-up) waits on it and is not reported
// again until it is re-armed, so exactly one thread handles it at a time.
class KXPLATFORM_API ReadinessSet {
public:
    static std::unique_ptr<ReadinessSet> Create(int& error);
    ~ReadinessSet();
    ReadinessSet(const ReadinessSet&) = delete;
    ReadinessSet& operator=(const ReadinessSet&) = delete;

    bool Watch(int fd, void* token);
    bool Rearm(int fd, void* token);
    void Forget(int fd);

    // Waits up to `timeoutMs` (< 0: for ever) for one ready descriptor and
    // returns its token; null on time-out or once WakeAll was called.
    void* Wait(int timeoutMs);

    // Releases every present and future waiter (used to stop).
    void WakeAll();

private:
    ReadinessSet() = default;
    int m_epollFd = -1;
    int m_wakeFd = -1;
};

}  // namespace platform
