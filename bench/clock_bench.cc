// The millisecond stamp of every trace record against reading the clock for
// each one, which is what it did before the per-thread counter cache.
#include <benchmark/benchmark.h>

#include <chrono>
#include <time.h>

#include "platform/clock.h"
#include "ratio_reporter.h"

namespace {

void BM_NowMilli(benchmark::State& state) {
    platform::MilliTime m;
    for (auto _ : state) {
        platform::NowMilli(m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_NowMilli)->ThreadRange(1, 2);

// The floor of the old way: one clock read and the copy into the record's
// fields (the zone from a cache, as before).
void BM_ClockGettimeBaseline(benchmark::State& state) {
    platform::MilliTime m {};
    for (auto _ : state) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        m.time = static_cast<int32_t>(ts.tv_sec);
        m.millitm = static_cast<uint16_t>(ts.tv_nsec / 1000000);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_ClockGettimeBaseline)->ThreadRange(1, 2);

}  // namespace

int main(int argc, char** argv) {
    // Let the counter's rate be measured before anything is timed.
    platform::MilliTime m;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (platform::CurrentMilliClockSource() != platform::MilliClockSource::kCounter &&
           platform::CurrentMilliClockSource() != platform::MilliClockSource::kClock &&
           std::chrono::steady_clock::now() < end)
        platform::NowMilli(m);
    return kxbench::RunWithRatios(argc, argv,
                                  {
                                      {"NowMilli / clock read + copy (1 thread)", "BM_NowMilli/threads:1",
                                       "BM_ClockGettimeBaseline/threads:1", 0.6},
                                      {"NowMilli / clock read + copy (2 threads)", "BM_NowMilli/threads:2",
                                       "BM_ClockGettimeBaseline/threads:2", 0.6},
                                  });
}
