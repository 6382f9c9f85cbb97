// Speed targets of the line status window, against baselines measured in
// the same run:
//  - find on all lines over 255 lines of 2,000 records and a saved log of
//    2,000 (512,000 records): well under a second, and against copying the
//    same message texts;
//  - 1,000 status changes applied to the window (each read from the trace
//    core, filtered and written to its row, the list kept sorted by
//    CallingDN): well under the second in which they would arrive, and
//    against reading the 1,000 statuses alone.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "ratio_reporter.h"
#include "statusview.h"
#include "tracecore.h"
#include "viewlog.h"

namespace {

using namespace traceview;

constexpr uint32_t kLines = 255;  // the control block keeps the count in 8 bits
constexpr uint32_t kRecords = 2000;

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    static int argc = 1;
    static char name[] = "viewer_status_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* qt = new QApplication(argc, argv);
    (void)qt;
    Kxsle_Set_Line_Count(kLines);
    Kxsle_Set_Default_Buffer_Size(kRecords);
    for (uint32_t l = 0; l <= kLines; ++l) {
        Kxsle_Empty_Buffer(l);
        Kxsle_Set_Trace_Mode(l, 1, 0xFF);
        Kxsle_Get_Buffer(l);
    }
    Kxsle_EnableTracing(1);
    for (uint32_t l = 1; l <= kLines; ++l)
        for (uint32_t i = 0; i < kRecords; ++i)
            Kxsle_TraceFunc(15022, static_cast<int32_t>(l), KXSLEE_LEVEL_APPLICATION,
                            u"Call %d: play prompt %S on channel %d", static_cast<int>(i), "main_menu.vox",
                            static_cast<int>(l));
    for (uint32_t l = 1; l <= kLines; ++l) {
        Kxsle_Set_Trace_Mode(l, 0, 0);
        Kxsle_SetCallInfo(static_cast<int32_t>(l), std::to_string(5550000 + l).c_str(), "800");
    }
}

// The viewer's application object with one saved log of 2,000 records, and
// its status window.
struct Viewer {
    CTraceViewerApp app;
    std::unique_ptr<CChildFrame> saved;
    std::unique_ptr<CLineStatusView> view;
    Viewer() {
        std::vector<Kxsle_TraceLogRecord> records(kRecords);
        for (uint32_t i = 0; i < kRecords; ++i) {
            records[i].timeStamp.time = 1700000000 + i;
            std::snprintf(records[i].message, sizeof records[i].message, "Saved call %u: prompt played", i);
        }
        CViewContext context;
        context.names = &tracetext::CGamNameTable::BuiltIn();
        context.profile = &app.Profile();
        context.sleeTraces = [] { return false; };
        auto source = std::make_unique<tracereader::CSavedLineSource>(3, std::move(records));
        saved = std::make_unique<CChildFrame>(std::make_unique<CViewlogDoc>(std::move(source)), std::move(context));
        saved->View()->Refresh();
        app.AddSavedLog(saved->View());
        view = std::make_unique<CLineStatusView>(&app);
        view->InitialUpdate();
    }
};

Viewer& TheViewer() {
    Prepare();
    static Viewer* v = new Viewer;
    return *v;
}

void BM_CopyAllMessages(benchmark::State& state) {
    Prepare();
    std::vector<char> copy(sizeof(Kxsle_TraceLogRecord::message));
    std::vector<const Kxsle_TraceLogRecord*> bases;
    for (uint32_t l = 1; l <= kLines; ++l) bases.push_back(Kxsle_Get_Buffer(l));
    for (auto _ : state) {
        std::size_t sum = 0;
        for (const Kxsle_TraceLogRecord* base : bases)
            for (uint32_t i = 0; i < kRecords; ++i) {
                std::memcpy(copy.data(), base[i].message, copy.size());
                sum += static_cast<unsigned char>(copy[7]);
            }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_CopyAllMessages)->Unit(benchmark::kMillisecond);

void BM_FindOnAllLines(benchmark::State& state) {
    Viewer& v = TheViewer();
    if (v.view->FindTotal() != static_cast<int>(kLines) + 1) state.SkipWithError("not every buffer is there");
    for (auto _ : state) {
        // A text nowhere: every record of every buffer is compared.
        const bool found = v.view->FindAllLines(nullptr, "Prompt Not Played");
        benchmark::DoNotOptimize(found);
    }
    if (!v.view->FindAllLines(nullptr, "SAVED CALL 1999")) state.SkipWithError("the saved log's last record not found");
}
BENCHMARK(BM_FindOnAllLines)->Unit(benchmark::kMillisecond);

void BM_Read1000Statuses(benchmark::State& state) {
    Prepare();
    LineStatus s;
    for (auto _ : state)
        for (uint32_t i = 0; i < 1000; ++i) benchmark::DoNotOptimize(ReadLineStatus(1 + i % kLines, s));
}
BENCHMARK(BM_Read1000Statuses)->Unit(benchmark::kMillisecond);

void BM_Apply1000StatusChanges(benchmark::State& state) {
    Viewer& v = TheViewer();
    v.view->SortBy(kColCalling);
    uint64_t n = 0;
    for (auto _ : state) {
        for (uint32_t i = 0; i < 1000; ++i, ++n) {
            const uint32_t line = 1 + static_cast<uint32_t>(n * 7 % kLines);
            state.PauseTiming();
            Kxsle_SetCallInfo(static_cast<int32_t>(line), std::to_string(5550000 + (n * 7919) % 100000).c_str(),
                              "800");
            state.ResumeTiming();
            v.view->OnLineStatusChanged(line);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(n));
}
BENCHMARK(BM_Apply1000StatusChanges)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return kxbench::RunWithRatios(
        argc, argv,
        {
            {"find on all lines, 512,000 records, ms", "BM_FindOnAllLines", "", 500.0, false, false},
            {"  ...against copying their message texts", "BM_FindOnAllLines", "BM_CopyAllMessages", 40.0, false,
             false},
            {"1,000 status changes applied, ms", "BM_Apply1000StatusChanges", "", 250.0, false, false},
            {"  ...against reading the 1,000 statuses", "BM_Apply1000StatusChanges", "BM_Read1000Statuses", 2000.0,
             false, false},
        });
}
