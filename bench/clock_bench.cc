// The millisecond stamp of every trace record against reading the clock for
// each one: the counter cache as this machine decides it, the same calls with
// the cache turned off (KXSLEE_CLOCK=syscall, decided again in this run), and
// the bare clock read with the copy into the record's fields.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <time.h>

#include "platform/clock.h"
#include "ratio_reporter.h"

namespace {

// Calls the clock until the counter's rate has been measured (at most 1 s).
void Settle() {
    platform::MilliTime m;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (platform::CurrentMilliClockSource() != platform::MilliClockSource::kCounter &&
           platform::CurrentMilliClockSource() != platform::MilliClockSource::kClock &&
           std::chrono::steady_clock::now() < end)
        platform::NowMilli(m);
}

void AsDecided(const benchmark::State&) {
    platform::RedecideMilliClock(platform::ReadClockMachine());
    Settle();
}

void ForcedClockRead(const benchmark::State&) {
    platform::ClockMachine m = platform::ReadClockMachine();
    m.syscallRequested = true;
    platform::RedecideMilliClock(m);
}

void BM_NowMilli(benchmark::State& state) {
    platform::MilliTime m;
    for (auto _ : state) {
        platform::NowMilli(m);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_NowMilli)->ThreadRange(1, 2)->Setup(AsDecided);

// NowMilli as it answers with the cache off.
void BM_NowMilliClockRead(benchmark::State& state) { BM_NowMilli(state); }
BENCHMARK(BM_NowMilliClockRead)->ThreadRange(1, 2)->Setup(ForcedClockRead)->Teardown(AsDecided);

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
    Settle();
    const platform::ClockMachine machine = platform::ReadClockMachine();
    std::printf("clock source %s, CPU number %s, millisecond clock: %s\n", machine.clockSource.c_str(),
                machine.cpuNumberKnown ? "known" : "unknown",
                platform::CurrentMilliClockSource() == platform::MilliClockSource::kCounter ? "counter cache"
                                                                                            : "clock read");
    return kxbench::RunWithRatios(argc, argv,
                                  {
                                      {"NowMilli / clock read + copy (1 thread)", "BM_NowMilli/threads:1",
                                       "BM_ClockGettimeBaseline/threads:1", 0.6},
                                      {"NowMilli / clock read + copy (2 threads)", "BM_NowMilli/threads:2",
                                       "BM_ClockGettimeBaseline/threads:2", 0.6},
                                      {"NowMilli / NowMilli with the cache off (1 thread)", "BM_NowMilli/threads:1",
                                       "BM_NowMilliClockRead/threads:1", 0.6},
                                      {"NowMilli / NowMilli with the cache off (2 threads)", "BM_NowMilli/threads:2",
                                       "BM_NowMilliClockRead/threads:2", 0.6},
                                  });
}
