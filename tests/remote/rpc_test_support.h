/*
 * Lets a test watch the server from both ends. A call that reaches the manager passes a guard that
 * counts it and tracks overlap, then leaves its arguments in fields the test reads after the
 * reply; preset fields make a call slow or make it throw. On the wire side, a test sends octets,
 * which it may have damaged first, and reads the answer one fragment at a time. The server's call
 * threads and the test share the manager, so its state is atomic or written under a mutex.
 */
#pragma once
// Helpers shared by the remote control tests: a manager that records what
// the server asked of it, and a raw client that speaks PDUs by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kxrpc/pdu.h"
#include "kxrpc/sleerpc.h"
#include "platform/socket.h"

namespace kxtest {

using namespace kxrpc;

class RecordingManager : public sleerpc::Manager {
public:
    // The answers are computed from the arguments, so a test can tell a real reply from a default:
    // a param1 of -5 gives event status -4.
    int16_t PostEvent(int16_t* eventStatus, const sleerpc::PostEventArgs& a) override {
        Enter guard(*this);
        std::lock_guard<std::mutex> lock(m_mutex);
        ++postCount;
        lastArgs = a;
        // lastArgs copies only the data pointer; the octets are copied here so that they can be
        // read after the call has ended.
        lastData.assign(a.data, a.data + a.length);
        lastDataWasNull = a.data == nullptr;
        *eventStatus = int16_t(a.param1 + 1);
        return int16_t(a.param2 + 2);
    }
    int16_t TracingEnabled() override {
        Enter guard(*this);
        ++tracingCalls;
        // The throw comes before the sleep. The sleep holds no mutex, so delayed calls overlap and
        // show up in maxConcurrent.
        if (throwInTracingEnabled) throw std::runtime_error("manager failed");
        if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return int16_t(tracing.load());
    }
    void EnableTracing(int16_t enable) override {
        Enter guard(*this);
        lastEnable = enable;
        tracing = enable != 0 ? 1 : 0;
    }
    void ReleaseAllTraceBuffers() override {
        Enter guard(*this);
        ++releaseCalls;
        tracing = 0;
    }
    void ReopenAllTraceBuffers(int32_t value) override {
        Enter guard(*this);
        ++reopenCalls;
        lastReopenValue = value;
    }

    int totalCalls() const { return m_total.load(); }

    std::atomic<int> tracing{0};
    std::atomic<int> tracingCalls{0};
    std::atomic<int> releaseCalls{0};
    std::atomic<int> reopenCalls{0};
    std::atomic<int> lastEnable{-999};
    std::atomic<int> lastReopenValue{-999};
    std::atomic<int> delayMs{0};
    std::atomic<bool> throwInTracingEnabled{false};
    std::atomic<int> maxConcurrent{0};
    int postCount = 0;
    sleerpc::PostEventArgs lastArgs;
    std::vector<uint8_t> lastData;
    bool lastDataWasNull = false;

private:
    // Lives as long as one manager call. Its destructor also runs when the call throws, so
    // m_active falls back while m_total still counts the failed call.
    struct Enter {
        explicit Enter(RecordingManager& m) : m(m) {
            m.m_total.fetch_add(1);
            int now = m.m_active.fetch_add(1) + 1;
            int seen = m.maxConcurrent.load();
            // A failed exchange reloads `seen`: with now 3 and seen 2, a rival that stores 4 ends
            // the loop with nothing left to write.
            while (now > seen && !m.maxConcurrent.compare_exchange_weak(seen, now)) {
            }
        }
        ~Enter() { m.m_active.fetch_sub(1); }
        RecordingManager& m;
    };
    std::mutex m_mutex;
    std::atomic<int> m_total{0};
    std::atomic<int> m_active{0};
};

// One fragment as read back from the server.
struct Fragment {
    PduHeader header;
    std::vector<uint8_t> bytes;
};

// A client that writes octets by hand and reads the server's fragments.
class RawConnection {
public:
    explicit RawConnection(const std::string& path, int timeoutMs = 5000) {
        int error = 0;
        m_fd = platform::ConnectUnix(path, platform::DeadlineIn(timeoutMs), error);
        m_error = error;
    }
    ~RawConnection() { platform::CloseSocket(m_fd); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }
    int error() const { return m_error; }
    int fd() const { return m_fd; }

    bool Send(const std::vector<uint8_t>& bytes) {
        int error = 0;
        return platform::SendAll(m_fd, bytes.data(), bytes.size(), platform::DeadlineIn(5000), error);
    }

    // Reads one fragment; false at end of stream or after `timeoutMs`.
    bool Read(Fragment& f, int timeoutMs = 5000) {
        // One deadline covers the header and the body together.
        auto deadline = platform::DeadlineIn(timeoutMs);
        f.bytes.assign(kHeaderSize, 0);
        if (!ReadExactly(f.bytes.data(), kHeaderSize, deadline)) return false;
        if (ParseHeader(f.bytes.data(), kHeaderSize, f.header) != HeaderStatus::kComplete) return false;
        f.bytes.resize(f.header.fragLength);
        return ReadExactly(f.bytes.data() + kHeaderSize, f.header.fragLength - kHeaderSize, deadline);
    }

    // True when the server closes the connection (end of stream) within
    // `timeoutMs` without sending anything more.
    bool ClosedByPeer(int timeoutMs = 5000) {
        uint8_t b;
        int error = 0;
        long n = platform::ReceiveWait(m_fd, &b, 1, platform::DeadlineIn(timeoutMs), error);
        // A received octet gives n == 1 and so false. A reset counts as closed because the peer
        // may close with unread octets still queued.
        return n == 0 || (n < 0 && error == ECONNRESET);
    }

    // Binds to `iface` with NDR in context 0; returns the bind_ack.
    bool Bind(const SyntaxId& iface, Fragment& ack, Encoding enc = {}) {
        // Any fragment that comes back makes this succeed, a bind_nak too, so the caller must
        // check the type.
        BindPdu bind;
        bind.contexts.push_back({0, iface, {kNdrSyntax}});
        std::vector<uint8_t> out;
        AppendBind(out, kPduBind, 1, bind, enc);
        return Send(out) && Read(ack);
    }

private:
    bool ReadExactly(uint8_t* p, std::size_t n, platform::Deadline deadline) {
        while (n > 0) {
            int error = 0;
            long got = platform::ReceiveWait(m_fd, p, n, deadline, error);
            if (got <= 0) return false;
            p += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }
    int m_fd = -1;
    int m_error = 0;
};

// The fragments of one request stand end to end in the result. With maxFragment 40, the 24-octet
// request header leaves 16 for the stub, so a 64-octet stub becomes 4 fragments.
inline std::vector<uint8_t> RequestBytes(uint32_t callId, uint16_t contextId, uint16_t opnum,
                                         const std::vector<uint8_t>& stub, Encoding enc = {},
                                         std::size_t maxFragment = kMaxFragment) {
    std::vector<uint8_t> out;
    AppendRequest(out, callId, contextId, opnum, stub.data(), stub.size(), maxFragment, enc);
    return out;
}

// Returns 0 for anything that is not a readable fault, so compare it only with nonzero statuses.
inline uint32_t FaultStatus(const Fragment& f) {
    FaultPdu fault;
    if (f.header.type != kPduFault || !ParseFault(f.bytes.data(), f.header, fault)) return 0;
    return fault.status;
}

}  // namespace kxtest
