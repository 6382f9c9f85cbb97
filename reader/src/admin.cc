#include "tracereader/admin.h"

#include "tracecore.h"
#include "tracereader/source.h"
#include "tracerpccli.h"

namespace tracereader {

ResizeOutcome ResizeAllBuffers(uint32_t records) {
    // A resize gives new buffers to the lines mapped in this process: map
    // every line that has a buffer (and create none).
    const uint32_t highest = Kxsle_Get_Line_Count();
    for (uint32_t line = 0; line <= highest; ++line) CLiveLineSource(line).GetBuffer();
    ResizeOutcome outcome;
    outcome.resized = Kxsle_Resize_Buffer(records) != 0;
    // The new buffers are mapped here already; live sources must not renew them.
    NoteOwnGeneration();
    Kxsle_RPC_ReopenTraceBuffers();
    Kxsle_RPC_TracingEnabled(&outcome.rpcStatus);
    return outcome;
}

}  // namespace tracereader
