// A trigger matches its filter on every trace call, so one match must cost
// less than composing the trace record it inspects. Both are measured in
// the same run; the summary prints match time / record time per build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "filter.h"
#include "tracecore.h"

namespace {

// Three conditions, each of a different relation, as a trigger would hold.
constexpr char kFilterText[] = R"(APPID EQUAL "12" AND NOT (MESSAGE HAS "timeout" OR DN BEGINS "555"))";

// A record that matches, so that every condition does its full work.
struct Record {
    const char* appId = "12";
    const char* dn = "4441234";
    const char* clid = "01234567890";
    const char* message = "PlayPrompt welcome.vox on channel 5 finished: result 0, 37 digits buffered, elapsed 1234 ms";
    const char* event = "0";
};

template <class C>
std::basic_string<C> Text(std::string_view ascii) {
    return std::basic_string<C>(ascii.begin(), ascii.end());
}

template <class C>
void BM_Match(benchmark::State& state) {
    const filter::basic::CManualFilter<C> f(Text<C>(kFilterText));
    const Record r;
    const auto appId = Text<C>(r.appId), dn = Text<C>(r.dn), clid = Text<C>(r.clid), message = Text<C>(r.message),
               event = Text<C>(r.event);
    using View = std::basic_string_view<C>;
    for (auto _ : state) {
        bool hit = f.Match(View(appId), View(dn), View(clid), View(message), View(event));
        benchmark::DoNotOptimize(hit);
    }
    if (!f.Match(View(appId), View(dn), View(clid), View(message), View(event))) state.SkipWithError("no match");
}
BENCHMARK(BM_Match<char16_t>)->Name("match/wide");
BENCHMARK(BM_Match<char>)->Name("match/narrow");

void BM_TraceRecord(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        int32_t stored = Kxsle_TraceFunc(7, 1, KXSLEE_LEVEL_APPLICATION,
                                         u"PlayPrompt %s on channel %d finished: result %d, %d digits buffered", u"welcome.vox", 5, 0, ++n);
        benchmark::DoNotOptimize(stored);
    }
}
BENCHMARK(BM_TraceRecord)->Name("trace_record");

// Keeps each benchmark's CPU time per iteration for the closing ratio (CPU
// time, because the machine is shared with builds while this runs).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.run_name.function_name] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        const auto record = m_times.find("trace_record");
        if (record == m_times.end() || record->second <= 0) return;
        for (const char* build : {"match/wide", "match/narrow"}) {
            const auto match = m_times.find(build);
            if (match == m_times.end()) continue;
            const double ratio = match->second / record->second;
            std::printf("%s / trace_record: %.3f (target < 1: %s)\n", build, ratio, ratio < 1 ? "met" : "MISSED");
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Line 1 stores every level, so each call composes and stores a record.
    Kxsle_EnableTracing(1);
    Kxsle_Set_Line_Count(4);
    Kxsle_Set_Trace_Mode(1, 1, 0xff);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
