/*
 * Maps priority and trigger action numbers to fixed names, and action names back to numbers.
 */
#include "tracetext/names.h"

namespace tracetext {

const char* PriorityName(int32_t priority) {
    switch (priority) {
    case 15: return "Real time";
    case 2: return "Highest";
    case 1: return "Above normal";
    case 0: return "Normal";
    case -1: return "Below normal";
    case -2: return "Lowest";
    case -15: return "Idle";
    default: return "default";
    }
}

namespace {
// The position is the action number; the bound 3 in both functions below must match this list.
constexpr const char* kActions[] = {"start", "stop", "save"};
}

const char* TriggerActionName(int32_t option) {
    return option >= 0 && option < 3 ? kActions[option] : nullptr;
}

int32_t TriggerActionFromName(std::string_view name) {
    for (int32_t i = 0; i < 3; ++i)
        if (name == kActions[i]) return i;
    return -1;
}

}  // namespace tracetext
