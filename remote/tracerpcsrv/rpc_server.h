#pragma once
// The RPC run time's server half: an endpoint socket, a listening thread that
// admits connections, and a pool of call threads that serve them.
//
// Threads: the listening thread accepts and checks each peer's credentials;
// refused peers are closed before a single octet is read. Accepted
// connections go into a readiness set; call threads (at least
// minCallThreads, growing up to maxCalls while all are busy) each take one
// ready connection, serve what it sent, and put it back. So at most
// maxCalls calls run at once and a connection is served by one thread at a
// time. No thread waits on a client without a deadline: reads never block,
// replies are sent within sendTimeoutMs or the connection is dropped.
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
    // Connections beyond this are closed at once, so that clients cannot use
    // up the descriptors of the process that hosts the server.
    unsigned maxConnections = 256;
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

private:
    struct Connection {
        int fd = -1;
        std::mutex serving;
        CAssociation association;
        Connection(int f, CallTarget& t, const AssociationLimits& l) : fd(f), association(t, l) {}
    };

    void CallThread();
    void SpawnCallThread();
    void Serve(Connection* c);
    bool ServeTurn(Connection* c);  // false: drop the connection
    void Drop(Connection* c);
    bool Admit(int fd);

    CallTarget& m_target;
    ServerOptions m_options;
    std::unique_ptr<platform::UnixListener> m_listener;
    std::unique_ptr<platform::ReadinessSet> m_ready;
    std::atomic<bool> m_stopping{false};
    std::thread m_listenThread;
    bool m_listening = false;  // guarded by m_mutex
    std::condition_variable m_listenEnded;

    mutable std::mutex m_mutex;  // guards m_connections and m_callThreads
    std::unordered_map<Connection*, std::unique_ptr<Connection>> m_connections;
    std::vector<std::thread> m_callThreads;
    std::atomic<unsigned> m_idle{0};
    std::atomic<uint64_t> m_refused{0};
};

}  // namespace kxrpc
