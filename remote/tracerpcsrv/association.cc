#include "association.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "kxrpc/status.h"

namespace kxrpc {

namespace {

// Association groups are numbered per process; a client may present the
// number again to join a group, which changes nothing here.
uint32_t NextAssocGroup() {
    static std::atomic<uint32_t> next{0x5a10};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

CAssociation::CAssociation(CallTarget& target, const AssociationLimits& limits)
    : m_target(target), m_limits(limits) {
    m_limits.maxRecvFragment = std::max<uint16_t>(m_limits.maxRecvFragment, kMinFragment);
}

bool CAssociation::Receive(const uint8_t* data, std::size_t size, std::vector<uint8_t>& out) {
    if (m_closed) return false;
    m_in.insert(m_in.end(), data, data + size);
    for (;;) {
        PduHeader h;
        const uint8_t* p = m_in.data() + m_inPos;
        const std::size_t avail = m_in.size() - m_inPos;
        HeaderStatus hs = ParseHeader(p, avail, h);
        if (hs == HeaderStatus::kNeedMore) break;
        // Until the bind has told the client our size, it may send what
        // every implementation must take.
        const std::size_t limit =
            m_bound ? m_limits.maxRecvFragment : std::max<std::size_t>(m_limits.maxRecvFragment, kMustRecvFragSize);
        if (hs == HeaderStatus::kInvalid || h.fragLength > limit) {
            m_closed = true;
            return false;
        }
        if (avail < h.fragLength) break;
        m_inPos += h.fragLength;
        if (!HandlePdu(h, p, out)) {
            m_closed = true;
            return false;
        }
    }
    // What is left is less than one fragment: keep it at the front.
    if (m_inPos > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + static_cast<std::ptrdiff_t>(m_inPos));
        m_inPos = 0;
    }
    return true;
}

bool CAssociation::HandlePdu(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out) {
    switch (h.type) {
    case kPduBind:
    case kPduAlterContext:
        return HandleBind(h, pdu, out);
    case kPduRequest:
        return HandleRequest(h, pdu, out);
    case kPduOrphaned:
        // The client gave up a call it had started to send.
        if (m_inCall && h.callId == m_callId) {
            m_inCall = false;
            m_stub.clear();
        }
        return true;
    case kPduCoCancel:  // calls here are short; the reply goes out as it is
    case kPduAuth3:     // no authentication was negotiated; nothing to do
        return true;
    default:
        return false;  // a type only a server sends, or none at all
    }
}

ContextResult CAssociation::NegotiateContext(const ContextElement& e) {
    ContextResult r;
    for (const auto& ts : e.transferSyntaxes) {
        if (IsFeatureNegotiation(ts)) {
            // No optional features: acknowledge with an empty feature set.
            r.result = kNegotiateAck;
            r.reason = 0;
            return r;
        }
    }
    const SyntaxId& iface = m_target.Interface();
    if (e.abstractSyntax.uuid != iface.uuid || e.abstractSyntax.major != iface.major ||
        e.abstractSyntax.minor > iface.minor) {
        r.result = kProviderRejection;
        r.reason = kAbstractSyntaxNotSupported;
        return r;
    }
    if (std::find(e.transferSyntaxes.begin(), e.transferSyntaxes.end(), kNdrSyntax) == e.transferSyntaxes.end()) {
        r.result = kProviderRejection;
        r.reason = kTransferSyntaxesNotSupported;
        return r;
    }
    if (!IsAccepted(e.contextId)) {
        if (m_contexts.size() >= m_limits.maxContexts) {
            r.result = kProviderRejection;
            r.reason = kLocalLimitExceeded;
            return r;
        }
        m_contexts.push_back(e.contextId);
    }
    r.result = kAcceptance;
    r.transferSyntax = kNdrSyntax;
    return r;
}

bool CAssociation::IsAccepted(uint16_t contextId) const {
    return std::find(m_contexts.begin(), m_contexts.end(), contextId) != m_contexts.end();
}

bool CAssociation::HandleBind(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out) {
    const bool alter = h.type == kPduAlterContext;
    const Encoding enc{true, h.versionMinor};
    if (alter != m_bound) {
        // A second bind, or an alter_context before any bind.
        if (!alter) {
            AppendBindNak(out, h.callId, kRejectNotSpecified, enc);
            return true;
        }
        return false;
    }
    if (h.authLength != 0) {
        AppendBindNak(out, h.callId, kRejectAuthenticationTypeNotRecognized, enc);
        return true;
    }
    BindPdu bind;
    if (!ParseBind(pdu, h, bind)) {
        if (!alter) AppendBindNak(out, h.callId, kRejectNotSpecified, enc);
        return false;
    }
    BindAckPdu ack;
    if (!alter) {
        m_versionMinor = h.versionMinor;
        // Never send more than the client can take nor more than we offer;
        // below kMinFragment no stub data would fit.
        m_xmitFrag = std::max<uint16_t>(std::min<uint16_t>(bind.maxRecvFrag, kMaxFragment), kMinFragment);
        m_assocGroup = bind.assocGroupId != 0 ? bind.assocGroupId : NextAssocGroup();
        ack.secondaryAddress = m_limits.secondaryAddress;
    }
    ack.maxXmitFrag = m_xmitFrag;
    ack.maxRecvFrag = m_limits.maxRecvFragment;
    ack.assocGroupId = m_assocGroup;
    for (const auto& e : bind.contexts) ack.results.push_back(NegotiateContext(e));
    AppendBindAck(out, alter ? kPduAlterContextResp : kPduBindAck, h.callId, ack, enc);
    m_bound = true;
    return true;
}

bool CAssociation::HandleRequest(const PduHeader& h, const uint8_t* pdu, std::vector<uint8_t>& out) {
    RequestPdu req;
    if (!ParseRequest(pdu, h, req)) return false;
    if (h.flags & kFirstFrag) {
        if (m_inCall) return false;  // the previous call is not complete
        m_inCall = true;
        m_callTooBig = false;
        m_callFlags = h.flags;
        m_callLittleEndian = h.littleEndian;
        m_callId = h.callId;
        m_callContext = req.contextId;
        m_callOpnum = req.opnum;
        m_stub.clear();
    } else if (!m_inCall || h.callId != m_callId || h.littleEndian != m_callLittleEndian) {
        return false;
    }
    if (!m_callTooBig) {
        if (req.stubSize > m_limits.maxStubSize - m_stub.size()) {
            m_callTooBig = true;
            std::vector<uint8_t>().swap(m_stub);
        } else {
            m_stub.insert(m_stub.end(), req.stub, req.stub + req.stubSize);
        }
    }
    if (h.flags & kLastFrag) {
        m_inCall = false;
        Execute(out);
    }
    return true;
}

void CAssociation::Execute(std::vector<uint8_t>& out) {
    const Encoding enc{true, m_versionMinor};
    const bool maybe = (m_callFlags & kMaybe) != 0;
    uint32_t status;
    bool didNotExecute = true;
    m_reply.clear();
    if (m_callTooBig) {
        status = kNcaFaultRemoteNoMemory;
    } else if (!m_bound || !IsAccepted(m_callContext)) {
        status = kNcaUnknownInterface;
    } else {
        try {
            status = m_target.Serve(m_callOpnum, m_stub.data(), m_stub.size(), m_callLittleEndian, m_reply);
            didNotExecute = status != 0 && m_target.DidNotExecute(status);
        } catch (const std::bad_alloc&) {
            status = kNcaFaultRemoteNoMemory;
            didNotExecute = false;
        } catch (...) {
            status = kNcaFaultUnspecified;
            didNotExecute = false;
        }
    }
    if (maybe) return;  // the client asked for no reply
    if (status != 0)
        AppendFault(out, m_callId, m_callContext, status, didNotExecute, enc);
    else
        AppendResponse(out, m_callId, m_callContext, m_reply.data(), m_reply.size(), m_xmitFrag, enc);
    // Keep the buffers small between calls; a large call gives its memory back.
    if (m_stub.capacity() > 65536) std::vector<uint8_t>().swap(m_stub);
}

}  // namespace kxrpc
