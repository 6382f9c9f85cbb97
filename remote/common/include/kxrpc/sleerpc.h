#pragma once
// The SleeRpc interface: identity, operations and the NDR layout of each
// request and reply. Client and server marshal through these functions only,
// so both sides agree byte for byte.
//
//   interface 08a8672a-c99c-11d0-a0f3-00c0df647b7e version 1.0, NDR 2.0
//   endpoint  "\pipe\SLEE_RPC_Pipe" (the socket <runDir>/pipe/SLEE_RPC_Pipe)
//
//   op  request stub                                         reply stub
//    0  param1 (4) param2 (4) param3 (4) max_count (4)       eventStatus (2)
//       data (max_count octets) pad to 4, length (4),        result (2)
//       param4 (4); max_count must equal length
//    1  empty                                                result (2)
//    2  enable (2)                                           empty
//    3  empty                                                empty
//    4  value (4), ignored by the server                     empty
//
// Integers are in the byte order of the request's data representation;
// alignment counts from the start of the stub. Octets after the last
// parameter are ignored. `data` is opaque octets and is never converted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kxrpc/pdu.h"
#include "tracerpccli.h"

namespace kxrpc::sleerpc {

inline constexpr SyntaxId kInterface{{0x08a8672a, 0xc99c, 0x11d0, 0xa0, 0xf3, {0x00, 0xc0, 0xdf, 0x64, 0x7b, 0x7e}},
                                     1, 0};
inline constexpr std::string_view kEndpoint = KXSLEE_RPC_ENDPOINT;

enum Opnum : uint16_t {
    kPostEvent = 0,
    kTracingEnabled = 1,
    kEnableTracing = 2,
    kReleaseAllTraceBuffers = 3,
    kReopenAllTraceBuffers = 4,
    kOperationCount = 5,
};

// Largest stub data a call may carry in either direction. The event data of
// operation 0 is a few dozen octets in practice; the limit keeps a hundred
// clients from filling the service's memory.
constexpr std::size_t kMaxStubSize = 1u << 20;

struct PostEventArgs {
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t param3 = 0;
    const uint8_t* data = nullptr;  // `length` octets
    uint32_t length = 0;
    int32_t param4 = 0;
};

// ---- client side --------------------------------------------------------------

void MarshalPostEvent(const PostEventArgs& args, std::vector<uint8_t>& stub, bool littleEndian = true);
void MarshalEnableTracing(int16_t enable, std::vector<uint8_t>& stub, bool littleEndian = true);
void MarshalReopenAllTraceBuffers(int32_t value, std::vector<uint8_t>& stub, bool littleEndian = true);
bool UnmarshalPostEventReply(const uint8_t* stub, std::size_t size, bool littleEndian, int16_t& eventStatus,
                             int16_t& result);
bool UnmarshalShortReply(const uint8_t* stub, std::size_t size, bool littleEndian, int16_t& result);

// ---- server side --------------------------------------------------------------

// What the server does for each operation. Implementations may be called
// from up to 20 threads at once.
class Manager {
public:
    virtual ~Manager() = default;
    virtual int16_t PostEvent(int16_t* eventStatus, const PostEventArgs& args) = 0;
    virtual int16_t TracingEnabled() = 0;
    virtual void EnableTracing(int16_t enable) = 0;
    virtual void ReleaseAllTraceBuffers() = 0;
    virtual void ReopenAllTraceBuffers(int32_t value) = 0;
};

// Reads operation 0's request; false when the stub is too short or the
// array bound is impossible (larger than what follows, or not `length`).
bool UnmarshalPostEvent(const uint8_t* stub, std::size_t size, bool littleEndian, PostEventArgs& out);

// Serves one call: reads the request, runs the manager routine and writes
// the reply stub (little-endian). Returns 0, or the fault status to send
// without having called the manager: kNcaOpRangeError for an unknown
// operation, kFaultBadStubData for a request that cannot be read.
uint32_t Dispatch(Manager& manager, uint16_t opnum, const uint8_t* stub, std::size_t size, bool littleEndian,
                  std::vector<uint8_t>& reply);

// ---- endpoint -----------------------------------------------------------------

// The socket of an endpoint "\pipe\NAME" (ASCII case ignored in "pipe"):
// "<runDir>/pipe/NAME". Empty when the name is not of that form or would
// leave the pipe directory. Nothing is created: the server makes the directory.
std::string EndpointSocketPath(std::string_view endpoint);

}  // namespace kxrpc::sleerpc
