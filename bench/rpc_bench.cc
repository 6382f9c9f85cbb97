// Remote control round trip and throughput, against a baseline measured in
// the same run: a raw Unix-socket ping-pong of the same sizes (a 24-octet
// request, a 26-octet reply: what Kxsle_RPC_TracingEnabled puts on the
// wire) between the same two processes' kind of endpoints.
//
// The program starts two copies of itself as servers: one runs the real
// server library (Kxsle_Start_RPC_Server), the other a plain echo loop.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kxrpc/sleerpc.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "tracecore.h"
#include "tracerpccli.h"
#include "tracerpcsrv.h"

namespace {

// Both ends share these sizes and read until exactly that many octets have arrived, so a different
// count on one side would leave the other waiting.
constexpr std::size_t kRequestSize = 24, kReplySize = 26;

std::string EchoPath() { return platform::RunPath("pipe/rpc_bench_echo"); }

// ---- the two server processes ------------------------------------------------

void WaitForParentToClose() {
    char c;
    while (read(0, &c, 1) > 0) {
    }
}

int ServeRpc() {
    Kxsle_EnableTracing(1);
    uint32_t status = Kxsle_Start_RPC_Server();
    if (status != 0) {
        std::fprintf(stderr, "rpc_bench: server did not start: %u\n", status);
        return 1;
    }
    WaitForParentToClose();
    // Ends the process at once, without static destructors or exit handlers, as the server is
    // still running at this point.
    _exit(0);
}

int ServeEcho() {
    int error = 0;
    auto listener = platform::UnixListener::Listen(EchoPath(), 0660, static_cast<gid_t>(-1), 64, error);
    if (!listener) return 1;
    // The accept loop below never returns, so a separate thread watches for the parent and ends
    // the whole process.
    std::thread([] {
        WaitForParentToClose();
        _exit(0);
    }).detach();
    for (;;) {
        int fd = listener->Accept(error);
        if (fd < 0) continue;
        // One thread per connection, which owns and closes its descriptor; 20 clients can then be
        // answered at the same time.
        std::thread([fd] {
            uint8_t in[kRequestSize], out[kReplySize] = {};
            for (;;) {
                std::size_t have = 0;
                int e = 0;
                // A stream socket may deliver a request in pieces, for example 10 octets and then
                // 14, so the reply waits until all 24 are in. The reply is zeros: only its size
                // matters to the client.
                while (have < kRequestSize) {
                    long n = platform::ReceiveWait(fd, in + have, kRequestSize - have, platform::DeadlineIn(-1), e);
                    if (n <= 0) {
                        platform::CloseSocket(fd);
                        return;
                    }
                    have += std::size_t(n);
                }
                if (!platform::SendAll(fd, out, sizeof out, platform::DeadlineIn(5000), e)) break;
            }
            platform::CloseSocket(fd);
        }).detach();
    }
}

// The defaults mark what was not started, and Stop skips those parts.
struct Child {
    pid_t pid = -1;
    int stdinFd = -1;
};

Child Spawn(const char* self, const char* mode) {
    int fds[2];
    // Close-on-exec: the other server must not hold this one's pipe open.
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        // The duplicate on descriptor 0 does not inherit close-on-exec, so it survives the exec as
        // the server's standard input, while the original pair is closed.
        dup2(fds[0], 0);
        close(fds[1]);
        execl(self, self, mode, static_cast<char*>(nullptr));
        // Reached only when exec fails; without it the forked copy would carry on as a second
        // parent.
        _exit(127);
    }
    close(fds[0]);
    return {pid, fds[1]};
}

// The pipe must be closed before the wait: its end of file is what makes the server exit, and
// waiting first would block forever.
void Stop(Child& c) {
    if (c.stdinFd >= 0) close(c.stdinFd);
    if (c.pid > 0) waitpid(c.pid, nullptr, 0);
}

// ---- benchmarks -----------------------------------------------------------------

void BM_RawPingPong(benchmark::State& state) {
    int error = 0;
    int fd = platform::ConnectUnix(EchoPath(), platform::DeadlineIn(5000), error);
    if (fd < 0) {
        state.SkipWithError("echo server unreachable");
        return;
    }
    uint8_t request[kRequestSize] = {5}, reply[kReplySize];
    for (auto _ : state) {
        platform::SendAll(fd, request, sizeof request, platform::DeadlineIn(5000), error);
        std::size_t have = 0;
        while (have < kReplySize) {
            long n = platform::ReceiveWait(fd, reply + have, kReplySize - have, platform::DeadlineIn(5000), error);
            if (n <= 0) {
                state.SkipWithError("echo failed");
                break;
            }
            have += std::size_t(n);
        }
    }
    state.SetItemsProcessed(state.iterations());
    platform::CloseSocket(fd);
}

// The first call also sets the error state: a nonzero status skips the benchmark instead of timing
// failures.
void BM_RpcTracingEnabled(benchmark::State& state) {
    uint32_t status = 0;
    Kxsle_RPC_TracingEnabled(&status);  // connected before the clock starts
    if (status != 0) {
        state.SkipWithError("rpc server unreachable");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Kxsle_RPC_TracingEnabled(&status));
        if (status != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall time, since most of a round trip is spent waiting for another process, which this thread's
// CPU time would not show. It also adds "/real_time" to the names that main looks up.
BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_RpcTracingEnabled)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Threads(20)->UseRealTime();
BENCHMARK(BM_RpcTracingEnabled)->Threads(20)->UseRealTime();

// Keeps each run's calls per second for the closing ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("items_per_second");
            // Failed runs leave no entry, so main reads their rate as 0 and omits the line. A
            // repeated name keeps its last run.
            if (it != r.counters.end() && !r.error_occurred) rates[r.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

// Both servers must answer in the same round. After 500 rounds with 10 ms pauses, at least 5 s, it
// returns anyway, and the benchmarks report what is unreachable.
void WaitUntilReachable() {
    for (int i = 0; i < 500; ++i) {
        uint32_t status = 1;
        int error = 0;
        Kxsle_RPC_TracingEnabled(&status);
        int fd = platform::ConnectUnix(EchoPath(), platform::DeadlineIn(100), error);
        platform::CloseSocket(fd);
        if (status == 0 && fd >= 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The server modes are handled before anything else, so a spawned copy never starts servers of
    // its own.
    if (argc > 1 && std::strcmp(argv[1], "--serve-rpc") == 0) return ServeRpc();
    if (argc > 1 && std::strcmp(argv[1], "--serve-echo") == 0) return ServeEcho();

    // Set before the first remote call and before the forks, so the servers inherit it too.
    setenv("KXSLEE_RPC_TIMEOUT_MS", "2000", 1);
    Child rpc = Spawn("/proc/self/exe", "--serve-rpc");
    Child echo = Spawn("/proc/self/exe", "--serve-echo");
    WaitUntilReachable();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto rate = [&](const std::string& name) {
        auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    const double raw1 = rate("BM_RawPingPong/real_time"), rpc1 = rate("BM_RpcTracingEnabled/real_time");
    const double raw20 = rate("BM_RawPingPong/real_time/threads:20"),
                 rpc20 = rate("BM_RpcTracingEnabled/real_time/threads:20");
    // Time is the inverse of rate, so the time ratio is raw over rpc: 20,000 rpc calls/s and
    // 40,000 raw give 50 us, 25 us and 2.00.
    if (raw1 > 0 && rpc1 > 0)
        std::printf("rpc_bench: round trip %.1f us (target: well under 100 us), raw ping-pong %.1f us, "
                    "time ratio rpc/raw %.2f\n",
                    1e6 / rpc1, 1e6 / raw1, raw1 / rpc1);
    // These rates count the calls of all 20 threads together, and the ratio is rpc over raw, so
    // here higher is better.
    if (raw20 > 0 && rpc20 > 0)
        std::printf("rpc_bench: 20 callers %.0f calls/s, raw ping-pong %.0f/s, throughput ratio rpc/raw %.2f\n",
                    rpc20, raw20, rpc20 / raw20);
    Stop(rpc);
    Stop(echo);
    return 0;
}
