// The trace write path against the floor a simple implementation reaches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include <boost/make_shared.hpp>
#include <cstdlib>

#include "platform/clock.h"
#if KX_BENCH_PEER_LOGGER
#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#endif
#include "ratio_reporter.h"
#include "tracecore.h"

namespace {

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    Kxsle_Set_Line_Count(16);
    for (uint32_t l = 0; l <= 16; ++l) Kxsle_Set_Trace_Mode(l, 1, 0xFF);
    Kxsle_EnableTracing(1);
}

void BM_TraceFunc(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(1);
    int i = 0;
    for (auto _ : state) Kxsle_TraceFunc(12, 1, 1, u"call %d from %S state %s", ++i, "5551234", u"ringing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceFunc);

#if KX_BENCH_PEER_LOGGER
// The peer a user would pick instead: a synchronous logger into its
// in-memory ring sink, the same message, a millisecond time pattern.
void BM_PeerLogger(benchmark::State& state) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
    spdlog::logger logger("peer", sink);
    logger.set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    int i = 0;
    for (auto _ : state) logger.info("call {} from {} state {}", ++i, "5551234", "ringing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerLogger);
#endif

// The millisecond clock as this machine decides it, and turned off
// (KXSLEE_CLOCK=syscall): what the counter cache saves the trace call.
void SettleClock() {
    platform::MilliTime m;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (platform::CurrentMilliClockSource() == platform::MilliClockSource::kCalibrating &&
           std::chrono::steady_clock::now() < end)
        platform::NowMilli(m);
}
void ClockAsDecided(const benchmark::State&) {
    platform::RedecideMilliClock(platform::ReadClockMachine());
    SettleClock();
}
void ClockReadForced(const benchmark::State&) {
    platform::ClockMachine m = platform::ReadClockMachine();
    m.syscallRequested = true;
    platform::RedecideMilliClock(m);
}
void BM_TraceFuncClockRead(benchmark::State& state) { BM_TraceFunc(state); }
BENCHMARK(BM_TraceFuncClockRead)->Setup(ClockReadForced)->Teardown(ClockAsDecided);

// What composing the same record the straightforward way costs: the clock,
// local time, the C library's formatting and copies into a 218-byte slot.
void BM_NaiveFloor(benchmark::State& state) {
    static Kxsle_TraceLogRecord ring[2000];
    Kxsle_CallStatus status {};
    std::strcpy(status.calledDn, "5550100");
    std::strcpy(status.callingDn, "5550199");
    unsigned write = 0;
    int i = 0;
    for (auto _ : state) {
        Kxsle_TraceLogRecord tmp;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        time_t t = tv.tv_sec;
        struct tm local;
        localtime_r(&t, &local);
        tmp.gamId = 12;
        tmp.timeStamp.time = static_cast<int32_t>(t);
        tmp.timeStamp.millitm = static_cast<uint16_t>(tv.tv_usec / 1000);
        tmp.timeStamp.timezone = static_cast<int16_t>(-local.tm_gmtoff / 60);
        tmp.timeStamp.dstflag = static_cast<int16_t>(local.tm_isdst);
        tmp.heapSize = 0;
        tmp.appId = status.runningAppId;
        std::memcpy(tmp.calledDn, status.calledDn, 33);
        std::memcpy(tmp.callingDn, status.callingDn, 33);
        std::snprintf(tmp.message, sizeof tmp.message, "call %d from %s state %s", ++i, "5551234", "ringing");
        std::memcpy(&ring[write++ % 2000], &tmp, sizeof tmp);
        benchmark::DoNotOptimize(ring);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NaiveFloor);

void BM_TracingOff(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(0);
    for (auto _ : state) Kxsle_TraceFunc(12, 1, 1, u"call %d from %S state %s", 1, "5551234", u"ringing");
    Kxsle_EnableTracing(1);
}
BENCHMARK(BM_TracingOff);

void BM_LevelNotStored(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(1);
    Kxsle_Set_Trace_Mode(2, 1, 0x01);
    for (auto _ : state) Kxsle_TraceFunc(12, 2, 0x80, u"call %d from %S state %s", 1, "5551234", u"ringing");
    Kxsle_Set_Trace_Mode(2, 1, 0xFF);
}
BENCHMARK(BM_LevelNotStored);

void BM_LineSwitchedOff(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(1);
    Kxsle_TraceFunc(12, 2, 0x01, u"maps the line");
    Kxsle_Set_Trace_Mode(2, 0, 0xFF);
    for (auto _ : state) Kxsle_TraceFunc(12, 2, 0x01, u"call %d from %S state %s", 1, "5551234", u"ringing");
    Kxsle_Set_Trace_Mode(2, 1, 0xFF);
}
BENCHMARK(BM_LineSwitchedOff);

// Two writers on two lines. Lines 1 and 9 have their control entries in
// different cache lines; lines 1 and 2 share one (the packed layout puts
// five entries in 64 bytes).
void BM_TwoWriters(benchmark::State& state, uint32_t otherLine) {
    Prepare();
    Kxsle_EnableTracing(1);
    const uint32_t line = state.thread_index() == 0 ? 1 : otherLine;
    int i = 0;
    for (auto _ : state) Kxsle_TraceFunc(12, line, 1, u"call %d from %S state %s", ++i, "5551234", u"ringing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_TwoWriters, one_writer, 9)->Threads(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_TwoWriters, distant_lines, 9)->Threads(2)->UseRealTime();
BENCHMARK_CAPTURE(BM_TwoWriters, adjacent_lines, 2)->Threads(2)->UseRealTime();

// A control for the two writers: a loop of pure computation, no memory
// shared, about as long as a trace call. How it scales from one thread to two
// shows what the machine's second processor gives at the moment (a shared or
// busy one gives less), so the writers' scaling is judged against it.
void BM_ComputeControl(benchmark::State& state) {
    uint64_t x = 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(state.thread_index());
    for (auto _ : state) {
        for (int k = 0; k < 24; ++k) x = (x ^ (x >> 29)) * 0xBF58476D1CE4E5B9ull + 1;
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeControl)->Threads(1)->UseRealTime();
BENCHMARK(BM_ComputeControl)->Threads(2)->UseRealTime();

// A second control, for information: what the writers' stores alone give
// from one thread to two. Each thread stores a message-sized block into a
// ring of its own laid out like a line's buffer (2000 slots of 218 bytes).
// Where the caches or memory behind the two processors are busy (other
// guests on the host), this scales below the compute loop, and the writers
// with it.
void BM_RingStoreControl(benchmark::State& state) {
    constexpr std::size_t kSlots = 2000, kStride = sizeof(Kxsle_TraceLogRecord), kBytes = 130;
    static char rings[2][kSlots * kStride];
    char* ring = rings[state.thread_index() & 1];
    char block[kBytes];
    std::memset(block, 'x', sizeof block);
    std::size_t slot = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(block);
        std::memcpy(ring + slot * kStride, block, kBytes);
        benchmark::ClobberMemory();
        if (++slot == kSlots) slot = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RingStoreControl)->Threads(1)->UseRealTime();
BENCHMARK(BM_RingStoreControl)->Threads(2)->UseRealTime();

// Twelve triggers loaded, none matching: the check a trace call pays.
// Argument 1: each trigger one condition on the message (the common kind);
// argument 3: three conditions on message, application and number.
void BM_TraceFuncTwelveTriggers(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(1);
    Kxsle_TriggerList list;
    // Twelve different words, as an operator would set them up.
    static const char16_t* const kWords[12] = {u"timeout", u"busy",    u"hangup",   u"error",
                                               u"failed",  u"denied",  u"overflow", u"invalid",
                                               u"rejected", u"dropped", u"unknown", u"abort"};
    for (int i = 0; i < 12; ++i) {
        Kxsle_Trigger t;
        const std::u16string word = kWords[i];
        const std::u16string text = state.range(0) == 1
            ? u"MESSAGE HAS \"" + word + u"\""
            : u"MESSAGE HAS \"" + word + u"\" OR (APPID EQUAL \"999999\" AND DN BEGINS \"000\")";
        t.condition = boost::make_shared<filter::wide::CManualFilter>(std::u16string_view(text));
        list.push_back(t);
    }
    Kxsle_SaveTriggers(list);
    int i = 0;
    for (auto _ : state) Kxsle_TraceFunc(12, 1, 1, u"call %d from %S state %s", ++i, "5551234", u"ringing");
    state.SetItemsProcessed(state.iterations());
    Kxsle_SaveTriggers({});
    Kxsle_TraceFunc(12, 1, 1, u"reload the empty list");
}
BENCHMARK(BM_TraceFuncTwelveTriggers)->Arg(1)->Arg(3);

// Exporting a full 10,000-record line as a spreadsheet document.
void BM_ExportTenThousand(benchmark::State& state) {
    Prepare();
    Kxsle_EnableTracing(1);
    Kxsle_Get_Buffer(3);
    Kxsle_Resize_Buffer(10000);
    for (int i = 0; i < 10000; ++i) Kxsle_TraceFunc(12, 3, 1, u"record %d with <markup> & text", i);
    for (auto _ : state) {
        FILE* f = std::fopen("/dev/null", "w");
        Kxsle_SaveXMLBuffer(3, f);
        std::fclose(f);
    }
    Kxsle_Resize_Buffer(2000);
}
BENCHMARK(BM_ExportTenThousand);

}  // namespace

int main(int argc, char** argv) {
    SettleClock();
    return kxbench::RunWithRatios(
        argc, argv,
        {
            {"Kxsle_TraceFunc / naive snprintf floor (time)", "BM_TraceFunc", "BM_NaiveFloor", 0.25},
            {"Kxsle_TraceFunc / the same with the millisecond cache off (time)", "BM_TraceFunc",
             "BM_TraceFuncClockRead", 0.8},
            {"Kxsle_TraceFunc / peer logger into its ring sink (time)", "BM_TraceFunc", "BM_PeerLogger", 0.25},
            {"tracing off, ns per call", "BM_TracingOff", "", 5.0},
            {"line switched off, no triggers, ns per call", "BM_LineSwitchedOff", "", 5.0},
            {"level not stored / stored (time)", "BM_LevelNotStored", "BM_TraceFunc", 1.0},
            {"12 one-condition triggers, none matching / no triggers (time)", "BM_TraceFuncTwelveTriggers/1",
             "BM_TraceFunc", 1.5},
            {"12 three-condition triggers, none matching / no triggers (time)", "BM_TraceFuncTwelveTriggers/3",
             "BM_TraceFunc", 1.5},
            {"export of 10,000 records, ns (target: under 0.5 s)", "BM_ExportTenThousand", "", 5e8},
            {"two writers, distant lines / one writer (throughput)", "BM_TwoWriters/distant_lines/real_time/threads:2",
             "BM_TwoWriters/one_writer/real_time/threads:1", 1.8, true, true},
            {"two-writer scaling / control loop's scaling (throughput)",
             "BM_TwoWriters/distant_lines/real_time/threads:2", "BM_TwoWriters/one_writer/real_time/threads:1", 0.9,
             true, true, "BM_ComputeControl/real_time/threads:2", "BM_ComputeControl/real_time/threads:1"},
            {"two-writer scaling / ring-store control's scaling (throughput, for information)",
             "BM_TwoWriters/distant_lines/real_time/threads:2", "BM_TwoWriters/one_writer/real_time/threads:1", 0.0,
             true, true, "BM_RingStoreControl/real_time/threads:2", "BM_RingStoreControl/real_time/threads:1"},
            {"two writers, adjacent lines / one writer (throughput)",
             "BM_TwoWriters/adjacent_lines/real_time/threads:2", "BM_TwoWriters/one_writer/real_time/threads:1", 0.0,
             true, true},
        },
        3);
}
