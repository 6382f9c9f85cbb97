// The message formatter alone, against the C library formatting the same
// message narrow. Each call writes into the next slot of a ring laid out like
// the trace buffer (2000 records of 218 bytes, the message field at 90), so
// the stores land where the real write path puts them.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "format.h"
#include "ratio_reporter.h"

namespace {

constexpr std::size_t kRecords = 2000;
constexpr std::size_t kStride = 218;
constexpr std::size_t kMessageOffset = 90;
constexpr std::size_t kMessageField = 128;

alignas(64) char g_ring[kRecords * kStride];

char* Slot(std::size_t& write) {
    char* p = g_ring + (write % kRecords) * kStride + kMessageOffset;
    ++write;
    return p;
}

void BM_FormatTypical(benchmark::State& state) {
    std::size_t write = 0;
    for (auto _ : state) {
        tracecore::FormatMessageV(Slot(write), kMessageField - 1, u"call %d from %S state %s", 1234567, "5551234",
                                  u"ringing");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatTypical);

void BM_SnprintfTypical(benchmark::State& state) {
    std::size_t write = 0;
    for (auto _ : state) {
        std::snprintf(Slot(write), kMessageField, "call %d from %s state %s", 1234567, "5551234", "ringing");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfTypical);

// About 100 bytes: several literal runs, an unsigned, a hex and two texts.
void BM_FormatLong(benchmark::State& state) {
    std::size_t write = 0;
    for (auto _ : state) {
        tracecore::FormatMessageV(Slot(write), kMessageField - 1,
                                  u"session %u leg %x: routing the call to %s after the announcement, then to %s",
                                  4000000123u, 0x1a2b3cu, u"the night service queue", u"voicemail box 4417");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatLong);

void BM_SnprintfLong(benchmark::State& state) {
    std::size_t write = 0;
    for (auto _ : state) {
        std::snprintf(Slot(write), kMessageField,
                      "session %u leg %x: routing the call to %s after the announcement, then to %s", 4000000123u,
                      0x1a2b3cu, "the night service queue", "voicemail box 4417");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfLong);

}  // namespace

int main(int argc, char** argv) {
    return kxbench::RunWithRatios(
        argc, argv,
        {
            {"formatter / snprintf, typical message (time)", "BM_FormatTypical", "BM_SnprintfTypical", 0.3},
            {"formatter / snprintf, ~100-byte message (time, for information)", "BM_FormatLong", "BM_SnprintfLong",
             1.0},
        });
}
