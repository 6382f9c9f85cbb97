/*
 * Keeps slow waits off the caller's thread by running them on two threads, which hand their
 * results on as Qt signals. The poller's loop runs the posted tasks, makes one RPC status call,
 * emits the answer and sleeps until the interval ends or Post, Wake or Stop signals its condition
 * variable. The receiver has no such signal: its loop looks at its atomic stop flag between calls
 * to Receive. Both Stop methods join, so they wait for the work in hand.
 */
#include "background.h"

#include <future>

#include "platform/process.h"
#include "platform/threadmsg.h"
#include "traceview/ids.h"
#include "tracerpccli.h"

namespace traceview {

std::atomic<bool> g_viewerClosing{false};

CSleeStatusPoller::CSleeStatusPoller(int intervalMs, QObject* parent) : QObject(parent), m_intervalMs(intervalMs) {}

CSleeStatusPoller::~CSleeStatusPoller() { Stop(); }

void CSleeStatusPoller::Start() {
    if (m_thread.joinable()) return;
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
}

void CSleeStatusPoller::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CSleeStatusPoller::Post(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_all();
}

void CSleeStatusPoller::Wake() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_wake = true;
    }
    m_cv.notify_all();
}

void CSleeStatusPoller::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        while (!m_tasks.empty() && !m_stop) {
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // Unlocked so that Post, Wake and Stop, and the task itself through Post, can take
            // m_lock meanwhile.
            lock.unlock();
            task();
            lock.lock();
        }
        if (m_stop) break;
        // Cleared before the call, not after: a Wake that comes while the RPC runs stays set, and
        // the wait below then ends at once for a fresh read.
        m_wake = false;
        lock.unlock();
        uint32_t status = 0;
        const int16_t answer = Kxsle_RPC_TracingEnabled(&status);
        Q_EMIT StatusRead(status, status == 0 && answer != 0);
        lock.lock();
        m_cv.wait_for(lock, std::chrono::milliseconds(m_intervalMs),
                      [this] { return m_stop || m_wake || !m_tasks.empty(); });
    }
}

CNotificationReceiver::CNotificationReceiver(QObject* parent)
    : QObject(parent),
      m_triggerMessage(platform::RegisterMessage(kTriggerMessageName)),
      m_statusMessage(platform::RegisterMessage(kStatusMessageName)) {}

CNotificationReceiver::~CNotificationReceiver() { Stop(); }

// Blocks until the new thread has tried to open its queue. A call while the thread is still held
// returns 0 too; after a failed open the thread stays joinable, so Stop must come before another
// Start.
uint32_t CNotificationReceiver::Start() {
    if (m_thread.joinable()) return 0;
    m_stop = false;
    std::promise<uint32_t> started;
    std::future<uint32_t> tid = started.get_future();
    m_thread = std::thread([this, &started] {
        std::unique_ptr<platform::ThreadMessageQueue> queue = platform::ThreadMessageQueue::Open();
        started.set_value(queue ? static_cast<uint32_t>(platform::ThreadId()) : 0);
        if (!queue) return;
        platform::ThreadMessage m;
        while (!m_stop.load()) {
            if (!queue->Receive(m, 100)) continue;
            // Forwarded only until the user confirmed closing; anything
            // else that reaches the queue is not ours to handle.
            if (g_viewerClosing.load()) continue;
            if (m.message == m_triggerMessage)
                Q_EMIT TriggerHit(m.wParam, m.lParam);
            else if (m.message == m_statusMessage)
                Q_EMIT LineStatusChanged(m.wParam, m.lParam);
        }
    });
    return tid.get();
}

void CNotificationReceiver::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace traceview
