// Trigger check (filled in with the trigger support).
#include "state.h"

namespace tracecore {

void InitTriggers() {}
void ShutdownTriggers() {}
void CheckTriggers(uint32_t, uint32_t, uint32_t, int32_t, const char*, const char*, const char*) {}

}  // namespace tracecore
