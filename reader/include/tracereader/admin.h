#pragma once
// Changes to the line buffers that the SLEE service must follow.
#include <cstdint>

namespace tracereader {

struct ResizeOutcome {
    bool resized = false;     // every buffer got the new size (else none did)
    uint32_t rpcStatus = 0;   // the SLEE's answer after its reopen (0 = on-line)
    uint32_t resizeMs = 0;    // time taken by the copy into the new buffers
    uint32_t reopenMs = 0;    // time the SLEE took to answer the reopen
};

// Gives every line buffer `records` slots, keeping the newest records, and
// makes it the size of buffers created later; then has the SLEE service map
// the new buffers over RPC (its writers move to them at their next call
// anyway, so the reopen only confirms it).
ResizeOutcome ResizeAllBuffers(uint32_t records);

}  // namespace tracereader
