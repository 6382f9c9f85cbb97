/*
 * Translates the calls of one interface to and from their NDR stubs and finds the socket behind an
 * endpoint name. The client marshals the arguments and later unmarshals the reply; on the server
 * Dispatch decodes the stub, calls the Manager and encodes its results. Field order is the
 * contract between the two halves, so a change on one side needs the same change on the other.
 */
#include "kxrpc/sleerpc.h"

#include "kxrpc/ndr.h"
#include "kxrpc/status.h"
#include "platform/settings.h"

namespace kxrpc::sleerpc {

// ---- client side --------------------------------------------------------------

void MarshalPostEvent(const PostEventArgs& args, std::vector<uint8_t>& stub, bool littleEndian) {
    // With a length of 5 the three parameters take offsets 0 to 11, the maximum count 12, the data
    // 16 to 20, then padding up to 24, where the length is repeated, and param4 at 28: 32 octets
    // in all.
    NdrWriter w(stub, littleEndian);
    w.U32(uint32_t(args.param1));
    w.U32(uint32_t(args.param2));
    w.U32(uint32_t(args.param3));
    w.U32(args.length);  // conformant array: maximum count, then the elements
    if (args.length) w.Bytes(args.data, args.length);
    w.Align(4);
    w.U32(args.length);
    w.U32(uint32_t(args.param4));
}

void MarshalEnableTracing(int16_t enable, std::vector<uint8_t>& stub, bool littleEndian) {
    NdrWriter w(stub, littleEndian);
    w.U16(uint16_t(enable));
}

void MarshalReopenAllTraceBuffers(int32_t value, std::vector<uint8_t>& stub, bool littleEndian) {
    NdrWriter w(stub, littleEndian);
    w.U32(uint32_t(value));
}

bool UnmarshalPostEventReply(const uint8_t* stub, std::size_t size, bool littleEndian, int16_t& eventStatus,
                             int16_t& result) {
    NdrReader r(stub, size, littleEndian);
    // Read into locals first, so a reply that is too short leaves both of the caller's variables
    // as they were.
    int16_t s, v;
    if (!r.I16(s) || !r.I16(v)) return false;
    eventStatus = s;
    result = v;
    return true;
}

bool UnmarshalShortReply(const uint8_t* stub, std::size_t size, bool littleEndian, int16_t& result) {
    NdrReader r(stub, size, littleEndian);
    return r.I16(result);
}

// ---- server side --------------------------------------------------------------

bool UnmarshalPostEvent(const uint8_t* stub, std::size_t size, bool littleEndian, PostEventArgs& out) {
    // `out.data` is not a copy: it points into `stub`, which must outlive the use of `out`.
    NdrReader r(stub, size, littleEndian);
    uint32_t maxCount;
    if (!r.I32(out.param1) || !r.I32(out.param2) || !r.I32(out.param3) || !r.U32(maxCount) ||
        !r.Bytes(maxCount, out.data) || !r.Align(4) || !r.U32(out.length) || !r.I32(out.param4))
        return false;
    // The array's size is given by `length`; a stub that says otherwise is
    // not one any client stub writes.
    return out.length == maxCount;
}

// Returns the status for the fault, or kStatusOk with the results in `reply`. Each refusal is
// decided before the manager is called and before anything is written, so a fault leaves `reply`
// as it was.
uint32_t Dispatch(Manager& manager, uint16_t opnum, const uint8_t* stub, std::size_t size, bool littleEndian,
                  std::vector<uint8_t>& reply) {
    NdrReader r(stub, size, littleEndian);
    // The reply uses the writer's default byte order, not the request's, so the response header
    // has to announce that order.
    NdrWriter w(reply);
    switch (opnum) {
    case kPostEvent: {
        PostEventArgs args;
        if (!UnmarshalPostEvent(stub, size, littleEndian, args)) return kFaultBadStubData;
        // The event system gets a valid address even for an empty array.
        static const uint8_t kEmpty = 0;
        if (args.length == 0) args.data = &kEmpty;
        int16_t eventStatus = 0;
        int16_t result = manager.PostEvent(&eventStatus, args);
        // The event status goes first and the result second, as UnmarshalPostEventReply reads
        // them.
        w.U16(uint16_t(eventStatus));
        w.U16(uint16_t(result));
        return kStatusOk;
    }
    case kTracingEnabled:
        w.U16(uint16_t(manager.TracingEnabled()));
        return kStatusOk;
    case kEnableTracing: {
        int16_t enable;
        if (!r.I16(enable)) return kFaultBadStubData;
        manager.EnableTracing(enable);
        return kStatusOk;
    }
    case kReleaseAllTraceBuffers:
        manager.ReleaseAllTraceBuffers();
        return kStatusOk;
    case kReopenAllTraceBuffers: {
        int32_t value;
        if (!r.I32(value)) return kFaultBadStubData;
        manager.ReopenAllTraceBuffers(value);
        return kStatusOk;
    }
    default:
        return kNcaOpRangeError;
    }
}

// ---- endpoint -----------------------------------------------------------------

std::string EndpointSocketPath(std::string_view endpoint) {
    // The prefix matches in either case while the name keeps its own: "\PIPE\Abc" becomes
    // "/pipe/Abc" below the run directory. An empty result means that the endpoint isn't usable.
    constexpr std::string_view kPrefix = "\\pipe\\";
    if (endpoint.size() <= kPrefix.size()) return {};
    for (std::size_t i = 0; i < kPrefix.size(); ++i) {
        char c = endpoint[i];
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (c != kPrefix[i]) return {};
    }
    std::string_view name = endpoint.substr(kPrefix.size());
    // Separators and dot names could lead out of the pipe directory, and a zero octet would cut
    // the path short. The explicit length of 3 is needed because a plain literal would end at that
    // zero.
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return {};
    // Only worked out: the directory is the server's to make (a client that
    // made it would own it, and could lock the server out).
    return platform::GetSettings().runDir + "/pipe/" + std::string(name);
}

}  // namespace kxrpc::sleerpc
