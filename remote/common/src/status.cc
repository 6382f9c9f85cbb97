/*
 * Turns the status carried by a fault PDU into the number a caller gets, by searching a small
 * fixed table.
 */
#include "kxrpc/status.h"

namespace kxrpc {

uint32_t StatusFromFault(uint32_t wireStatus) {
    struct Pair {
        uint32_t nca;
        uint32_t status;
    };
    // Two NCA statuses may share a result: an unknown interface and an invalid presentation
    // context both become 1717.
    static constexpr Pair kMap[] = {
        {0x1c010001, kStatusCommFailure},        // nca_s_comm_failure
        {kNcaOpRangeError, kStatusProcnumOutOfRange},
        {kNcaUnknownInterface, kStatusUnknownIf},
        {kNcaProtocolError, kStatusProtocolError},
        {kNcaServerTooBusy, kStatusServerTooBusy},
        {0x1c010017, kStatusUnsupportedType},    // nca_s_unsupported_type
        {0x1c000001, kStatusZeroDivide},         // nca_s_fault_int_div_by_zero
        {0x1c000002, kStatusAddressError},       // nca_s_fault_addr_error
        {0x1c000006, kStatusInvalidTag},         // nca_s_fault_invalid_tag
        {0x1c000007, kStatusInvalidBound},       // nca_s_fault_invalid_bound
        {0x1c00000d, kStatusCallCancelled},      // nca_s_fault_cancel
        {kNcaFaultUnspecified, kStatusCallFailed},
        {kNcaFaultRemoteNoMemory, kStatusServerOutOfMemory},
        {kNcaInvalidPresContextId, kStatusUnknownIf},
    };
    // A number that is already in the system's form, such as 1783 for bad stub data, matches no
    // entry and is passed on unchanged, as is an NCA status the table lacks.
    for (const auto& p : kMap)
        if (p.nca == wireStatus) return p.status;
    // Zero would read as success; a fault never is one.
    return wireStatus == 0 ? kStatusCallFailed : wireStatus;
}

}  // namespace kxrpc
