#pragma once
// Changes to the line buffers that the SLEE service must follow.
#include <cstdint>

namespace tracereader {

struct ResizeOutcome {
    bool resized = false;     // every buffer got the new size
    uint32_t rpcStatus = 0;   // the SLEE's answer after its reopen (0 = on-line)
};

// Gives every line buffer `records` slots, keeping the newest records, and
// makes it the size of buffers created later; then has the SLEE service map
// the new buffers over RPC. The reopen is asked for even after a failure:
// lines resized before it use new buffers.
ResizeOutcome ResizeAllBuffers(uint32_t records);

}  // namespace tracereader
