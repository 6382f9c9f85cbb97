#pragma once
// Thread messages: (number, two parameters) posted to a thread id.
//
// A receiving thread opens its queue, a Unix datagram socket
// "<runDir>/msg/<tid>" with mode 0660. Posting never blocks; a missing or
// full queue drops the message silently. The receiver reads the sender's
// credentials and ignores senders that are not admitted accounts.
// Registered message numbers come from a per-process table of names, from
// 0xC000 upwards.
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
bool PostThreadMessage(uint32_t threadId, uint32_t message, uint64_t wParam, int64_t lParam);

// Returns the number registered for `name` in this process (0xC000 upwards);
// the same name always gives the same number.
uint32_t RegisterMessage(const std::string& name);

class ThreadMessageQueue {
public:
    // Opens the calling thread's queue; null on failure.
    static std::unique_ptr<ThreadMessageQueue> Open();
    ~ThreadMessageQueue();
    // Waits up to timeoutMs (< 0: for ever) for a message from an admitted
    // sender; false on time-out.
    bool Receive(ThreadMessage& out, int timeoutMs);
    // A descriptor that becomes readable when a message waits (for poll()
    // or a QSocketNotifier).
    int fd() const { return m_fd; }

private:
    ThreadMessageQueue() = default;
    int m_fd = -1;
    std::string m_path;
};

}  // namespace platform
