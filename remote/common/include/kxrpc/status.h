#pragma once
// Status numbers of the remote control interface.
//
// Callers see the system's RPC status numbers (0 success, 1722 server
// unavailable, ...). On the wire a fault carries either such a number or an
// NCA status of the DCE protocol (0x1c......); the client turns the NCA
// statuses into the RPC status numbers that mean the same.
#include <cstdint>

#include "tracerpccli.h"

namespace kxrpc {

// System and RPC status numbers reported to callers.
constexpr uint32_t kStatusOk = 0;
constexpr uint32_t kStatusAccessDenied = KXSLEE_RPC_S_ACCESS_DENIED;
constexpr uint32_t kStatusOutOfMemory = 14;
constexpr uint32_t kStatusNoMoreThreads = 164;           // no more threads could be created
constexpr uint32_t kStatusServerOutOfMemory = 1130;
constexpr uint32_t kStatusInvalidEndpointFormat = 1706;
constexpr uint32_t kStatusAlreadyRegistered = 1711;
constexpr uint32_t kStatusUnknownIf = 1717;
constexpr uint32_t kStatusCantCreateEndpoint = 1720;
constexpr uint32_t kStatusServerUnavailable = KXSLEE_RPC_S_SERVER_UNAVAILABLE;
constexpr uint32_t kStatusServerTooBusy = KXSLEE_RPC_S_SERVER_TOO_BUSY;
constexpr uint32_t kStatusCallFailed = KXSLEE_RPC_S_CALL_FAILED;
constexpr uint32_t kStatusCallFailedDne = 1727;
constexpr uint32_t kStatusProtocolError = 1728;
constexpr uint32_t kStatusUnsupportedTransferSyntax = 1730;
constexpr uint32_t kStatusUnsupportedType = 1732;
constexpr uint32_t kStatusInvalidTag = 1733;
constexpr uint32_t kStatusInvalidBound = 1734;
constexpr uint32_t kStatusDuplicateEndpoint = 1740;
constexpr uint32_t kStatusProcnumOutOfRange = 1745;
constexpr uint32_t kStatusZeroDivide = 1767;
constexpr uint32_t kStatusAddressError = 1768;
constexpr uint32_t kStatusNullRefPointer = 1780;
constexpr uint32_t kStatusBadStubData = 1783;
constexpr uint32_t kStatusCallCancelled = 1818;
constexpr uint32_t kStatusCommFailure = 1820;

// NCA statuses of the DCE protocol, as they travel in fault PDUs.
constexpr uint32_t kNcaOpRangeError = 0x1c010002;    // operation number out of range
constexpr uint32_t kNcaUnknownInterface = 0x1c010003;
constexpr uint32_t kNcaProtocolError = 0x1c01000b;
constexpr uint32_t kNcaServerTooBusy = 0x1c010014;
constexpr uint32_t kNcaFaultUnspecified = 0x1c000012;
constexpr uint32_t kNcaFaultRemoteNoMemory = 0x1c00001b;
constexpr uint32_t kNcaInvalidPresContextId = 0x1c00001c;
// Bad stub data travels as the system's own number, as standard servers send it.
constexpr uint32_t kFaultBadStubData = kStatusBadStubData;

// The status a caller sees for a fault that carried `wireStatus`.
uint32_t StatusFromFault(uint32_t wireStatus);

}  // namespace kxrpc
