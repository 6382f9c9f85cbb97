#pragma once
// Connection-oriented DCE/RPC 5.0 protocol data units: the byte layout that
// crosses the endpoint socket, and the contract with every other DCE/RPC
// implementation that talks to us.
//
// Every PDU starts with the 16-byte common header:
//
//   offset size field
//        0    1 rpc_vers         5
//        1    1 rpc_vers_minor   0 or 1
//        2    1 PTYPE            PduType
//        3    1 pfc_flags        kFirstFrag | kLastFrag | ...
//        4    4 packed_drep      byte 0: high nibble 1 = little-endian, 0 = big-endian;
//                                low nibble 0 = ASCII, 1 = EBCDIC; byte 1: float format
//        8    2 frag_length      whole fragment, header included
//       10    2 auth_length      length of the authentication value, 0 here
//       12    4 call_id
//
// All multi-byte integers of a PDU (header included) are in the byte order
// of its own data representation; a receiver reads them that way. What we
// send is little-endian.
//
// Parsers take the bytes of one whole fragment (frag_length bytes, already
// known to be present) and never read outside them; a PDU that does not fit
// its own lengths is rejected.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kxrpc {

enum PduType : uint8_t {
    kPduRequest = 0,
    kPduResponse = 2,
    kPduFault = 3,
    kPduBind = 11,
    kPduBindAck = 12,
    kPduBindNak = 13,
    kPduAlterContext = 14,
    kPduAlterContextResp = 15,
    kPduAuth3 = 16,
    kPduShutdown = 17,
    kPduCoCancel = 18,
    kPduOrphaned = 19,
};

// pfc_flags
constexpr uint8_t kFirstFrag = 0x01;
constexpr uint8_t kLastFrag = 0x02;
constexpr uint8_t kPendingCancel = 0x04;
constexpr uint8_t kConcMpx = 0x10;
constexpr uint8_t kDidNotExecute = 0x20;
constexpr uint8_t kMaybe = 0x40;
constexpr uint8_t kObjectUuid = 0x80;

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRequestHeaderSize = 24;   // without the object UUID
constexpr std::size_t kResponseHeaderSize = 24;
constexpr std::size_t kFaultSize = 32;

// Fragment sizes this run time offers in bind and bind_ack. Every
// implementation must accept fragments of kMustRecvFragSize.
constexpr uint16_t kMaxFragment = 4280;
constexpr uint16_t kMustRecvFragSize = 1432;
// Smallest fragment that still carries stub data (8 octets keep NDR
// alignment within each fragment).
constexpr uint16_t kMinFragment = kRequestHeaderSize + 8;

struct Uuid {
    uint32_t timeLow = 0;
    uint16_t timeMid = 0;
    uint16_t timeHiAndVersion = 0;
    uint8_t clockSeqHi = 0;
    uint8_t clockSeqLow = 0;
    uint8_t node[6] = {};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

// p_syntax_id_t: a UUID and a 32-bit version (major in the low 16 bits,
// minor in the high 16 bits, as one integer in the PDU's byte order).
struct SyntaxId {
    Uuid uuid;
    uint16_t major = 0;
    uint16_t minor = 0;
    friend bool operator==(const SyntaxId&, const SyntaxId&) = default;
};

// NDR 2.0, the only transfer syntax this run time speaks.
inline constexpr SyntaxId kNdrSyntax{{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}},
                                     2, 0};

// Bind-time feature negotiation: a transfer syntax whose UUID starts with
// 6cb71c2c-9812-4540 carries a feature bit mask in its last 8 octets and is
// answered with kNegotiateAck.
bool IsFeatureNegotiation(const SyntaxId& s);

struct Encoding {
    bool littleEndian = true;
    uint8_t versionMinor = 0;
};

struct PduHeader {
    uint8_t versionMinor = 0;
    uint8_t type = 0;
    uint8_t flags = 0;
    bool littleEndian = true;
    uint16_t fragLength = 0;
    uint16_t authLength = 0;
    uint32_t callId = 0;

    Encoding encoding() const { return {littleEndian, versionMinor}; }
};

enum class HeaderStatus { kComplete, kNeedMore, kInvalid };

// Reads the common header at the start of `data`. kNeedMore when fewer than
// 16 octets are there; kInvalid when they cannot start a PDU of protocol 5.0
// or 5.1 (wrong version, unknown data representation, frag_length shorter
// than the header or than its authentication value).
HeaderStatus ParseHeader(const uint8_t* data, std::size_t size, PduHeader& out);

// ---- bind, alter_context --------------------------------------------------

struct ContextElement {
    uint16_t contextId = 0;
    SyntaxId abstractSyntax;
    std::vector<SyntaxId> transferSyntaxes;
};

struct BindPdu {
    uint16_t maxXmitFrag = kMaxFragment;
    uint16_t maxRecvFrag = kMaxFragment;
    uint32_t assocGroupId = 0;
    std::vector<ContextElement> contexts;
};

bool ParseBind(const uint8_t* pdu, const PduHeader& header, BindPdu& out);
// `type` is kPduBind or kPduAlterContext.
void AppendBind(std::vector<uint8_t>& out, uint8_t type, uint32_t callId, const BindPdu& bind,
                Encoding enc = {});

// ---- bind_ack, alter_context_resp -------------------------------------------

enum ContextResultCode : uint16_t {
    kAcceptance = 0,
    kUserRejection = 1,
    kProviderRejection = 2,
    kNegotiateAck = 3,
};

enum ProviderReason : uint16_t {
    kReasonNotSpecified = 0,
    kAbstractSyntaxNotSupported = 1,
    kTransferSyntaxesNotSupported = 2,
    kLocalLimitExceeded = 3,
};

struct ContextResult {
    uint16_t result = kAcceptance;
    uint16_t reason = 0;
    SyntaxId transferSyntax;
};

struct BindAckPdu {
    uint16_t maxXmitFrag = kMaxFragment;
    uint16_t maxRecvFrag = kMaxFragment;
    uint32_t assocGroupId = 0;
    std::string secondaryAddress;  // without its terminating zero; empty: none
    std::vector<ContextResult> results;
};

// `type` is kPduBindAck or kPduAlterContextResp.
void AppendBindAck(std::vector<uint8_t>& out, uint8_t type, uint32_t callId, const BindAckPdu& ack,
                   Encoding enc = {});
bool ParseBindAck(const uint8_t* pdu, const PduHeader& header, BindAckPdu& out);

// ---- bind_nak -----------------------------------------------------------------

enum RejectReason : uint16_t {
    kRejectNotSpecified = 0,
    kRejectTemporaryCongestion = 1,
    kRejectLocalLimitExceeded = 2,
    kRejectProtocolVersionNotSupported = 4,
    kRejectAuthenticationTypeNotRecognized = 8,
};

void AppendBindNak(std::vector<uint8_t>& out, uint32_t callId, uint16_t reason, Encoding enc = {});
bool ParseBindNak(const uint8_t* pdu, const PduHeader& header, uint16_t& reason);

// ---- request, response, fault -------------------------------------------------

// Stub data views point into the fragment given to the parser.
struct RequestPdu {
    uint32_t allocHint = 0;
    uint16_t contextId = 0;
    uint16_t opnum = 0;
    const uint8_t* stub = nullptr;
    std::size_t stubSize = 0;
};

struct ResponsePdu {
    uint32_t allocHint = 0;
    uint16_t contextId = 0;
    uint8_t cancelCount = 0;
    const uint8_t* stub = nullptr;
    std::size_t stubSize = 0;
};

struct FaultPdu {
    uint16_t contextId = 0;
    uint32_t status = 0;
};

bool ParseRequest(const uint8_t* pdu, const PduHeader& header, RequestPdu& out);
bool ParseResponse(const uint8_t* pdu, const PduHeader& header, ResponsePdu& out);
bool ParseFault(const uint8_t* pdu, const PduHeader& header, FaultPdu& out);

// Append the call as one or more fragments of at most `maxFragment` octets
// (at least kMinFragment). Every fragment but the last carries a multiple of
// 8 stub octets; alloc_hint is the stub length still to come.
void AppendRequest(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, uint16_t opnum,
                   const uint8_t* stub, std::size_t stubSize, std::size_t maxFragment, Encoding enc = {});
void AppendResponse(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, const uint8_t* stub,
                    std::size_t stubSize, std::size_t maxFragment, Encoding enc = {});
void AppendFault(std::vector<uint8_t>& out, uint32_t callId, uint16_t contextId, uint32_t status,
                 bool didNotExecute, Encoding enc = {});

}  // namespace kxrpc
