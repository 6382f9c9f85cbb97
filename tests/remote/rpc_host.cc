// A stand-in service process for the remote control tests: it loads the
// real server library, starts the server as the SLEE does, and answers
// line commands on stdin about its own state, so that a test in another
// process (or a third-party client) can see what its calls did here.
//
// Commands: start | tracing | buffers | map | trace | old set|empty|unset |
// last | count | exit. The first line written is "ready <start status>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

#include "platevent.h"
#include "tracecore.h"
#include "tracerpcsrv.h"

namespace {

// Answers from the event arguments, so the poster can check that every
// argument and the data arrived unchanged.
int16_t EchoSink(const PlateventEvent* e, int16_t* status, void*) {
    int32_t sum = 0;
    for (int32_t i = 0; i < e->length; ++i) sum += static_cast<uint8_t>(e->data[i]);
    *status = static_cast<int16_t>(e->param1 ^ e->param4);
    return static_cast<int16_t>(e->param2 + e->param3 + e->length + sum);
}

std::string Hex(const char* data, int32_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int32_t i = 0; i < n; ++i) {
        s += digits[static_cast<uint8_t>(data[i]) >> 4];
        s += digits[static_cast<uint8_t>(data[i]) & 15];
    }
    return s.empty() ? "-" : s;
}

}  // namespace

int main() {
    Platevent_SetSink(EchoSink, nullptr);
    std::cout << "ready " << Kxsle_Start_RPC_Server() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "start") {
            std::cout << Kxsle_Start_RPC_Server() << std::endl;
        } else if (line == "tracing") {
            std::cout << Kxsle_TracingEnabled() << std::endl;
        } else if (line == "buffers") {
            std::cout << Kxsle_AreBuffersOpen() << std::endl;
        } else if (line == "trace") {
            // 100 records on line 2; prints how many were stored.
            if (Kxsle_Get_Line_Count() < 2) Kxsle_Set_Line_Count(2);
            Kxsle_Set_Trace_Mode(2, 1, 0xFF);
            uint32_t capacity = 0, before = 0, after = 0;
            uint8_t wrapped = 0;
            Kxsle_Get_Buffer(2);
            Kxsle_Get_Buffer_Size(2, &capacity, &before, &wrapped);
            for (int i = 0; i < 100; ++i) Kxsle_TraceFunc(1, 2, KXSLEE_LEVEL_APPLICATION, u"record %d", i);
            Kxsle_Get_Buffer_Size(2, &capacity, &after, &wrapped);
            std::cout << (capacity ? (after + capacity - before) % capacity : 0) << std::endl;
        } else if (line == "map") {
            std::cout << (Kxsle_Get_Buffer(1) != nullptr) << std::endl;
        } else if (line == "old set") {
            setenv("PLATEVENT_OLD", "1", 1);
            std::cout << "ok" << std::endl;
        } else if (line == "old empty") {
            setenv("PLATEVENT_OLD", "", 1);
            std::cout << "ok" << std::endl;
        } else if (line == "old unset") {
            unsetenv("PLATEVENT_OLD");
            std::cout << "ok" << std::endl;
        } else if (line == "count") {
            std::cout << Platevent_RecordedCount() << std::endl;
        } else if (line == "last") {
            PlateventRecord r;
            if (!Platevent_GetRecorded(0, &r)) {
                std::cout << "none" << std::endl;
                continue;
            }
            const PlateventEvent& e = r.event;
            std::cout << e.extended << ' ' << e.flags << ' ' << e.param1 << ' ' << e.param2 << ' ' << e.param3 << ' '
                      << e.length << ' ' << e.param4 << ' ' << Hex(r.data, r.dataSize) << std::endl;
        } else if (line == "exit") {
            break;
        } else {
            std::cout << "?" << std::endl;
        }
    }
    // The server serves until the process ends; end it without running
    // destructors under the call threads' feet.
    std::fflush(stdout);
    _exit(0);
}
