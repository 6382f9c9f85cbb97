// The six exports of the remote control client over one process-wide binding.
#include "tracerpccli.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kxrpc/sleerpc.h"
#include "kxrpc/status.h"
#include "rpc_client.h"

namespace {

using namespace kxrpc;

constexpr int kDefaultTimeoutMs = 5000;

// The variable counts only if the whole string is a number from 1 to 3600000. "250" gives 250,
// while "250ms" stops at 'm' and falls back to 5000. A value too big for long is clamped by strtol
// and then fails the range test.
int TimeoutFromEnvironment() {
    const char* v = std::getenv("KXSLEE_RPC_TIMEOUT_MS");
    if (!v || !*v) return kDefaultTimeoutMs;
    char* end = nullptr;
    long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms <= 0 || ms > 3600 * 1000) return kDefaultTimeoutMs;
    return static_cast<int>(ms);
}

// Made on first use, when the installation's settings are known, and kept
// for the life of the process: other threads may still be calling while
// the process exits.
CRpcBinding& Binding() {
    // The lambda runs once even when several threads arrive together, so the environment is read a
    // single time and later changes have no effect. If it throws, the static stays unset and the
    // next call tries again.
    static CRpcBinding* binding = [] {
        ClientOptions o;
        o.socketPath = sleerpc::EndpointSocketPath(sleerpc::kEndpoint);
        o.interfaceId = sleerpc::kInterface;
        o.timeoutMs = TimeoutFromEnvironment();
        return new CRpcBinding(std::move(o));
    }();
    return *binding;
}

std::atomic<bool> g_bindingUsed{false};

// No exception leaves this function: each becomes a status. Callers without a try block of their
// own depend on that.
uint32_t Invoke(uint16_t opnum, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                bool& littleEndian) noexcept {
    try {
        // Set before the binding is touched, so the unload handler can tell whether there may be
        // connections to close.
        g_bindingUsed = true;
        return Binding().Call(opnum, request, reply, littleEndian);
    } catch (const std::bad_alloc&) {
        return kStatusOutOfMemory;
    } catch (...) {
        return kStatusCallFailed;
    }
}

// The status pointer is optional in every export that takes one, so null is simply skipped.
void Report(uint32_t* rpcStatus, uint32_t status) {
    if (rpcStatus) *rpcStatus = status;
}

// Unloading lets go of the idle connections; the binding itself stays, in
// case another thread is still in a call.
__attribute__((destructor)) void CloseConnectionsOnUnload() {
    // Without the flag, unloading a library that was never used would build the binding just to
    // close it.
    if (g_bindingUsed) Binding().CloseIdle();
}

}  // namespace

extern "C" {

KXSLEE_TRACERPCCLI_API int32_t Kxsle_RPC_EndpointPath(char* out, uint32_t size) {
    try {
        const std::string path = sleerpc::EndpointSocketPath(sleerpc::kEndpoint);
        if (out && size > 0) {
            // One byte is reserved for the terminator: with size 8 and a path of 20 characters, 7
            // are copied and out[7] ends the string.
            const std::size_t n = path.size() < size - 1 ? path.size() : size - 1;
            std::memcpy(out, path.data(), n);
            out[n] = '\0';
        }
        // This is the full length without the terminator, even when the copy was cut or out is
        // null. A result of size or more therefore means truncation.
        return static_cast<int32_t>(path.size());
    } catch (...) {
        if (out && size > 0) out[0] = '\0';
        return 0;
    }
}

KXSLEE_TRACERPCCLI_API int16_t Kxsle_RPC_PostEvent(int16_t* eventStatus, int32_t param1, int32_t param2,
                                                   int32_t param3, const char* data, int32_t length,
                                                   int32_t param4, uint32_t* rpcStatus) {
    Report(rpcStatus, kStatusOk);
    if (!eventStatus || !data) {
        Report(rpcStatus, kStatusNullRefPointer);
        return 0;
    }
    // Checked before the cast to unsigned, where -1 would become 4294967295. A length of 0 passes,
    // but data must still be non-null.
    if (length < 0) {
        Report(rpcStatus, kStatusInvalidBound);
        return 0;
    }
    try {
        sleerpc::PostEventArgs args;
        args.param1 = param1;
        args.param2 = param2;
        args.param3 = param3;
        args.data = reinterpret_cast<const uint8_t*>(data);
        args.length = static_cast<uint32_t>(length);
        args.param4 = param4;
        std::vector<uint8_t> request, reply;
        sleerpc::MarshalPostEvent(args, request);
        bool little = true;
        uint32_t status = Invoke(sleerpc::kPostEvent, request, reply, little);
        int16_t remoteStatus = 0, result = 0;
        // The reply is decoded only after a successful call, using the byte order that the call
        // reported. A reply that cannot be decoded turns success into a failure status.
        if (status == kStatusOk &&
            !sleerpc::UnmarshalPostEventReply(reply.data(), reply.size(), little, remoteStatus, result))
            status = kStatusBadStubData;
        // On failure *eventStatus is left untouched. Since 0 may also be a genuine result, only
        // rpcStatus tells the two apart.
        if (status != kStatusOk) {
            Report(rpcStatus, status);
            return 0;
        }
        *eventStatus = remoteStatus;
        return result;
    } catch (...) {
        // Invoke does not throw, so what lands here comes from the work around it, such as
        // marshalling the arguments.
        Report(rpcStatus, kStatusOutOfMemory);
        return 0;
    }
}

KXSLEE_TRACERPCCLI_API int32_t Kxsle_RPC_NewMessageArrival(const int16_t* number, int32_t info1, int32_t info2,
                                                           int32_t info3, int32_t info4, const char16_t* text,
                                                           uint32_t* rpcStatus) {
    Report(rpcStatus, kStatusOk);
    if (!number || !text) {
        Report(rpcStatus, kStatusNullRefPointer);
        return 0;
    }
    constexpr int kTextUnits = 21;
    // The record is 58 bytes: four 4-byte integers, then 21 two-byte text units starting at offset
    // 16.
    uint8_t record[16 + kTextUnits * 2] = {};
    const int32_t infos[4] = {info1, info2, info3, info4};
    // Shifting writes the low byte first whatever the host's byte order: 0x01020304 is stored as
    // 04 03 02 01. The unsigned cast keeps negative values well defined.
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) record[i * 4 + b] = uint8_t(uint32_t(infos[i]) >> (8 * b));
    // Copied up to 21 units (stopping at the caller's terminator), the rest
    // zero; the last unit is always zero, so at most 20 units of text stay.
    for (int i = 0; i < kTextUnits - 1 && text[i] != 0; ++i) {
        record[16 + 2 * i] = uint8_t(text[i]);
        record[16 + 2 * i + 1] = uint8_t(text[i] >> 8);
    }
    int16_t eventStatus = 0;
    uint32_t status = kStatusOk;
    // Only the first unit of number is read, and it travels as param3. The event status that comes
    // back is not passed on to the caller.
    int16_t result = Kxsle_RPC_PostEvent(&eventStatus, 500, 100, *number, reinterpret_cast<const char*>(record),
                                         static_cast<int32_t>(sizeof record), 1000, &status);
    Report(rpcStatus, status);
    return result;
}

KXSLEE_TRACERPCCLI_API int16_t Kxsle_RPC_TracingEnabled(uint32_t* rpcStatus) {
    Report(rpcStatus, kStatusOk);
    std::vector<uint8_t> request, reply;
    bool little = true;
    uint32_t status = Invoke(sleerpc::kTracingEnabled, request, reply, little);
    int16_t result = 0;
    if (status == kStatusOk && !sleerpc::UnmarshalShortReply(reply.data(), reply.size(), little, result))
        status = kStatusBadStubData;
    // A failed call returns 0 just as a server result of 0 does, so callers must look at
    // rpcStatus.
    if (status != kStatusOk) {
        Report(rpcStatus, status);
        return 0;
    }
    return result;
}

KXSLEE_TRACERPCCLI_API void Kxsle_RPC_EnableTracing(int16_t enable, uint32_t* rpcStatus) {
    Report(rpcStatus, kStatusOk);
    try {
        std::vector<uint8_t> request, reply;
        sleerpc::MarshalEnableTracing(enable, request);
        bool little = true;
        // The reply content is not examined; the status of the call is all that is reported.
        Report(rpcStatus, Invoke(sleerpc::kEnableTracing, request, reply, little));
    } catch (...) {
        Report(rpcStatus, kStatusOutOfMemory);
    }
}

// The call's status is dropped, so the caller cannot learn of a failure. No try block is needed,
// because the vectors start empty and Invoke is noexcept.
KXSLEE_TRACERPCCLI_API void Kxsle_RPC_ReleaseTraceBuffers(void) {
    std::vector<uint8_t> request, reply;
    bool little = true;
    (void)Invoke(sleerpc::kReleaseAllTraceBuffers, request, reply, little);
}

KXSLEE_TRACERPCCLI_API void Kxsle_RPC_ReopenTraceBuffers(void) {
    // Marshalling can allocate and throw outside Invoke, and the exception must not reach a C
    // caller.
    try {
        std::vector<uint8_t> request, reply;
        sleerpc::MarshalReopenAllTraceBuffers(0, request);
        bool little = true;
        (void)Invoke(sleerpc::kReopenAllTraceBuffers, request, reply, little);
    } catch (...) {
    }
}

}  // extern "C"
