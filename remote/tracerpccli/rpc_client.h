#pragma once
// The RPC run time's client half: a binding to one endpoint that connects
// on demand and carries calls of one interface.
//
// The binding keeps a small pool of bound connections. A call takes an idle
// one (or connects and binds a new one), so calls from several threads run
// side by side, each on its own connection; after a clean reply the
// connection goes back to the pool, after any failure it is closed, and the
// next call connects afresh (the server may have been restarted meanwhile).
//
// Every call ends within the binding's time-out, counted from its start.
// Failures are statuses, never exceptions:
//   5     the endpoint refused us (socket rights, or the server's check of
//         our account)
//   1722  nothing could be reached or bound before the request went out
//         (no endpoint, nobody listening, time-out, connection closed)
//   1726  the request went out but no complete reply came (connection lost,
//         time-out): the call may or may not have run
//   1728  the server broke the protocol
//   1717, 1730, 1723  the server refused the binding (interface, transfer
//         syntax, too busy: all its connections, or all our account may
//         have, are in use)
//   a fault's status, NCA statuses turned into the RPC numbers (status.h)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kxrpc/pdu.h"

namespace kxrpc {

struct ClientOptions {
    std::string socketPath;
    SyntaxId interfaceId;
    int timeoutMs = 5000;
    uint16_t maxFragment = kMaxFragment;  // largest fragment we send (the server may ask for less)
    bool bigEndian = false;               // data representation of what we send
    std::size_t maxIdle = 20;
    std::size_t maxReplyStub = 1u << 20;
};

// Collects the reply to one call from the fragments the server sends. Pure:
// the fuzz target drives it directly.
class CCallReply {
public:
    enum class Step { kMore, kDone, kFailed };
    CCallReply(uint32_t callId, std::size_t maxStub) : m_callId(callId), m_maxStub(maxStub) {}

    // One whole fragment (header.fragLength octets at `pdu`).
    Step OnFragment(const PduHeader& header, const uint8_t* pdu);

    uint32_t status() const { return m_status; }        // when kFailed
    const std::vector<uint8_t>& stub() const { return m_stub; }  // when kDone
    bool littleEndian() const { return m_littleEndian; }

private:
    uint32_t m_callId;
    std::size_t m_maxStub;
    bool m_started = false;
    bool m_littleEndian = true;
    uint32_t m_status = 0;
    std::vector<uint8_t> m_stub;
};

// Judges the server's answer to our bind: 0 when our presentation context
// was accepted with NDR (and `serverMaxRecv` is the largest fragment the
// server takes), otherwise the status to report.
uint32_t EvaluateBindReply(const PduHeader& header, const uint8_t* pdu, uint32_t callId, uint16_t& serverMaxRecv);

class CRpcBinding {
public:
    explicit CRpcBinding(ClientOptions options);
    ~CRpcBinding();
    CRpcBinding(const CRpcBinding&) = delete;
    CRpcBinding& operator=(const CRpcBinding&) = delete;

    // Makes one call. On 0, `reply` holds the reply stub and
    // `replyLittleEndian` its byte order.
    uint32_t Call(uint16_t opnum, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                  bool& replyLittleEndian);

    // Closes the idle connections (the binding stays usable).
    void CloseIdle();

    const ClientOptions& options() const { return m_options; }

private:
    struct Connection {
        int fd = -1;
        uint32_t nextCallId = 1;
        uint16_t sendFragment = kMustRecvFragSize;
        std::vector<uint8_t> pending;  // received, not yet taken as a fragment
    };

    uint32_t Connect(Connection& c, std::chrono::steady_clock::time_point deadline);
    uint32_t Exchange(Connection& c, uint16_t opnum, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                      bool& replyLittleEndian, std::chrono::steady_clock::time_point deadline, bool& reusable);
    // Reads one whole fragment into `fragment`; false at end of stream,
    // on time-out or on a header of another protocol.
    bool ReadFragment(Connection& c, std::vector<uint8_t>& fragment, PduHeader& header,
                      std::chrono::steady_clock::time_point deadline);

    ClientOptions m_options;
    std::mutex m_mutex;  // guards m_idle
    std::vector<Connection> m_idle;
};

}  // namespace kxrpc
