#include "tracereader/admin.h"

#include <chrono>

#include "tracecore.h"
#include "tracereader/source.h"
#include "tracerpccli.h"

namespace tracereader {

ResizeOutcome ResizeAllBuffers(uint32_t records) {
    // The resize itself gives every line that has a buffer a new one,
    // whether this process had mapped it or not.
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point from) {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
    };
    ResizeOutcome outcome;
    const auto start = Clock::now();
    outcome.resized = Kxsle_Resize_Buffer(records) != 0;
    outcome.resizeMs = ms(start);
    // The new buffers are mapped here already; live sources must not renew them.
    NoteOwnGeneration();
    const auto asked = Clock::now();
    Kxsle_RPC_ReopenTraceBuffers();
    Kxsle_RPC_TracingEnabled(&outcome.rpcStatus);
    outcome.reopenMs = ms(asked);
    return outcome;
}

}  // namespace tracereader
