// A unified-tracing text record against a trace core record, measured in
// the same run: one writer, and four writers (two threads here, two in a
// second process) into one shared buffer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ratio_reporter.h"
#include "tracecore.h"
#include "utlog.h"

namespace {

Utlog_Handle Component() {
    static Utlog_Handle h = [] {
        Utlog_Handle out = nullptr;
        Utlog_InitTrace(u"Bench", UTLOG_SHARED_BY_NAME, 0, u"bench", &out);
        Utlog_SetTracingState(out, 1);
        return out;
    }();
    return h;
}

void BM_TraceFunc(benchmark::State& state) {
    static bool prepared = [] {
        Kxsle_Set_Line_Count(4);
        Kxsle_Set_Trace_Mode(1, 1, 0xFF);
        Kxsle_EnableTracing(1);
        return true;
    }();
    (void)prepared;
    int i = 0;
    for (auto _ : state) Kxsle_TraceFunc(12, 1, 1, u"call %d from %S state %s", ++i, "5551234", u"ringing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceFunc);

void BM_UtlogText(benchmark::State& state) {
    Utlog_Handle h = Component();
    int i = 0;
    for (auto _ : state) Utlog_TraceText(h, 1, 2, 3, 4, "call %d from %s state %s", ++i, "5551234", "ringing");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UtlogText);

// Two writer threads in a child process for as long as the benchmark runs.
struct SecondProcess {
    std::atomic<int>* stop = nullptr;
    pid_t pid = -1;
    void Start(Utlog_Handle h) {
        stop = static_cast<std::atomic<int>*>(
            mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        new (stop) std::atomic<int>(0);
        pid = fork();
        if (pid == 0) {
            // The mappings and the process-shared mutex carry over the fork:
            // this is a second process writing into the same buffer.
            auto writer = [this, h] {
                int i = 0;
                while (!stop->load(std::memory_order_relaxed))
                    Utlog_TraceText(h, 1, 2, 3, 4, "call %d from %s state %s", ++i, "5551234", "ringing");
            };
            std::thread a(writer), b(writer);
            a.join();
            b.join();
            _exit(0);
        }
    }
    void Stop() {
        if (pid <= 0) return;
        stop->store(1);
        waitpid(pid, nullptr, 0);
        munmap(stop, sizeof(std::atomic<int>));
        pid = -1;
    }
};

void BM_UtlogTextFourWritersTwoProcesses(benchmark::State& state) {
    Utlog_Handle h = Component();
    static SecondProcess other;
    if (state.thread_index() == 0) other.Start(h);
    int i = 0;
    for (auto _ : state) Utlog_TraceText(h, 1, 2, 3, 4, "call %d from %s state %s", ++i, "5551234", "ringing");
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) other.Stop();
}
BENCHMARK(BM_UtlogTextFourWritersTwoProcesses)->Threads(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kxbench::RunWithRatios(
        argc, argv,
        {{"utlog text record / trace core record", "BM_UtlogText", "BM_TraceFunc", 2.0},
         {"utlog text record, 4 writers in 2 processes / trace core record",
          "BM_UtlogTextFourWritersTwoProcesses/real_time/threads:2", "BM_TraceFunc", 8.0}},
        3);
}
