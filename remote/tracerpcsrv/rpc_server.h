#pragma once
// The RPC run time's server half: an endpoint socket, a listening thread that
// admits connections, and a pool of call threads that serve them.
//
// Threads: the listening thread accepts and checks each peer's credentials;
// a refused peer is told so (a fault with status 5, access denied) and closed
// before a single octet is read from it. A connection beyond the limits (all
// of them, or those of one account) gets a bind_nak for temporary congestion,
// which clients report as "server too busy" (1723), and is closed. Accepted
// connections go into a readiness set; call threads (at least
// minCallThreads, growing up to maxCalls while all are busy) each take one
// ready connection, serve what it sent, and put it back. So at most
// maxCalls calls run at once and a connection is served by one thread at a
// time. No thread waits on a client without a deadline: reads never block,
// replies are sent within sendTimeoutMs or the connection is dropped.
// A sweeping thread ends connections that have not bound within
// bindTimeoutMs or have been silent for idleTimeoutMs, so that idle
// connections cannot keep others out.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "association.h"
#include "platform/socket.h"

namespace kxrpc {

struct ServerOptions {
    std::string socketPath;
    unsigned mode = 0660;
    gid_t group = static_cast<gid_t>(-1);
    unsigned maxCalls = 20;
    unsigned minCallThreads = 1;
    // Connections beyond this are answered "busy" and closed at once, so
    // that clients cannot use up the descriptors of the process that hosts
    // the server.
    unsigned maxConnections = 256;
    // Connections of one account (peer user id) at once; more are answered
    // "busy", so that one account cannot take every connection (0: no limit).
    unsigned maxConnectionsPerPeer = 128;
    // A connection that has not bound within this time, or a bound one that
    // has sent nothing for idleTimeoutMs, is ended (<= 0: never).
    int bindTimeoutMs = 10000;
    int idleTimeoutMs = 120000;
    int sendTimeoutMs = 5000;
    AssociationLimits limits;
    // Who may use the endpoint; null: the installation's admitted accounts.
    std::function<bool(const platform::PeerCredentials&)> admit;
};

class CRpcServer {
public:
    CRpcServer(CallTarget& target, ServerOptions options);
    ~CRpcServer();  // Stop()
    CRpcServer(const CRpcServer&) = delete;
    CRpcServer& operator=(const CRpcServer&) = delete;

    // Opens the endpoint socket. 0, or an RPC status: 1740 when another
    // server listens there, 1706 when the path is unusable, 1720 otherwise.
    uint32_t OpenEndpoint();

    // Serves on the calling thread (the listening thread) until Stop():
    // starts the call threads, accepts connections, and on stop ends the
    // call threads and closes every connection. 0 on an orderly stop.
    uint32_t Listen();

    // OpenEndpoint, then Listen on a thread of its own.
    uint32_t Start();

    // Stops listening and serving and closes the endpoint; waits until
    // Listen has returned (so for the calls in progress). Any thread but a
    // call thread.
    void Stop();

    std::size_t connectionCount() const;
    unsigned callThreadCount() const;
    uint64_t refusedCount() const { return m_refused.load(); }
    uint64_t busyCount() const { return m_busy.load(); }
    uint64_t expiredCount() const { return m_expired.load(); }

private:
    struct Connection {
        int fd = -1;
        uid_t uid = 0;
        std::mutex serving;
        CAssociation association;
        // Seen by the sweeping thread: whether a call thread has it, whether
        // it has bound, and when it last sent something (steady clock).
        std::atomic<bool> inTurn{false};
        std::atomic<bool> bound{false};
        std::atomic<bool> expired{false};
        std::atomic<int64_t> lastActive{0};
        Connection(int f, uid_t u, CallTarget& t, const AssociationLimits& l) : fd(f), uid(u), association(t, l) {}
    };

    void CallThread();
    void SpawnCallThread();
    void Serve(Connection* c);
    bool ServeTurn(Connection* c);  // false: drop the connection
    void Drop(Connection* c);
    bool Admit(int fd, uid_t& uid);
    // Answers a connection that will not be served, then closes it.
    void Turn(int fd, const std::vector<uint8_t>& answer);
    void SweepThread();
    void Sweep();

    CallTarget& m_target;
    ServerOptions m_options;
    std::unique_ptr<platform::UnixListener> m_listener;
    std::unique_ptr<platform::ReadinessSet> m_ready;
    std::atomic<bool> m_stopping{false};
    std::thread m_listenThread;
    bool m_listening = false;  // guarded by m_mutex
    std::condition_variable m_listenEnded;

    // Guards m_connections, m_perPeer and m_callThreads, and every close of
    // a connection's descriptor (so the sweeping thread never meets a
    // descriptor number that was closed and given to another connection).
    mutable std::mutex m_mutex;
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::unordered_map<uid_t, unsigned> m_perPeer;
    std::thread m_sweepThread;
    std::condition_variable m_sweepWake;
    std::vector<std::thread> m_callThreads;
    std::atomic<unsigned> m_idle{0};
    std::atomic<uint64_t> m_refused{0};
    std::atomic<uint64_t> m_busy{0};
    std::atomic<uint64_t> m_expired{0};
};

}  // namespace kxrpc
