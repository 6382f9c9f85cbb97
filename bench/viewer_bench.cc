// The viewer's speed targets, against baselines measured in the same run:
//  - a live window takes and shows a full 100,000-record line (its document
//    follows the line, its model publishes the rows, a screenful of cells
//    is formatted), against copying the same records with memcpy;
//  - a one-second refresh bringing 1,000 new records, against copying those
//    records;
//  - 257 live windows (lines 0 to 256) refreshed once a second while lines
//    are written at 10,000 records/s in all: the share of one core the
//    refreshes use, and the longest round of refreshes (the time the event
//    loop is busy with them before it answers again); and the same with the
//    real widgets: the viewer with 257 live windows offscreen.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "app.h"
#include "logmodel.h"
#include "mainframe.h"
#include "prompts.h"
#include "ratio_reporter.h"
#include "tracecore.h"
#include "viewlogdoc.h"

namespace {

using namespace traceview;

constexpr uint32_t kFullLine = 2;  // 100,000 slots, full
constexpr uint32_t kBusyLine = 1;  // default 2,000 slots
constexpr uint32_t kFullRecords = 100000;
// The control block keeps the highest line in 8 bits: line 256's window
// stays empty, as the window of any line above the count does.
constexpr uint32_t kLines = 255;
constexpr uint32_t kWindows = 257;

void Write(uint32_t line, uint64_t seq) {
    static const int32_t gams[] = {15022, 15037, 15060, 15063, 0};
    Kxsle_TraceFunc(gams[seq % 5], static_cast<int32_t>(line), KXSLEE_LEVEL_APPLICATION,
                    u"Call %llu: play prompt %S on channel %d, %d digits collected",
                    static_cast<unsigned long long>(seq), "main_menu.vox", static_cast<int>(line),
                    static_cast<int>(seq % 7));
}

const tracetext::CGamNameTable& Names() {
    static tracetext::CGamNameTable names = [] {
        tracetext::CGamNameTable t;
        t.FillBuiltIn();
        return t;
    }();
    return names;
}

void Prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    Kxsle_Set_Line_Count(kLines);
    for (uint32_t l = 0; l <= kLines; ++l) Kxsle_Set_Trace_Mode(l, 1, 0xFF);
    Kxsle_Set_Default_Buffer_Size(kFullRecords);
    Kxsle_Get_Buffer(kFullLine);
    Kxsle_Set_Default_Buffer_Size(2000);
    for (uint32_t l = 0; l <= kLines; ++l) Kxsle_Get_Buffer(l);
    Kxsle_EnableTracing(1);
    for (uint64_t i = 0; i < kFullRecords; ++i) Write(kFullLine, i);
    Kxsle_Set_Trace_Mode(kFullLine, 0, 0);
}

// What showing costs beyond the model: one screenful of cells.
void ShowScreen(CLogTableModel& model) {
    const int rows = model.rowCount();
    for (int r = std::max(0, rows - 40); r < rows; ++r)
        for (int c = 0; c < model.columnCount(); ++c) benchmark::DoNotOptimize(model.CellText(r, model.TableColumn(c)));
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
}
BENCHMARK(BM_MemcpyFullLine)->Unit(benchmark::kMillisecond);

void BM_WindowTakesFullLine(benchmark::State& state) {
    Prepare();
    for (auto _ : state) {
        CViewlogDoc doc;
        CLogTableModel model(doc, Names());
        model.SetLine(kFullLine);
        model.Refresh();
        ShowScreen(model);
        if (model.rowCount() != static_cast<int>(kFullRecords)) state.SkipWithError("rows missing");
    }
}
BENCHMARK(BM_WindowTakesFullLine)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1000(benchmark::State& state) {
    Prepare();
    const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(kBusyLine);
    std::vector<Kxsle_TraceLogRecord> copy(1000);
    for (auto _ : state) {
        std::memcpy(copy.data(), base, 1000 * sizeof(Kxsle_TraceLogRecord));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy1000)->Unit(benchmark::kMicrosecond);

// A window that already shows a wrapped line takes 1,000 new records (and
// drops as many of its oldest rows).
void BM_Refresh1000(benchmark::State& state) {
    Prepare();
    CViewlogDoc doc;
    CLogTableModel model(doc, Names());
    model.SetLine(kBusyLine);
    uint64_t seq = 0;
    for (int i = 0; i < 3000; ++i) Write(kBusyLine, seq++);
    model.Refresh();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i) Write(kBusyLine, seq++);
        state.ResumeTiming();
        const CViewlogDoc::Plan plan = model.Refresh();
        ShowScreen(model);
        if (plan.newRows != 1000) state.SkipWithError("records missing");
    }
}
BENCHMARK(BM_Refresh1000)->Unit(benchmark::kMicrosecond);

double ThreadCpuSeconds() {
    struct rusage u {};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// 257 windows, one refresh round a second, for three seconds of wall time
// while a writer thread writes 10,000 records/s over lines 1..256.
void BM_257Windows(benchmark::State& state) {
    Prepare();
    std::vector<std::unique_ptr<CViewlogDoc>> docs;
    std::vector<std::unique_ptr<CLogTableModel>> models;
    for (uint32_t l = 0; l < kWindows; ++l) {
        docs.push_back(std::make_unique<CViewlogDoc>());
        models.push_back(std::make_unique<CLogTableModel>(*docs.back(), Names()));
        models.back()->SetLine(l == kFullLine ? 3 : l);
        models.back()->Refresh();
    }
    double cpu = 0, longest = 0, wall = 0;
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // 10 records every millisecond, spread over the lines.
            auto next = std::chrono::steady_clock::now();
            uint64_t seq = 0;
            while (!stop.load()) {
                for (int i = 0; i < 10; ++i, ++seq) Write(1 + static_cast<uint32_t>(seq % kLines), seq);
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuSeconds();
        for (int round = 0; round < 3; ++round) {
            std::this_thread::sleep_until(start + std::chrono::seconds(round + 1));
            const auto t0 = std::chrono::steady_clock::now();
            for (auto& m : models) m->Refresh();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        cpu += ThreadCpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stop.store(true);
        writer.join();
    }
    const double share = cpu / wall;
    state.counters["cpu_share"] = share;
    state.counters["longest_round_ms"] = longest * 1000;
    state.SetIterationTime(longest);
    char label[160];
    std::snprintf(label, sizeof label, "core share %.3f (target <= 0.15 %s), longest round %.1f ms (target <= 50 %s)",
                  share, share <= 0.15 ? "met" : "MISSED", longest * 1000, longest <= 0.05 ? "met" : "MISSED");
    state.SetLabel(label);
}
// The iteration's time is the longest round of refreshes.
BENCHMARK(BM_257Windows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same load on the real viewer: its application, main window and 257
// live log windows (lines 0 to 256, offscreen), their timers and painting,
// for three seconds of its event loop. A 10 ms timer measures how late the
// loop answers; the user-interface thread's CPU time gives the core share.
class AcceptAll : public CPrompts {
public:
    void Show(QWidget*, QMessageBox::Icon, const QString&, const QString&) override {}
    int Exec(QDialog& d) override {
        d.accept();
        return QDialog::Accepted;
    }
};

void BM_257LiveWindows(benchmark::State& state) {
    Prepare();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "viewer_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* qt = new QApplication(argc, argv);
    (void)qt;
    AcceptAll prompts;
    SetPrompts(&prompts);
    double share = 0, lateMs = 0;
    {
        CTraceViewerApp app;
        app.InitInstance("traceview");
        for (uint32_t l = 0; l < kWindows; ++l) app.NewLineLog(l);
        for (auto _ : state) {
            std::atomic<bool> stop{false};
            std::thread writer([&] {
                auto next = std::chrono::steady_clock::now();
                uint64_t seq = 0;
                while (!stop.load()) {
                    for (int i = 0; i < 10; ++i, ++seq) Write(1 + static_cast<uint32_t>(seq % kLines), seq);
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
            });
            QEventLoop loop;
            QElapsedTimer clock;
            QTimer probe;
            probe.setTimerType(Qt::PreciseTimer);
            probe.setInterval(10);
            qint64 last = 0;
            double late = 0;
            QObject::connect(&probe, &QTimer::timeout, [&] {
                const qint64 now = clock.nsecsElapsed();
                if (last) late = std::max(late, (now - last) / 1e6 - 10.0);
                last = now;
            });
            QTimer::singleShot(3000, &loop, &QEventLoop::quit);
            const double cpuStart = ThreadCpuSeconds();
            clock.start();
            probe.start();
            loop.exec();
            const double wall = clock.nsecsElapsed() / 1e9;
            share = (ThreadCpuSeconds() - cpuStart) / wall;
            lateMs = late;
            stop.store(true);
            writer.join();
            state.SetIterationTime(late / 1000.0);
        }
        g_viewerClosing = true;
        app.MainFrame()->close();
        app.ExitInstance();
        g_viewerClosing = false;
    }
    SetPrompts(nullptr);
    state.counters["cpu_share"] = share;
    state.counters["late_ms"] = lateMs;
    char label[160];
    std::snprintf(label, sizeof label, "viewer core share %.3f (target <= 0.15 %s), event loop late %.1f ms (target <= 50 %s)",
                  share, share <= 0.15 ? "met" : "MISSED", lateMs, lateMs <= 50 ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_257LiveWindows)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return kxbench::RunWithRatios(
        argc, argv,
        {
            // Absolute times are in each benchmark's own unit.
            {"a window takes and shows a full 100k line, ms", "BM_WindowTakesFullLine/real_time", "", 300.0, false,
             false},
            {"  ...against memcpy of the same records", "BM_WindowTakesFullLine/real_time", "BM_MemcpyFullLine", 250.0,
             false, false},
            {"a refresh bringing 1,000 records, us", "BM_Refresh1000", "", 10000.0, false, false},
            {"  ...against memcpy of those records", "BM_Refresh1000", "BM_Memcpy1000", 500.0, false, false},
        });
}
