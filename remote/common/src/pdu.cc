/*
 * Builds and reads the fragments of the connection-oriented DCE RPC protocol in flat octet
 * buffers. Each Append function adds whole PDUs to the end of the caller's vector: BeginPdu lays
 * down the header with a zero length, the body follows, and FinishPdu patches the length in. The
 * body parsers need a header that ParseHeader has accepted and a buffer that holds all of
 * fragLength, and they read in the byte order that header names. Nothing is kept between calls.
 */
#include "kxrpc/pdu.h"

#include <algorithm>

#include "kxrpc/ndr.h"

namespace kxrpc {

namespace {

// The fixed part of the authentication trailer. auth_length counts only the credentials behind it,
// so BodyEnd has to take off both.
constexpr std::size_t kSecTrailerSize = 8;

// The first three fields are integers and follow the PDU's byte order; the other eight octets are
// written one by one and look the same in either order.
void WriteUuid(NdrWriter& w, const Uuid& u) {
    w.U32(u.timeLow);
    w.U16(u.timeMid);
    w.U16(u.timeHiAndVersion);
    w.U8(u.clockSeqHi);
    w.U8(u.clockSeqLow);
    w.Bytes(u.node, sizeof u.node);
}

bool ReadUuid(NdrReader& r, Uuid& u) {
    const uint8_t* node;
    // The chain stops at the first short read, so `node` is used only once Bytes has set it; `u`
    // may be half filled when the result is false. The comma expression lets the copy count as a
    // success.
    return r.U32(u.timeLow) && r.U16(u.timeMid) && r.U16(u.timeHiAndVersion) && r.U8(u.clockSeqHi) &&
           r.U8(u.clockSeqLow) && r.Bytes(sizeof u.node, node) &&
           (std::copy(node, node + sizeof u.node, u.node), true);
}

void WriteSyntax(NdrWriter& w, const SyntaxId& s) {
    WriteUuid(w, s.uuid);
    // The version travels as one 32-bit integer with the major number in the low half: 5.1 becomes
    // 0x00010005.
    w.U32(uint32_t(s.major) | uint32_t(s.minor) << 16);
}

bool ReadSyntax(NdrReader& r, SyntaxId& s) {
    uint32_t version;
    if (!ReadUuid(r, s.uuid) || !r.U32(version)) return false;
    s.major = uint16_t(version);
    s.minor = uint16_t(version >> 16);
    return true;
}

// Starts a PDU at the end of `out`; FinishPdu fills in frag_length.
std::size_t BeginPdu(std::vector<uint8_t>& out, uint8_t type, uint8_t flags, uint32_t callId, Encoding enc) {
    // Kept as an offset, not a pointer, because the vector may reallocate while the body is
    // written. It also lets several PDUs stand one behind the other in the same buffer.
    std::size_t start = out.size();
    NdrWriter w(out, enc.littleEndian);
    w.U8(5);
    w.U8(enc.versionMinor);
    w.U8(type);
    w.U8(flags);
    // The high four bits give the integer order; ParseHeader shifts them down, so 0x10 reads back
    // as 1, little-endian.
    w.U8(enc.littleEndian ? 0x10 : 0x00);  // integers; ASCII characters
    w.U8(0);                               // IEEE floating point
    w.U16(0);
    w.U16(0);  // frag_length, patched
    w.U16(0);  // auth_length
    w.U32(callId);
    return start;
}

// Call this after the last octet of the body and before another PDU is begun, since the length is
// whatever lies between `start` and the end of the buffer. The field has 16 bits, so a PDU may
// have at most 65535 octets; StubPerFragment keeps requests and responses within that.
void FinishPdu(std::vector<uint8_t>& out, std::size_t start, Encoding enc) {
    std::size_t len = out.size() - start;
    // frag_length stands at offset 8 of the header and must be stored in the same byte order as
    // the fields BeginPdu wrote.
    uint8_t* p = out.data() + start + 8;
    if (enc.littleEndian) {
        p[0] = uint8_t(len);
        p[1] = uint8_t(len >> 8);
    } else {
        p[0] = uint8_t(len >> 8);
        p[1] = uint8_t(len);
    }
}

// End of the body of a fragment: before the authentication trailer (and
// its padding) when there is one. 0 when the lengths contradict each other.
std::size_t BodyEnd(const uint8_t* pdu, const PduHeader& h, std::size_t fixedPart) {
    // For example, fragLength 100 with authLength 16 puts the trailer at 100 - 24 = 76; a pad
    // length of 4, read at offset 78, moves the end of the body to 72. The callers pass a
    // fixedPart that includes the header, so 0 can't be mistaken for a real end.
    std::size_t end = h.fragLength;
    if (h.authLength != 0) {
        // Must come before the subtraction, which would wrap around otherwise, and it keeps the
        // read of the pad length inside the fragment.
        if (end < kHeaderSize + kSecTrailerSize + h.authLength) return 0;
        end -= h.authLength + kSecTrailerSize;
        std::size_t pad = pdu[end + 2];  // auth_pad_length of the trailer
        if (end < fixedPart + pad) return 0;
        end -= pad;
    }
    return end < fixedPart ? 0 : end;
}

// Stub octets that fit in one fragment, rounded down to a multiple of 8 as the protocol wants for
// fragments other than the last: a limit of 4285 with a 24-octet header leaves 4261, so 4256 are
// used. The loops in AppendRequest and AppendResponse advance by this amount, so it must stay
// above zero; that is why a small limit is raised to kMinFragment first.
std::size_t StubPerFragment(std::size_t maxFragment, std::size_t headerSize) {
    maxFragment = std::max<std::size_t>(maxFragment, kMinFragment);
    maxFragment = std::min<std::size_t>(maxFragment, 0xFFFF);
    return ((maxFragment - headerSize) / 8) * 8;
}

}  // namespace

// Compares only the first eight octets of the UUID. In bind-time feature negotiation the rest
// carries the offered feature bits and differs between clients.
bool IsFeatureNegotiation(const SyntaxId& s) {
    return s.uuid.timeLow == 0x6cb71c2c && s.uuid.timeMid == 0x9812 && s.uuid.timeHiAndVersion == 0x4540;
}

// kComplete speaks of the header alone: the caller still has to compare fragLength with what it
// has received, as ReadFragment does. `out` is meaningful only with that result.
HeaderStatus ParseHeader(const uint8_t* data, std::size_t size, PduHeader& out) {
    if (size < kHeaderSize) return HeaderStatus::kNeedMore;
    if (data[0] != 5 || data[1] > 1) return HeaderStatus::kInvalid;
    // The data representation has to be decoded first, because the lengths and the call id below
    // are in the sender's byte order.
    const uint8_t intRep = data[4] >> 4, charRep = data[4] & 0x0F;
    if (intRep > 1 || charRep > 1) return HeaderStatus::kInvalid;
    out.versionMinor = data[1];
    out.type = data[2];
    out.flags = data[3];
    out.littleEndian = intRep == 1;
    NdrReader r(data + 8, 8, out.littleEndian);
    r.U16(out.fragLength);
    r.U16(out.authLength);
    r.U32(out.callId);
    // The first test protects the subtraction in the second. It also means that a reader which
    // drops fragLength octets per fragment moves forward each time.
    if (out.fragLength < kHeaderSize || out.authLength > out.fragLength - kHeaderSize)
        return HeaderStatus::kInvalid;
    return HeaderStatus::kComplete;
}

// ---- bind, alter_context --------------------------------------------------

bool ParseBind(const uint8_t* pdu, const PduHeader& h, BindPdu& out) {
    // The 12 octets are the two fragment sizes, the group id, the context count and its three
    // reserved octets.
    std::size_t end = BodyEnd(pdu, h, kHeaderSize + 12);
    if (end == 0) return false;
    NdrReader r(pdu, end, h.littleEndian);
    uint8_t count, reserved;
    uint16_t reserved2;
    if (!r.Skip(kHeaderSize) || !r.U16(out.maxXmitFrag) || !r.U16(out.maxRecvFrag) || !r.U32(out.assocGroupId) ||
        !r.U8(count) || !r.U8(reserved) || !r.U16(reserved2))
        return false;
    // Emptied so that a reused BindPdu keeps nothing of an earlier PDU. If a later element is cut
    // short, those already read stay in the list, so use it only when the result is true.
    out.contexts.clear();
    for (unsigned i = 0; i < count; ++i) {
        ContextElement e;
        uint8_t transferCount;
        if (!r.U16(e.contextId) || !r.U8(transferCount) || !r.U8(reserved) || !ReadSyntax(r, e.abstractSyntax))
            return false;
        // The count is one octet and every entry is checked against the end,
        // so a lying count cannot make this allocate much.
        for (unsigned t = 0; t < transferCount; ++t) {
            SyntaxId s;
            if (!ReadSyntax(r, s)) return false;
            e.transferSyntaxes.push_back(s);
        }
        out.contexts.push_back(std::move(e));
    }
    return true;
}

// Serves bind and alter_context alike, told apart by `type`. Both counts travel in one octet, so
// neither list may have more than 255 entries. One context with one transfer syntax makes 16 + 12
// + 4 + 20 + 20 = 72 octets.
void AppendBind(std::vector<uint8_t>& out, uint8_t type, uint32_t callId, const BindPdu& bind, Encoding enc) {
    std::size_t start = BeginPdu(out, type, kFirstFrag | kLastFrag, callId, enc);
    NdrWriter w(out, enc.littleEndian);
    w.U16(bind.maxXmitFrag);
    w.U16(bind.maxRecvFrag);
    w.U32(bind.assocGroupId);
    w.U8(uint8_t(bind.contexts.size()));
    w.U8(0);
    w.U16(0);
    for (const auto& e : bind.contexts) {
        w.U16(e.contextId);
        w.U8(uint8_t(e.transferSyntaxes.size()));
        w.U8(0);
        WriteSyntax(w, e.abstractSyntax);
        for (const auto& s : e.transferSyntaxes) WriteSyntax(w, s);
    }
    FinishPdu(out, start, enc);
}

// ---- bind_ack, alter_context_resp -------------------------------------------

void AppendBindAck(std::vector<uint8_t>& out, uint8_t type, uint32_t callId, const BindAckPdu& ack,
                   Encoding enc) {
    std::size_t start = BeginPdu(out, type, kFirstFrag | kLastFrag, callId, enc);
    NdrWriter w(out, enc.littleEndian);  // alignment counts from the PDU's header end (a multiple of 4)
    w.U16(ack.maxXmitFrag);
    w.U16(ack.maxRecvFrag);
    w.U32(ack.assocGroupId);
    if (ack.secondaryAddress.empty()) {
        w.U16(0);
    } else {
        // The length includes the terminating zero, so "135" is sent as 4. An empty address is a
        // bare length of 0 without a terminator.
        w.U16(uint16_t(ack.secondaryAddress.size() + 1));
        w.Bytes(ack.secondaryAddress.data(), ack.secondaryAddress.size());
        w.U8(0);
    }
    // The result list starts on a multiple of 4. With "135" the address ends at offset 16 + 8 + 2
    // + 4 = 30, so two octets of padding follow.
    w.Align(4);
    w.U8(uint8_t(ack.results.size()));
    w.U8(0);
    w.U16(0);
    for (const auto& res : ack.results) {
        w.U16(res.result);
        w.U16(res.reason);
        WriteSyntax(w, res.transferSyntax);
    }
    FinishPdu(out, start, enc);
}

bool ParseBindAck(const uint8_t* pdu, const PduHeader& h, BindAckPdu& out) {
    // Only the part up to the address length is fixed (10 octets); what follows depends on the
    // address and is checked by the reader as it goes.
    std::size_t end = BodyEnd(pdu, h, kHeaderSize + 10);
    if (end == 0) return false;
    NdrReader r(pdu, end, h.littleEndian);
    uint16_t secLen;
    const uint8_t* sec;
    uint8_t count, reserved;
    uint16_t reserved2;
    if (!r.Skip(kHeaderSize) || !r.U16(out.maxXmitFrag) || !r.U16(out.maxRecvFrag) || !r.U32(out.assocGroupId) ||
        !r.U16(secLen) || !r.Bytes(secLen, sec) || !r.Align(4) || !r.U8(count) || !r.U8(reserved) ||
        !r.U16(reserved2))
        return false;
    // The received length covers the terminator, so trailing zeros are removed to give back the
    // string AppendBindAck was handed.
    out.secondaryAddress.assign(reinterpret_cast<const char*>(sec), secLen);
    while (!out.secondaryAddress.empty() && out.secondaryAddress.back() == '\0') out.secondaryAddress.pop_back();
    out.results.clear();
    for (unsigned i = 0; i < count; ++i) {
        ContextResult res;
        if (!r.U16(res.result) || !r.U16(res.reason) || !ReadSyntax(r, res.transferSyntax)) return false;
        out.results.push_back(res);
    }
    return true;
}

// ---- bind_nak -----------------------------------------------------------------

void AppendBindNak(std::vector<uint8_t>& out, uint32_t callId, uint16_t reason, Encoding enc) {
    std::size_t start = BeginPdu(out, kPduBindNak, kFirstFrag | kLastFrag, callId, enc);
    NdrWriter w(out, enc.littleEndian);
    w.U16(reason);
    w.U8(1);  // protocol versions supported: 5.0
    w.U8(5);
    w.U8(0);
    FinishPdu(out, start, enc);
}

bool ParseBindNak(const uint8_t* pdu, const PduHeader& h, uint16_t& reason) {
    // Reads no further than the reason, so a nak that ends before the list of versions is accepted
    // too.
    NdrReader r(pdu, h.fragLength, h.littleEndian);
    return r.Skip(kHeaderSize) && r.U16(reason);
}

// ---- request, response, fault -------------------------------------------------

bool ParseRequest(const uint8_t* pdu, const PduHeader& h, RequestPdu& out) {
    // With kObjectUuid set, 16 octets of object UUID lie between the fixed fields and the stub.
    // They are stepped over, not handed out, and the stub then begins at 40 instead of 24.
    const std::size_t fixed = kRequestHeaderSize + ((h.flags & kObjectUuid) ? 16 : 0);
    std::size_t end = BodyEnd(pdu, h, fixed);
    if (end == 0) return false;
    NdrReader r(pdu, end, h.littleEndian);
    if (!r.Skip(kHeaderSize) || !r.U32(out.allocHint) || !r.U16(out.contextId) || !r.U16(out.opnum)) return false;
    // Points into the caller's buffer, so the stub is valid only as long as that buffer is left
    // alone. An empty stub gives a size of 0.
    out.stub = pdu + fixed;
    out.stubSize = end - fixed;
    return true;
}

bool ParseResponse(const uint8_t* pdu, const PduHeader& h, ResponsePdu& out) {
    std::size_t end = BodyEnd(pdu, h, kResponseHeaderSize);
    if (end == 0) return false;
    NdrReader r(pdu, end, h.littleEndian);
    uint8_t reserved;
    if (!r.Skip(kHeaderSize) || !r.U32(out.allocHint) || !r.U16(out.contextId) || !r.U8(out.cancelCount) ||
        !r.U8(reserved))
        return false;
    out.stub = pdu + kResponseHeaderSize;
    out.stubSize = end - kResponseHeaderSize;
    return true;
}

bool ParseFault(const uint8_t* pdu, const PduHeader& h, FaultPdu& out) {
    // The status is at offset 24, so a fault needs at least 28 octets to be read.
    NdrReader r(pdu, h.fragLength, h.littleEndian);
    uint32_t allocHint;
    uint8_t cancelCount, reserved;
    return r.Skip(kHeaderSize) && r.U32(allocHint) && r.U16(out.contextId) && r.U8(cancelCount) &&
           r.U8(reserved) && r.U32(out.status);
}

void AppendRequest(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, uint16_t opnum,
                   const uint8_t* stub, std::size_t stubSize, std::size_t maxFragment, Encoding enc) {
    const std::size_t per = StubPerFragment(maxFragment, kRequestHeaderSize);
    std::size_t done = 0;
    // The body runs once even for an empty stub, giving a single fragment that is both first and
    // last. With 4256 octets per fragment a stub of 10000 goes out as 4256, 4256 and 1488, flagged
    // first, neither and last. All carry the same call id, and the allocation hint counts what is
    // still to come: 10000, 5744, 1488.
    do {
        std::size_t n = std::min(per, stubSize - done);
        uint8_t flags = (done == 0 ? kFirstFrag : 0) | (done + n == stubSize ? kLastFrag : 0);
        std::size_t start = BeginPdu(out, kPduRequest, flags, callId, enc);
        NdrWriter w(out, enc.littleEndian);
        w.U32(uint32_t(stubSize - done));
        w.U16(contextId);
        w.U16(opnum);
        if (n) w.Bytes(stub + done, n);
        FinishPdu(out, start, enc);
        done += n;
    } while (done < stubSize);
}

void AppendResponse(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, const uint8_t* stub,
                    std::size_t stubSize, std::size_t maxFragment, Encoding enc) {
    const std::size_t per = StubPerFragment(maxFragment, kResponseHeaderSize);
    std::size_t done = 0;
    // Splits as AppendRequest does. An operation without results still needs its one empty
    // fragment, because the client waits for the last-fragment flag.
    do {
        std::size_t n = std::min(per, stubSize - done);
        uint8_t flags = (done == 0 ? kFirstFrag : 0) | (done + n == stubSize ? kLastFrag : 0);
        std::size_t start = BeginPdu(out, kPduResponse, flags, callId, enc);
        NdrWriter w(out, enc.littleEndian);
        w.U32(uint32_t(stubSize - done));
        w.U16(contextId);
        w.U8(0);  // cancel count
        w.U8(0);
        if (n) w.Bytes(stub + done, n);
        FinishPdu(out, start, enc);
        done += n;
    } while (done < stubSize);
}

// `didNotExecute` promises the caller that the operation never began, so set it only for a request
// turned away before its operation was started.
void AppendFault(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, uint32_t status,
                 bool didNotExecute, Encoding enc) {
    std::size_t start =
        BeginPdu(out, kPduFault, kFirstFrag | kLastFrag | (didNotExecute ? kDidNotExecute : 0), callId, enc);
    NdrWriter w(out, enc.littleEndian);
    w.U32(0);  // alloc hint
    w.U16(contextId);
    w.U8(0);  // cancel count
    w.U8(0);
    w.U32(status);
    // Reserved octets that bring the fixed part of a fault to 32, a multiple of 8.
    w.U32(0);
    FinishPdu(out, start, enc);
}

}  // namespace kxrpc
