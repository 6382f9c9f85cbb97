#include "platform/threadmsg.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include "platform/process.h"
#include "platform/settings.h"
#include "platform/text.h"

namespace platform {
namespace {

// One datagram is one message. Sender and receiver are on the same machine,
// so the fields travel in host order; any other length is not ours.
#pragma pack(push, 1)
struct WireMessage {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
};
#pragma pack(pop)
static_assert(sizeof(WireMessage) == 20, "thread message datagram is 20 bytes");

constexpr uint32_t kFirstRegistered = 0xC000;
constexpr uint32_t kLastRegistered = 0xFFFF;

const std::string& MessageDir() {
    static const std::string* const dir = new std::string(GetSettings().runDir + "/msg/");  // used until exit
    return *dir;
}

bool QueueAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

// One unbound socket serves every post of the process; sendto() on it is
// safe from many threads at once, and a forked child may keep using it.
int SenderSocket() {
    static std::atomic<int> shared{-1};
    int fd = shared.load(std::memory_order_acquire);
    if (fd >= 0) return fd;
    int made = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (made < 0) return -1;
    int expected = -1;
    if (shared.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    ::close(made);
    return expected;
}

}  // namespace

std::string ThreadQueuePath(uint32_t threadId) { return MessageDir() + std::to_string(threadId); }

bool PostThreadMessage(uint32_t threadId, uint32_t message, uint64_t wParam, int64_t lParam) {
    if (threadId == 0) return false;
    // Called from the trace write path: leave the caller's errno as it was.
    const int savedErrno = errno;
    bool sent = false;
    try {
        const std::string& dir = MessageDir();
        char number[16];
        int n = std::snprintf(number, sizeof number, "%u", threadId);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (dir.size() + static_cast<std::size_t>(n) < sizeof addr.sun_path) {
            std::memcpy(addr.sun_path, dir.data(), dir.size());
            std::memcpy(addr.sun_path + dir.size(), number, static_cast<std::size_t>(n));
            auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + dir.size() + n + 1);
            int fd = SenderSocket();
            if (fd >= 0) {
                const WireMessage wire{message, wParam, lParam};
                ssize_t r;
                do {
                    r = ::sendto(fd, &wire, sizeof wire, MSG_DONTWAIT | MSG_NOSIGNAL,
                                 reinterpret_cast<const sockaddr*>(&addr), len);
                } while (r < 0 && errno == EINTR);
                sent = r == static_cast<ssize_t>(sizeof wire);
            }
        }
    } catch (...) {
        sent = false;
    }
    errno = savedErrno;
    return sent;
}

uint32_t RegisterMessage(const std::string& name) {
    if (name.empty()) return 0;
    try {
        // Never destroyed: a library's unload may still register at exit.
        static auto* mu = new std::mutex;
        static auto* table = new std::unordered_map<std::string, uint32_t>;
        static uint32_t next = kFirstRegistered;
        std::string folded(name);
        for (char& c : folded) c = AsciiLower(c);
        std::lock_guard<std::mutex> lock(*mu);
        auto found = table->find(folded);
        if (found != table->end()) return found->second;
        if (next > kLastRegistered) return 0;
        table->emplace(std::move(folded), next);
        return next++;
    } catch (...) {
        return 0;
    }
}

struct ThreadMessageQueue::Impl {
    int sock = -1;
    int ready = -1;  // semaphore eventfd: its count is the number of queued messages
    int stop = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    std::thread drainer;
    std::mutex mu;
    std::deque<ThreadMessage> queue;

    ~Impl() {
        for (int fd : {sock, ready, stop})
            if (fd >= 0) ::close(fd);
    }

    // Reads one datagram; false when none is waiting.
    bool ReadOne() {
        WireMessage wire{};
        char extra;
        iovec iov[2] = {{&wire, sizeof wire}, {&extra, 1}};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(sock, &m, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) return errno == EINTR;
        bool haveCred = false;
        ucred cred{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET) continue;
            if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof cred)) {
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                haveCred = true;
            } else if (c->cmsg_type == SCM_RIGHTS) {
                // Descriptors nobody asked for: do not keep them open.
                std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    ::close(fd);
                }
            }
        }
        if (n != static_cast<ssize_t>(sizeof wire) || (m.msg_flags & MSG_TRUNC) || !haveCred) return true;
        if (!IsAdmitted(cred.uid, cred.gid)) return true;
        ThreadMessage msg;
        msg.message = wire.message;
        msg.wParam = wire.wParam;
        msg.lParam = wire.lParam;
        msg.senderPid = static_cast<uint32_t>(cred.pid);
        {
            std::lock_guard<std::mutex> lock(mu);
            if (queue.size() >= kQueueCapacity) return true;  // full: dropped, as a full Windows queue does
            queue.push_back(msg);
        }
        uint64_t one = 1;
        (void)!::write(ready, &one, sizeof one);
        return true;
    }

    void Drain() {
        pollfd fds[2] = {{sock, POLLIN, 0}, {stop, POLLIN, 0}};
        while (true) {
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLNVAL) return;
            while (ReadOne()) {
            }
        }
    }
};

std::unique_ptr<ThreadMessageQueue> ThreadMessageQueue::Open() {
    try {
        const Settings& settings = GetSettings();
        // The message folder is shared by every admitted account that opens
        // a queue, whoever made it first.
        std::string dir = settings.runDir + "/msg";
        if (!MakeDirs(settings.runDir, 0770)) return nullptr;
        if (::mkdir(dir.c_str(), 0770) == 0) {
            (void)!::chown(dir.c_str(), static_cast<uid_t>(-1), settings.group);
            (void)::chmod(dir.c_str(), 0770);
        } else if (errno != EEXIST) {
            return nullptr;
        }

        std::unique_ptr<ThreadMessageQueue> q(new ThreadMessageQueue);
        q->m_impl = std::make_unique<Impl>();
        Impl& impl = *q->m_impl;
        q->m_path = ThreadQueuePath(ThreadId());
        sockaddr_un addr;
        socklen_t len;
        if (!QueueAddress(q->m_path, addr, len)) return nullptr;

        impl.sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (impl.sock < 0) return nullptr;
        int on = 1;
        if (::setsockopt(impl.sock, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return nullptr;
        // The socket file is made with the socket's own mode (less the
        // umask): narrowing it first leaves no moment in which the file is
        // open to everyone.
        (void)::fchmod(impl.sock, 0660);
        (void)::unlink(q->m_path.c_str());  // a thread with this id that is gone
        if (::bind(impl.sock, reinterpret_cast<const sockaddr*>(&addr), len) != 0) return nullptr;
        (void)::chmod(q->m_path.c_str(), 0660);
        (void)!::chown(q->m_path.c_str(), static_cast<uid_t>(-1), settings.group);
        struct stat st {};
        if (::stat(q->m_path.c_str(), &st) == 0) {
            impl.dev = st.st_dev;
            impl.ino = st.st_ino;
        }

        impl.ready = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        impl.stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (impl.ready < 0 || impl.stop < 0) {
            ::unlink(q->m_path.c_str());
            return nullptr;
        }
        q->m_fd = impl.ready;
        try {
            impl.drainer = std::thread([&impl] { impl.Drain(); });
        } catch (...) {
            ::unlink(q->m_path.c_str());
            return nullptr;
        }
        return q;
    } catch (...) {
        return nullptr;
    }
}

ThreadMessageQueue::~ThreadMessageQueue() {
    if (!m_impl) return;
    if (m_impl->drainer.joinable()) {
        uint64_t one = 1;
        (void)!::write(m_impl->stop, &one, sizeof one);
        m_impl->drainer.join();
        // Remove the socket file unless a newer queue of this thread id has
        // taken its place.
        struct stat st {};
        if (::stat(m_path.c_str(), &st) == 0 && st.st_dev == m_impl->dev && st.st_ino == m_impl->ino)
            ::unlink(m_path.c_str());
    }
}

bool ThreadMessageQueue::Receive(ThreadMessage& out, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (true) {
        uint64_t count;
        if (::read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
            // Each unit of the count was added after its message was queued.
            std::lock_guard<std::mutex> lock(m_impl->mu);
            if (!m_impl->queue.empty()) {
                out = m_impl->queue.front();
                m_impl->queue.pop_front();
                return true;
            }
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) return false;
        int wait = -1;
        if (timeoutMs >= 0) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(left < 0 ? 0 : left);
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, wait) == 0) return false;
    }
}

}  // namespace platform
