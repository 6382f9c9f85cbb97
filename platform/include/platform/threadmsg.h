#pragma once
// Thread messages: (number, two parameters) posted to a thread id.
//
// A receiving thread opens its queue, a Unix datagram socket
// "<runDir>/msg/<tid>" with mode 0660. Posting never blocks; a missing or
// full queue drops the message silently. The receiver reads the sender's
// credentials and ignores senders that are not admitted accounts.
//
// The kernel keeps only a handful of datagrams per socket
// (net.unix.max_dgram_qlen, 10 by default), far fewer than a Windows thread
// queue holds; so a queue drains its socket on a thread of its own into a
// queue of up to kQueueCapacity messages, and a busy receiver does not lose
// notifications.
// Registered message numbers come from a per-process table of names, from
// 0xC000 upwards.
#include "platform/api.h"
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

struct ThreadMessage {
    uint32_t message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    uint32_t senderPid = 0;
};

// Posts without blocking; false when the message could not be delivered.
KXPLATFORM_API bool PostThreadMessage(uint32_t threadId, uint32_t message, uint64_t wParam, int64_t lParam);

// Returns the number registered for `name` in this process (0xC000 upwards);
// the same name always gives the same number, names compared without regard
// to ASCII case. 0 for an empty name or when the numbers up to 0xFFFF are
// used up.
KXPLATFORM_API uint32_t RegisterMessage(const std::string& name);

class KXPLATFORM_API ThreadMessageQueue {
public:
    static constexpr std::size_t kQueueCapacity = 10000;

    // Opens the calling thread's queue; null on failure. A stale socket file
    // of a thread that had the same id is replaced.
    static std::unique_ptr<ThreadMessageQueue> Open();
    ~ThreadMessageQueue();
    // Waits up to timeoutMs (< 0: for ever) for a message from an admitted
    // sender; false on time-out.
    bool Receive(ThreadMessage& out, int timeoutMs);
    // A descriptor that is readable while a message waits (for poll() or a
    // QSocketNotifier); read the messages with Receive(msg, 0).
    int fd() const { return m_fd; }
    // The socket file senders post to.
    const std::string& path() const { return m_path; }

    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

private:
    struct Impl;
    ThreadMessageQueue() = default;
    int m_fd = -1;
    std::string m_path;
    std::unique_ptr<Impl> m_impl;
};

// The socket path of thread `threadId`'s queue.
KXPLATFORM_API std::string ThreadQueuePath(uint32_t threadId);

}  // namespace platform
