/*
 * Carries a call over a Unix socket from connecting to the finished reply. Call takes an idle
 * connection or has Connect open and bind one; Exchange sends the request and feeds the fragments
 * cut out by ReadFragment to a CCallReply until it reports done or failed. The mutex guards only
 * the idle list: a connection taken from it belongs to a single call, so its socket and pending
 * octets need no lock. One deadline, set when Call starts, covers all these steps.
 */
#include "rpc_client.h"

#include <algorithm>
#include <cerrno>

#include "kxrpc/status.h"
#include "platform/socket.h"

namespace kxrpc {

// ---- CCallReply -----------------------------------------------------------------

CCallReply::Step CCallReply::OnFragment(const PduHeader& h, const uint8_t* pdu) {
    // Leaving the switch by `break` means a breach of the protocol and ends in
    // kStatusProtocolError below; the orderly outcomes return from inside their case.
    switch (h.type) {
    case kPduResponse: {
        ResponsePdu r;
        if (h.callId != m_callId || !ParseResponse(pdu, h, r)) break;
        // The first fragment must carry the first flag and later ones must not. The byte order may
        // not change in between, because the collected stub is decoded as one piece in a single
        // order.
        if (!m_started) {
            if (!(h.flags & kFirstFrag)) break;
            m_started = true;
            m_littleEndian = h.littleEndian;
        } else if ((h.flags & kFirstFrag) || h.littleEndian != m_littleEndian) {
            break;
        }
        // Written as a subtraction so that no sum can overflow; it can't wrap, since this test
        // keeps m_stub within m_maxStub. With a limit of 1048576 and 1048000 collected, a fragment
        // of 577 octets is refused and one of 576 still fits.
        if (r.stubSize > m_maxStub - m_stub.size()) break;
        m_stub.insert(m_stub.end(), r.stub, r.stub + r.stubSize);
        return (h.flags & kLastFrag) ? Step::kDone : Step::kMore;
    }
    case kPduFault: {
        FaultPdu f;
        if (!ParseFault(pdu, h, f)) break;
        // A fault ends the call whatever call id it names: servers that
        // cannot read our request may not know it.
        m_status = StatusFromFault(f.status);
        return Step::kFailed;
    }
    case kPduShutdown:
        // The server will close the connection after this call; the reply
        // may still come.
        return Step::kMore;
    default:
        break;
    }
    m_status = kStatusProtocolError;
    return Step::kFailed;
}

uint32_t EvaluateBindReply(const PduHeader& h, const uint8_t* pdu, uint32_t callId, uint16_t& serverMaxRecv) {
    if (h.type == kPduBindNak) {
        // Preset to 0, so a nak too short to hold a reason is still judged, as one that gives no
        // particular reason.
        uint16_t reason = 0;
        ParseBindNak(pdu, h, reason);
        return (reason == kRejectTemporaryCongestion || reason == kRejectLocalLimitExceeded)
                   ? kStatusServerTooBusy
                   : kStatusServerUnavailable;
    }
    if (h.type == kPduFault) {
        FaultPdu f;
        return ParseFault(pdu, h, f) ? StatusFromFault(f.status) : kStatusProtocolError;
    }
    BindAckPdu ack;
    // ParseBindAck has to succeed before the results are looked at. Connect offers a single
    // context, so the first result is the answer to it.
    if (h.type != kPduBindAck || h.callId != callId || !ParseBindAck(pdu, h, ack) || ack.results.empty())
        return kStatusProtocolError;
    const ContextResult& r = ack.results.front();
    if (r.result != kAcceptance)
        return r.reason == kAbstractSyntaxNotSupported     ? kStatusUnknownIf
               : r.reason == kTransferSyntaxesNotSupported ? kStatusUnsupportedTransferSyntax
                                                           : kStatusServerUnavailable;
    // Stubs are written as NDR only, so an acceptance that names another transfer syntax is of no
    // use.
    if (r.transferSyntax != kNdrSyntax) return kStatusUnsupportedTransferSyntax;
    serverMaxRecv = ack.maxRecvFrag;
    return kStatusOk;
}

// ---- CRpcBinding ----------------------------------------------------------------

CRpcBinding::CRpcBinding(ClientOptions options) : m_options(std::move(options)) {}

CRpcBinding::~CRpcBinding() { CloseIdle(); }

void CRpcBinding::CloseIdle() {
    // The list is swapped out under the lock and the sockets are closed after it is released, so
    // other calls aren't held up. Connections in use are not in the list and stay open.
    std::vector<Connection> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle.swap(m_idle);
    }
    for (auto& c : idle) platform::CloseSocket(c.fd);
}

bool CRpcBinding::ReadFragment(Connection& c, std::vector<uint8_t>& fragment, PduHeader& h,
                               std::chrono::steady_clock::time_point deadline) {
    // One read may bring several fragments or a part of one, so what is left stays in `pending`
    // for the next turn. With fragments of 100 and 60 octets waiting, the first call takes 100 and
    // the next returns the 60 without touching the socket.
    for (;;) {
        if (c.pending.size() >= kHeaderSize) {
            if (ParseHeader(c.pending.data(), c.pending.size(), h) != HeaderStatus::kComplete) return false;
            if (c.pending.size() >= h.fragLength) {
                const auto end = c.pending.begin() + h.fragLength;
                fragment.assign(c.pending.begin(), end);
                c.pending.erase(c.pending.begin(), end);
                return true;
            }
        }
        // Reads what is there, usually a whole reply in one go.
        uint8_t chunk[4096];
        int error = 0;
        long n = platform::ReceiveWait(c.fd, chunk, sizeof chunk, deadline, error);
        // End of stream, time-out and error all end here; the caller picks the status by how far
        // the call had come.
        if (n <= 0) return false;
        c.pending.insert(c.pending.end(), chunk, chunk + n);
    }
}

uint32_t CRpcBinding::Connect(Connection& c, std::chrono::steady_clock::time_point deadline) {
    int error = 0;
    c.fd = platform::ConnectUnix(m_options.socketPath, deadline, error);
    if (c.fd < 0) return (error == EACCES || error == EPERM) ? kStatusAccessDenied : kStatusServerUnavailable;

    const Encoding enc{!m_options.bigEndian, 0};
    BindPdu bind;
    bind.maxXmitFrag = m_options.maxFragment;
    bind.maxRecvFrag = kMaxFragment;
    // The context gets id 0, the id Exchange puts into its requests.
    bind.contexts.push_back({0, m_options.interfaceId, {kNdrSyntax}});
    std::vector<uint8_t> out;
    const uint32_t callId = c.nextCallId++;
    AppendBind(out, kPduBind, callId, bind, enc);
    PduHeader h;
    std::vector<uint8_t> in;
    uint16_t serverMaxRecv = 0;
    uint32_t status = kStatusServerUnavailable;
    // A server that turns us away (access denied, too busy) answers and
    // closes without reading: its answer may be waiting although our bind
    // could not be sent.
    (void)platform::SendAll(c.fd, out.data(), out.size(), deadline, error);
    if (ReadFragment(c, in, h, deadline)) status = EvaluateBindReply(h, in.data(), callId, serverMaxRecv);
    // Whatever went wrong, the socket is closed here and fd reset, so Call can return at once
    // without cleaning up.
    if (status != kStatusOk) {
        platform::CloseSocket(c.fd);
        c.fd = -1;
        return status;
    }
    // The smaller of the two limits counts, but a server that names a tiny one, or 0, is sent
    // fragments of kMinFragment.
    c.sendFragment = std::max<uint16_t>(std::min(m_options.maxFragment, serverMaxRecv), kMinFragment);
    return kStatusOk;
}

uint32_t CRpcBinding::Exchange(Connection& c, uint16_t opnum, const std::vector<uint8_t>& request,
                               std::vector<uint8_t>& reply, bool& replyLittleEndian,
                               std::chrono::steady_clock::time_point deadline, bool& reusable) {
    // Stays false on each early return, which makes Call close a connection whose stream may have
    // stopped in the middle of a PDU.
    reusable = false;
    const Encoding enc{!m_options.bigEndian, 0};
    const uint32_t callId = c.nextCallId++;
    std::vector<uint8_t> out;
    AppendRequest(out, callId, 0, opnum, request.data(), request.size(), c.sendFragment, enc);
    int error = 0;
    // From here on a failure is no longer "unavailable": part of the request may have reached the
    // server even when sending failed.
    if (!platform::SendAll(c.fd, out.data(), out.size(), deadline, error)) return kStatusCallFailed;

    CCallReply collector(callId, m_options.maxReplyStub);
    std::vector<uint8_t> in;
    PduHeader h;
    for (;;) {
        if (!ReadFragment(c, in, h, deadline)) return kStatusCallFailed;
        switch (collector.OnFragment(h, in.data())) {
        case CCallReply::Step::kMore:
            continue;
        case CCallReply::Step::kDone:
            reply = collector.stub();
            replyLittleEndian = collector.littleEndian();
            // Octets left over would be taken for the start of the next call's reply.
            reusable = c.pending.empty();  // nothing unasked-for may follow
            return kStatusOk;
        case CCallReply::Step::kFailed:
            // A fault is an orderly end of the call; the connection can go on.
            reusable = h.type == kPduFault && c.pending.empty();
            return collector.status();
        }
    }
}

uint32_t CRpcBinding::Call(uint16_t opnum, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                           bool& replyLittleEndian) {
    const auto deadline = platform::DeadlineIn(m_options.timeoutMs);
    Connection c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Takes the connection returned last and works back through older ones until one is still
        // quiet. Unexpected input counts against it just like a hang-up, since nothing should
        // arrive between calls.
        while (!m_idle.empty()) {
            Connection candidate = std::move(m_idle.back());
            m_idle.pop_back();
            // A server that went away (or restarted) has closed its end;
            // such a connection would fail the call, so it is dropped here.
            if (platform::HasPendingInputOrHangup(candidate.fd)) {
                platform::CloseSocket(candidate.fd);
                continue;
            }
            c = std::move(candidate);
            break;
        }
    }
    // fd is still -1 when the pool had nothing usable.
    if (c.fd < 0) {
        if (uint32_t status = Connect(c, deadline); status != kStatusOk) return status;
    }
    bool reusable = false;
    uint32_t status = Exchange(c, opnum, request, reply, replyLittleEndian, deadline, reusable);
    if (reusable) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_idle.size() < m_options.maxIdle) {
            m_idle.push_back(std::move(c));
            // Moving a Connection only copies its descriptor, so it must be reset here; otherwise
            // the line below would close the socket the pool now holds. When the pool is full, fd
            // is kept and the socket is closed.
            c.fd = -1;
        }
    }
    if (c.fd >= 0) platform::CloseSocket(c.fd);
    return status;
}

}  // namespace kxrpc
