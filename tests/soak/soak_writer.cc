// A second writer process for the soak: it takes the lines above the SLEE's
// (FIRST..LAST), one thread per line, and writes numbered records whose
// fields check each other, so a reader can tell a torn record from a whole
// one: the message "soak L N K" with K derived from N, and the application
// id N % 1000000.
//
//   soak_writer FIRST LAST RECORDS_PER_SEC_PER_LINE
//
// Runs until killed; the numbers go on from where a killed writer stopped
// when given as START (optional fourth argument).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tracecore.h"

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int) { g_stop = true; }

uint32_t Check(uint64_t n) { return static_cast<uint32_t>((n * 2654435761u) % 1000003u); }

void WriteLine(int line, double perSec, uint64_t start) {
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    for (uint64_t k = 0; !g_stop; ++k) {
        const uint64_t n = start + k;
        Kxsle_SetRunningAppID(line, static_cast<int32_t>(n % 1000000));
        Kxsle_TraceFunc(90, line, KXSLEE_LEVEL_APPLICATION, u"soak %d %llu %u", line,
                        static_cast<unsigned long long>(n), Check(n));
        const auto due = begin + std::chrono::duration<double>((k + 1) / perSec);
        std::this_thread::sleep_until(due);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: soak_writer FIRST LAST RECORDS_PER_SEC_PER_LINE [START]\n");
        return 2;
    }
    const int first = std::atoi(argv[1]), last = std::atoi(argv[2]);
    const double perSec = std::atof(argv[3]);
    const uint64_t start = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    if (first < 1 || last > KXSLEE_MAX_LINE || first > last || perSec <= 0) return 2;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    if (Kxsle_Get_Line_Count() < last) Kxsle_Set_Line_Count(static_cast<uint32_t>(last));
    for (int line = first; line <= last; ++line) Kxsle_Set_Trace_Mode(static_cast<uint32_t>(line), 1, 0xFF);
    Kxsle_EnableTracing(1);
    std::printf("soak_writer: lines %d..%d\n", first, last);
    std::fflush(stdout);
    std::vector<std::thread> threads;
    for (int line = first; line <= last; ++line) threads.emplace_back(WriteLine, line, perSec, start);
    for (auto& t : threads) t.join();
    return 0;
}
