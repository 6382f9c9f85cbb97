#pragma once
// Names of the numbers a person reads: thread priorities on the Windows
// scale and trigger actions.
#include <cstdint>
#include <string_view>

namespace tracetext {

// "Real time" (15), "Highest" (2), "Above normal" (1), "Normal" (0),
// "Below normal" (-1), "Lowest" (-2), "Idle" (-15); "default" otherwise.
const char* PriorityName(int32_t priority);

// Trigger actions as stored (0 start tracing, 1 stop tracing, 2 save
// buffers): "start", "stop", "save"; null for any other number.
const char* TriggerActionName(int32_t option);
// The action number of a name above; -1 when it is none of them.
int32_t TriggerActionFromName(std::string_view name);

}  // namespace tracetext
