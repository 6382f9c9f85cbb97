// An outside program built against the installed SDK only: it serves the
// remote control as the SLEE does, writes a record into a line buffer, reads
// it back and asks the tracing state over the remote control.
#include <cstdio>
#include <cstring>

#include "tracecore.h"
#include "tracerpccli.h"
#include "tracerpcsrv.h"
#include "utlog.h"

int main() {
    if (Kxsle_Set_Line_Count(2) != 1 || Kxsle_Set_Trace_Mode(1, 1, 0xFF) != 1) {
        std::fprintf(stderr, "sample: the trace core could not be set up\n");
        return 1;
    }
    Kxsle_EnableTracing(1);
    if (Kxsle_TraceFunc(7, 1, KXSLEE_LEVEL_APPLICATION, u"hello from %S", "outside") == 0) {
        std::fprintf(stderr, "sample: the record was not written\n");
        return 1;
    }
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    const Kxsle_TraceLogRecord* buffer = Kxsle_Get_Buffer(1);
    if (!buffer || !Kxsle_Get_Buffer_Size(1, &capacity, &writeCount, &wrapped) || writeCount != 1 ||
        std::strcmp(buffer[0].message, "hello from outside") != 0) {
        std::fprintf(stderr, "sample: the record did not come back\n");
        return 1;
    }
    const uint32_t served = Kxsle_Start_RPC_Server();
    if (served != 0) {
        std::fprintf(stderr, "sample: the remote control did not start (status %u)\n", served);
        return 1;
    }
    uint32_t status = 0;
    const int16_t enabled = Kxsle_RPC_TracingEnabled(&status);
    if (status != 0 || enabled != 1) {
        std::fprintf(stderr, "sample: remote control answered %d with status %u\n", enabled, status);
        return 1;
    }
    Utlog_Handle component = nullptr;
    Utlog_InitTrace(u"sdk_sample", 0, 0, u"SDK sample", &component);
    if (!component) {
        std::fprintf(stderr, "sample: the component did not register\n");
        return 1;
    }
    Utlog_EndTrace(u"sdk_sample", &component);
    std::printf("sample: ok (%u slots, message \"%s\")\n", capacity, buffer[0].message);
    return 0;
}
