#include "rpc_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "kxrpc/status.h"
#include "platform/settings.h"

namespace kxrpc {

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers sent before a single octet was read: no call id is known yet, and
// clients take a bind's answer whatever call id it names.
std::vector<uint8_t> AccessDeniedAnswer() {
    std::vector<uint8_t> out;
    AppendFault(out, 0, 0, kStatusAccessDenied, true);
    return out;
}

std::vector<uint8_t> BusyAnswer() {
    std::vector<uint8_t> out;
    AppendBindNak(out, 0, kRejectTemporaryCongestion);
    return out;
}

}  // namespace

CRpcServer::CRpcServer(CallTarget& target, ServerOptions options)
    : m_target(target), m_options(std::move(options)) {
    if (m_options.maxCalls == 0) m_options.maxCalls = 1;
    m_options.minCallThreads = std::min(std::max(m_options.minCallThreads, 1u), m_options.maxCalls);
}

CRpcServer::~CRpcServer() { Stop(); }

uint32_t CRpcServer::OpenEndpoint() {
    if (m_listener) return kStatusDuplicateEndpoint;
    if (m_options.socketPath.empty()) return kStatusInvalidEndpointFormat;
    int error = 0;
    // The endpoint's directory is made by the server, never by a client.
    const auto slash = m_options.socketPath.rfind('/');
    if (slash != std::string::npos && slash > 0) platform::MakeDirs(m_options.socketPath.substr(0, slash), 0770);
    m_listener = platform::UnixListener::Listen(m_options.socketPath, m_options.mode, m_options.group,
                                                static_cast<int>(m_options.maxConnections), error);
    if (m_listener) return kStatusOk;
    switch (error) {
    case EADDRINUSE: return kStatusDuplicateEndpoint;
    case ENAMETOOLONG:
    case ENOENT:
    case ENOTDIR: return kStatusInvalidEndpointFormat;
    default: return kStatusCantCreateEndpoint;
    }
}

uint32_t CRpcServer::Start() {
    uint32_t status = OpenEndpoint();
    if (status != kStatusOk) return status;
    try {
        m_listenThread = std::thread([this] { Listen(); });
    } catch (...) {
        return kStatusNoMoreThreads;
    }
    return kStatusOk;
}

bool CRpcServer::Admit(int fd, uid_t& uid) {
    platform::PeerCredentials peer;
    if (!platform::PeerCredentialsOf(fd, peer)) return false;
    uid = peer.uid;
    if (m_options.admit) return m_options.admit(peer);
    return platform::IsAdmittedPeer(peer);
}

void CRpcServer::Turn(int fd, const std::vector<uint8_t>& answer) {
    // The answer fits an empty socket buffer; a peer that cannot take it at
    // once is not waited for.
    int error = 0;
    (void)platform::SendAll(fd, answer.data(), answer.size(), platform::DeadlineIn(0), error);
    platform::CloseSocket(fd);
}

uint32_t CRpcServer::Listen() {
    if (!m_listener) return kStatusCantCreateEndpoint;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return kStatusOk;
        m_ready = platform::ReadinessSet::Create(error);
        if (!m_ready) return kStatusOutOfMemory;
        m_listening = true;
    }
    for (unsigned i = 0; i < m_options.minCallThreads; ++i) SpawnCallThread();
    try {
        m_sweepThread = std::thread([this] { SweepThread(); });
    } catch (...) {
        // No sweeping: idle connections stay until their clients go.
    }

    static const std::vector<uint8_t> denied = AccessDeniedAnswer();
    static const std::vector<uint8_t> busy = BusyAnswer();
    while (!m_stopping) {
        int fd = m_listener->Accept(error);
        if (fd < 0) {
            if (error == ECANCELED) break;
            // Out of descriptors or memory: the connection waits in the queue.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        uid_t uid = 0;
        if (!Admit(fd, uid)) {
            m_refused.fetch_add(1);
            Turn(fd, denied);
            continue;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_connections.size() >= m_options.maxConnections ||
            (m_options.maxConnectionsPerPeer > 0 && m_perPeer[uid] >= m_options.maxConnectionsPerPeer)) {
            lock.unlock();
            m_busy.fetch_add(1);
            Turn(fd, busy);
            continue;
        }
        Connection* c = nullptr;
        try {
            auto owned = std::make_unique<Connection>(fd, uid, m_target, m_options.limits);
            c = owned.get();
            c->lastActive = NowMs();
            m_connections.emplace(c, std::move(owned));
            ++m_perPeer[uid];
        } catch (...) {
            if (c) m_connections.erase(c);
            lock.unlock();
            platform::CloseSocket(fd);
            continue;
        }
        lock.unlock();
        if (!m_ready->Watch(fd, c)) Drop(c);
    }

    // Orderly stop: release the call threads, then close what is left.
    m_ready->WakeAll();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        threads.swap(m_callThreads);
    }
    for (auto& t : threads) t.join();
    m_sweepWake.notify_all();
    if (m_sweepThread.joinable()) m_sweepThread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [c, owned] : m_connections) {
        m_ready->Forget(owned->fd);
        platform::CloseSocket(owned->fd);
    }
    m_connections.clear();
    m_perPeer.clear();
    m_listening = false;
    m_listenEnded.notify_all();
    return kStatusOk;
}

void CRpcServer::SpawnCallThread() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stopping || m_callThreads.size() >= m_options.maxCalls) return;
    try {
        m_callThreads.emplace_back([this] { CallThread(); });
    } catch (...) {
        // No thread now: the calls wait for the threads there are.
    }
}

void CRpcServer::CallThread() {
    while (!m_stopping) {
        m_idle.fetch_add(1);
        void* token = m_ready->Wait(-1);
        unsigned idleNow = m_idle.fetch_sub(1) - 1;
        if (!token) continue;  // woken to stop (the loop condition ends it)
        if (idleNow == 0) SpawnCallThread();
        Serve(static_cast<Connection*>(token));
    }
}

void CRpcServer::Serve(Connection* c) {
    bool keep;
    {
        // Only the thread the readiness set handed the connection to is
        // here; the lock spells out that hand-over (up to the re-arm) for
        // readers and race detectors, and is never contended.
        std::lock_guard<std::mutex> serving(c->serving);
        c->inTurn = true;
        keep = ServeTurn(c);
        c->bound = c->association.bound();
        c->lastActive = NowMs();
        c->inTurn = false;
        if (keep) keep = m_ready->Rearm(c->fd, c);
    }
    if (!keep) Drop(c);
}

bool CRpcServer::ServeTurn(Connection* c) {
    uint8_t buffer[16384];
    std::vector<uint8_t> out;
    // A few reads per turn, then back into the set, so that one busy client
    // cannot keep a call thread to itself.
    for (int round = 0; round < 8; ++round) {
        int error = 0;
        long n = platform::ReceiveSome(c->fd, buffer, sizeof buffer, error);
        if (n < 0 && error == EAGAIN) break;
        if (n <= 0) return false;
        out.clear();
        bool keep = c->association.Receive(buffer, static_cast<std::size_t>(n), out);
        if (!out.empty() &&
            !platform::SendAll(c->fd, out.data(), out.size(), platform::DeadlineIn(m_options.sendTimeoutMs), error))
            return false;
        if (!keep) return false;
        // A short read emptied the socket; anything that arrives later is
        // reported again once the connection is re-armed.
        if (static_cast<std::size_t>(n) < sizeof buffer) break;
    }
    return true;
}

void CRpcServer::Drop(Connection* c) {
    m_ready->Forget(c->fd);
    std::lock_guard<std::mutex> lock(m_mutex);
    platform::CloseSocket(c->fd);
    auto peer = m_perPeer.find(c->uid);
    if (peer != m_perPeer.end() && --peer->second == 0) m_perPeer.erase(peer);
    m_connections.erase(c);
}

void CRpcServer::SweepThread() {
    const int bind = m_options.bindTimeoutMs > 0 ? m_options.bindTimeoutMs : INT32_MAX;
    const int idle = m_options.idleTimeoutMs > 0 ? m_options.idleTimeoutMs : INT32_MAX;
    if (bind == INT32_MAX && idle == INT32_MAX) return;
    // Often enough that a connection outlives its time by a quarter at most.
    const auto period = std::chrono::milliseconds(std::clamp(std::min(bind, idle) / 4, 10, 1000));
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        m_sweepWake.wait_for(lock, period, [this] { return m_stopping.load(); });
        if (m_stopping) break;
        lock.unlock();
        Sweep();
        lock.lock();
    }
}

void CRpcServer::Sweep() {
    const int64_t now = NowMs();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [c, owned] : m_connections) {
        if (c->inTurn || c->expired) continue;
        const int limit = c->bound ? m_options.idleTimeoutMs : m_options.bindTimeoutMs;
        if (limit <= 0 || now - c->lastActive < limit) continue;
        // The call thread that meets the end of the stream drops it.
        c->expired = true;
        m_expired.fetch_add(1);
        platform::ShutdownSocket(c->fd);
    }
}

void CRpcServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_sweepWake.notify_all();
    if (m_listener) m_listener->Shutdown();
    if (m_listenThread.joinable()) m_listenThread.join();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_listenEnded.wait(lock, [this] { return !m_listening; });
    }
    m_listener.reset();
}

std::size_t CRpcServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

unsigned CRpcServer::callThreadCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<unsigned>(m_callThreads.size());
}

}  // namespace kxrpc
