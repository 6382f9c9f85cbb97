#pragma once
// One client connection's side of the protocol, without any I/O: octets in,
// octets out. The server feeds it what it reads from the socket and sends
// what it returns; the fuzz target feeds it arbitrary streams.
//
// Rules it keeps:
// - A fragment longer than we offered to receive, a header of another
//   protocol, a PDU that contradicts its own lengths, fragments of two calls
//   interleaved, or a PDU type only a server sends: the connection is closed
//   (protocol error) after what was already answered is sent.
// - A call for a presentation context that was not accepted: fault
//   nca_s_unk_if. Unknown operation: nca_s_op_rng_error. Stub data that
//   cannot be read: fault 1783 (bad stub data). In these cases the manager
//   routine is not called and the fault says "did not execute".
// - A call whose stub grows beyond sleerpc::kMaxStubSize is not kept in
//   memory; it is answered with nca_s_fault_remote_no_memory.
// - Authentication is not offered: a bind that asks for it gets bind_nak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kxrpc/pdu.h"

namespace kxrpc {

// The interface a server offers and the code that serves its calls.
class CallTarget {
public:
    virtual ~CallTarget() = default;
    virtual const SyntaxId& Interface() const = 0;
    // Serves one call: fills `reply` (little-endian stub) and returns 0, or
    // returns a fault status. May throw; the caller turns that into a fault.
    virtual uint32_t Serve(uint16_t opnum, const uint8_t* stub, std::size_t size, bool littleEndian,
                           std::vector<uint8_t>& reply) = 0;
    // Whether a fault status means the manager routine was not entered.
    virtual bool DidNotExecute(uint32_t status) const = 0;
};

struct AssociationLimits {
    uint16_t maxRecvFragment = kMaxFragment;  // what we offer and enforce
    std::size_t maxStubSize = 1u << 20;
    std::size_t maxContexts = 64;
    std::string secondaryAddress;  // reported in bind_ack ("\PIPE\NAME")
};

class CAssociation {
public:
    CAssociation(CallTarget& target, const AssociationLimits& limits);

    // Consumes octets received from the client and appends what must be sent
    // back to `out`. False when the connection must be closed once `out`
    // has been sent.
    bool Receive(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out);

    bool bound() const { return m_bound; }
    uint16_t transmitFragment() const { return m_xmitFrag; }

private:
    bool HandlePdu(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out);
    bool HandleBind(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out);
    bool HandleRequest(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out);
    void Execute(std::vector<uint8_t>& out);
    ContextResult NegotiateContext(const ContextElement& e);
    bool IsAccepted(uint16_t contextId) const;

    CallTarget& m_target;
    AssociationLimits m_limits;

    std::vector<uint8_t> m_in;
    std::size_t m_inPos = 0;

    bool m_bound = false;
    bool m_closed = false;
    uint8_t m_versionMinor = 0;
    uint16_t m_xmitFrag = kMustRecvFragSize;
    uint32_t m_assocGroup = 0;
    std::vector<uint16_t> m_contexts;

    // The call being reassembled from request fragments.
    bool m_inCall = false;
    bool m_callTooBig = false;
    uint8_t m_callFlags = 0;
    bool m_callLittleEndian = true;
    uint32_t m_callId = 0;
    uint16_t m_callContext = 0;
    uint16_t m_callOpnum = 0;
    std::vector<uint8_t> m_stub;
    std::vector<uint8_t> m_reply;
};

}  // namespace kxrpc
