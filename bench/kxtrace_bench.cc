// kxtrace's two speed targets, against baselines measured in the same run:
//  - printing a full 100,000-record line as JSON Lines (read in place,
//    checked, formatted into a buffer), against copying the same records
//    with memcpy, and against one million records per second;
//  - following a line written at 100,000 records per second: the share of
//    one core the follow loop uses over a fixed wall time, written out to
//    /dev/null as `kxtrace tail -f` writes to its output.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ratio_reporter.h"
#include "tracecore.h"
#include "tracereader/follow.h"
#include "tracetext/record_format.h"

namespace {

using namespace tracereader;
using namespace tracetext;

constexpr uint32_t kFullLine = 2;      // 100,000 slots, full
constexpr uint32_t kBusyLine = 1;      // default 2,000 slots, written at 100,000 records/s
constexpr uint32_t kFullRecords = 100000;

// Records as a SLEE writes them: call information on the line, module ids
// from the built-in table, messages of ordinary length.
void Write(uint32_t line, uint64_t seq) {
    static const int32_t gams[] = {15022, 15037, 15060, 15063, 0};
    Kxsle_TraceFunc(gams[seq % 5], static_cast<int32_t>(line), KXSLEE_LEVEL_APPLICATION,
                    u"Call %llu: play prompt %S on channel %d, %d digits collected",
                    static_cast<unsigned long long>(seq), "main_menu.vox", static_cast<int>(line), static_cast<int>(seq % 7));
}

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    Kxsle_Set_Line_Count(4);
    for (uint32_t l : {kBusyLine, kFullLine}) {
        Kxsle_Set_Trace_Mode(l, 1, 0xFF);
        Kxsle_SetRunningAppID(static_cast<int32_t>(l), 1002);
        Kxsle_SetCallInfo(static_cast<int32_t>(l), "0612345678", "0800555000");
    }
    Kxsle_Set_Default_Buffer_Size(kFullRecords);
    Kxsle_Get_Buffer(kFullLine);
    Kxsle_Set_Default_Buffer_Size(2000);
    Kxsle_Get_Buffer(kBusyLine);
    Kxsle_EnableTracing(1);
    for (uint64_t i = 0; i < kFullRecords; ++i) Write(kFullLine, i);
    Kxsle_Set_Trace_Mode(kFullLine, 0, 0);  // nothing writes it from here on
}

void BM_MemcpyFullLine(benchmark::State& state) {
    Prepare();
    const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(kFullLine);
    std::vector<Kxsle_TraceLogRecord> copy(kFullRecords);
    for (auto _ : state) {
        std::memcpy(copy.data(), base, kFullRecords * sizeof(Kxsle_TraceLogRecord));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFullRecords);
}
BENCHMARK(BM_MemcpyFullLine)->Unit(benchmark::kMillisecond);

void BM_JsonlFullLine(benchmark::State& state) {
    Prepare();
    CLiveLineSource source(kFullLine);
    RecordFormatter format({OutputFormat::Jsonl, false, false});
    RecordSelector all;
    std::vector<Kxsle_TraceLogRecord> taken;
    OutBuffer text;
    uint64_t records = 0, bytes = 0;
    for (auto _ : state) {
        LineFollower reader(source, true);
        taken.clear();
        bytes = 0;
        reader.Poll(taken, all);
        // As kxtrace tail hands the text on: a megabyte at a time.
        for (const Kxsle_TraceLogRecord& r : taken) {
            format.Append(text, kFullLine, r);
            if (text.size() >= (1 << 20)) {
                benchmark::DoNotOptimize(text.data());
                bytes += text.size();
                text.Clear();
            }
        }
        benchmark::DoNotOptimize(text.data());
        bytes += text.size();
        text.Clear();
        records += taken.size();
    }
    if (records != static_cast<uint64_t>(state.iterations()) * kFullRecords) state.SkipWithError("records missing");
    state.SetItemsProcessed(static_cast<int64_t>(records));
    state.counters["bytes_per_record"] = double(bytes) / kFullRecords;
}
// Wall time: a user waits for the whole line, including any pause.
BENCHMARK(BM_JsonlFullLine)->Unit(benchmark::kMillisecond)->UseRealTime();

double ThreadCpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One iteration follows the busy line for one second of wall time; its CPU
// time is the follow loop's (the writer runs in a thread of its own).
void BM_FollowBusyLine(benchmark::State& state) {
    Prepare();
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    uint64_t lost = 0, written = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> count{0};
        std::thread writer([&] {
            // 100 records every millisecond, on a schedule that does not drift.
            auto next = std::chrono::steady_clock::now();
            uint64_t seq = 0;
            while (!stop.load()) {
                for (int i = 0; i < 100; ++i) Write(kBusyLine, seq++);
                count.store(seq);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
        std::vector<std::unique_ptr<CLineBufferSource>> sources;
        sources.push_back(std::make_unique<CLiveLineSource>(kBusyLine));
        FollowOptions options;
        options.fromStart = false;
        MultiFollower follower(std::move(sources), RecordSelector(), options);
        RecordFormatter format({OutputFormat::Jsonl, false, false});
        std::vector<LineRecord> records;
        std::vector<LineEvent> events;
        OutBuffer out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        const double start = ThreadCpuSeconds();
        // The follow loop of kxtrace tail -f: poll, format, write, wait.
        while (true) {
            const bool last = std::chrono::steady_clock::now() >= until;
            records.clear();
            follower.Round(records, events);
            for (const LineEvent& e : events) lost += e.lost;
            for (const LineRecord& r : records) format.Append(out, r.line, r.record);
            (void)WriteAll(fd, out.view());
            out.Clear();
            if (last) break;
            SleepMs(follower.NextIntervalMs());
        }
        cpu += ThreadCpuSeconds() - start;
        stop.store(true);
        writer.join();
        written += count.load();
    }
    close(fd);
    state.counters["cpu_share"] = cpu / static_cast<double>(state.iterations());
    state.counters["records_per_s"] = double(written) / static_cast<double>(state.iterations());
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_FollowBusyLine)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kxbench::RunWithRatios(
        argc, argv,
        {
            {"tail of a full 100k line as JSON Lines, records/s", "BM_JsonlFullLine/real_time", "", 1e6, true, true},
            {"  ...as a share of memcpy's records/s", "BM_JsonlFullLine/real_time", "BM_MemcpyFullLine", 0.02, true,
             true},
            // CPU time of one iteration: one second of following, in ms.
            {"tail -f of a 100k records/s line, CPU ms per second", "BM_FollowBusyLine/iterations:3/real_time", "",
             50.0, false, false},
        });
}
