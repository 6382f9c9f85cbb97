#pragma once
// The viewer's two helper threads. Neither ever blocks the user-interface
// thread: what they learn reaches it as queued signals.
//
// CSleeStatusPoller asks the SLEE a few times a second whether it traces
// (an RPC call that may take up to its time-out when the SLEE hangs), and
// runs the tracing switch's RPC calls in the same thread.
//
// CNotificationReceiver owns the thread message queue that the trace core
// posts its two notifications to (trigger hit, line status).
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace traceview {

class CSleeStatusPoller : public QObject {
    Q_OBJECT
public:
    explicit CSleeStatusPoller(int intervalMs = 250, QObject* parent = nullptr);
    ~CSleeStatusPoller() override;
    void Start();
    void Stop();
    // Runs `task` on the poller's thread, then asks the status again.
    void Post(std::function<void()> task);
    // Asks at once (sooner than the next interval).
    void Wake();

Q_SIGNALS:
    // `status` is the RPC status (0: the SLEE answered), `tracing` its answer.
    void StatusRead(quint32 status, bool tracing);

private:
    void Run();
    int m_intervalMs;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_stop = false;
    bool m_wake = false;
    std::deque<std::function<void()>> m_tasks;
};

// Set once the user has confirmed closing: notifications are no longer
// forwarded.
extern std::atomic<bool> g_viewerClosing;

class CNotificationReceiver : public QObject {
    Q_OBJECT
public:
    explicit CNotificationReceiver(QObject* parent = nullptr);
    ~CNotificationReceiver() override;
    // Opens the queue on the receiving thread; the thread id that the trace
    // core posts to, 0 when the queue could not be opened.
    uint32_t Start();
    void Stop();
    uint32_t TriggerMessage() const { return m_triggerMessage; }
    uint32_t StatusMessage() const { return m_statusMessage; }

Q_SIGNALS:
    void TriggerHit(quint64 wParam, qint64 lParam);
    void LineStatusChanged(quint64 wParam, qint64 lParam);

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    uint32_t m_triggerMessage;
    uint32_t m_statusMessage;
};

}  // namespace traceview
