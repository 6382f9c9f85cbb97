// sleesim: a stand-in for the SLEE service, for demonstrations and tests.
//
// It does what the service does with the trace core: loads it, starts the
// remote control server, switches its own tracing on, sets the line count
// and serves telephone lines. Each line has a thread of its own that takes
// calls one after the other and publishes them as the service does: the
// running application, the numbers, the DSP channels, prompts, DTMF digits
// and the current activity on the board, trace records at every level and
// from several application modules. A system thread writes line 0.
//
//   sleesim [--lines N] [--rate CALLS_PER_MIN] [--duration SECONDS]
//           [--records-per-sec R] [--seed S] [--keep-modes]
//
// --duration 0 (the default) serves until SIGINT or SIGTERM. Without
// --keep-modes every line 0..N is switched on with all trace levels first,
// so records are stored even before a viewer sets the lines up.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "platevent.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "tracecore.h"
#include "tracerpcsrv.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int lines = 4;
    double rate = 6.0;  // calls per minute and line
    double duration = 0.0;
    double recordsPerSec = 0.0;
    uint32_t seed = 1;
    bool keepModes = false;
};

// Application modules (GAMs) that write records, under the ids of the
// built-in GAM-name table, so that viewers show their names.
enum Gam : int32_t {
    kGamSystem = 15005,       // SSystem
    kGamCallControl = 15022,  // Channel
    kGamApplication = 15004,  // SInterp
    kGamMedia = 15023,        // Voice
    kGamPrompt = 15037,       // Prompt
    kGamDtmf = 15026,         // Signal
    kGamSpeech = 15025,       // Speech
    kGamTimer = 15069,        // G_Timer
};

struct Application {
    int32_t id;
    const char16_t* name;
    const char* serviceNumber;
    const char* language;
    int32_t languageId;
};

const Application kApplications[] = {
    {1001, u"IVR_Banking", "0800100200", "English", 9},
    {1002, u"Voicemail", "0800555000", "German", 7},
    {1003, u"Order_Status", "0900123987", "French", 12},
    {1004, u"Survey", "0800777111", "Spanish", 10},
};

const char* const kPrompts[] = {"welcome.vox", "main_menu.vox",   "enter_account.vox", "please_wait.vox",
                                "goodbye.vox", "invalid_key.vox", "record_after.vox",  "balance_is.vox"};

volatile std::sig_atomic_t g_signal = 0;
void OnSignal(int sig) { g_signal = sig; }

std::mutex g_stopLock;
std::condition_variable g_stopCv;
std::atomic<bool> g_stop{false};

std::atomic<uint64_t> g_records{0};
std::atomic<uint64_t> g_calls{0};
std::atomic<uint32_t> g_events{0};

// Trace records are written through one place so they are counted.
#define TRACE(gam, line, level, ...)                          \
    do {                                                      \
        Kxsle_TraceFunc((gam), (line), (level), __VA_ARGS__); \
        g_records.fetch_add(1, std::memory_order_relaxed);    \
    } while (0)

// Waits `seconds`, or less when asked to stop; in busy mode the line writes
// its filler records meanwhile at the asked rate. False once stopping.
bool Pause(int line, double seconds, const Options& o, uint64_t& filler) {
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    if (o.recordsPerSec <= 0) {
        std::unique_lock<std::mutex> lock(g_stopLock);
        g_stopCv.wait_until(lock, until, [] { return g_stop.load(); });
        return !g_stop.load();
    }
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / o.recordsPerSec));
    auto next = Clock::now();
    while (!g_stop.load()) {
        const auto now = Clock::now();
        if (now >= until) return true;
        if (now >= next) {
            TRACE(kGamMedia, line, KXSLEE_LEVEL_CORE_LOW, u"Media buffer %d queued on %S, %d ms",
                  static_cast<int>(filler), "stream", static_cast<int>(filler % 160));
            ++filler;
            next += step;
            // A writer that fell behind does not try to catch up in a burst.
            if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();
            continue;
        }
        std::unique_lock<std::mutex> lock(g_stopLock);
        g_stopCv.wait_until(lock, std::min(next, until), [] { return g_stop.load(); });
    }
    return false;
}

std::string RandomNumber(std::mt19937& rng) {
    std::string s = "06";
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 8; ++i) s += static_cast<char>('0' + digit(rng));
    return s;
}

// One line: calls one after the other until told to stop.
void ServeLine(int line, Options o) {
    char description[40];
    std::snprintf(description, sizeof description, "Line %d call handler", line);
    Kxsle_SetThreadDescription(description);
    std::mt19937 rng(o.seed * 7919u + static_cast<uint32_t>(line));
    std::uniform_real_distribution<double> jitter(0.8, 1.2);
    const double interval = 60.0 / std::max(o.rate, 0.01);
    uint64_t filler = 0;

    char dsp[24], ds30[24];
    std::snprintf(dsp, sizeof dsp, "DSP_0_%d", line);
    std::snprintf(ds30, sizeof ds30, "DS30_1_%d", line);
    Kxsle_SetChannelStatus(line, 1);  // idle
    Kxsle_SetLineStatus(line, 0);
    TRACE(kGamCallControl, line, KXSLEE_LEVEL_EXEC_HIGH, u"Line %d in service on %S", line, dsp);

    for (int callNo = 1; !g_stop.load(); ++callNo) {
        const Application& app = kApplications[rng() % std::size(kApplications)];
        const std::string calling = RandomNumber(rng);
        // Each call is cut in steps, spread over 70 % of the call interval.
        const double step = interval * 0.7 / 10.0 * jitter(rng);

        Kxsle_SetRunningAppID(line, app.id);
        Kxsle_SetCallInfo(line, calling.c_str(), app.serviceNumber);
        Kxsle_SetDSPInfo(line, dsp, ds30);
        Kxsle_SetChannelStatus(line, 2);  // in call
        Kxsle_SetLineStatus(line, 1);
        Kxsle_SetMedia(line, 1);
        Kxsle_SetCurrentInfo(line, "Call offered", KXSLEE_CURRENT_INFO_START);
        g_calls.fetch_add(1, std::memory_order_relaxed);
        TRACE(kGamCallControl, line, KXSLEE_LEVEL_APPLICATION, u"Call %d offered: calling %S, called %S", callNo,
              calling.c_str(), app.serviceNumber);
        TRACE(kGamCallControl, line, KXSLEE_LEVEL_EXEC_LOW, u"Seize %S for line %d", dsp, line);
        if (!Pause(line, step, o, filler)) break;

        Kxsle_SetCurrentInfo(line, "Answered", KXSLEE_CURRENT_INFO_START);
        Kxsle_SetSessionStatus(line, 1);
        Kxsle_SetLangID(line, app.languageId);
        Kxsle_SetLangName(line, app.language);
        Kxsle_SetCustID(line, static_cast<int32_t>(rng() % 100000));
        TRACE(kGamApplication, line, KXSLEE_LEVEL_APPLICATION, u"Application %s started (id %d), language %S", app.name,
              app.id, app.language);
        TRACE(kGamApplication, line, KXSLEE_LEVEL_BASE_HIGH, u"Session %d opened for %s", callNo, app.name);
        if (!Pause(line, step, o, filler)) break;

        for (int p = 0; p < 3 && !g_stop.load(); ++p) {
            const char* prompt = kPrompts[rng() % std::size(kPrompts)];
            Kxsle_SetLastPrompt(line, prompt);
            Kxsle_SetCurrentInfo(line, "Playing prompt", KXSLEE_CURRENT_INFO_START);
            TRACE(kGamPrompt, line, KXSLEE_LEVEL_BASE_LOW, u"Play %S on %S", prompt, dsp);
            TRACE(kGamMedia, line, KXSLEE_LEVEL_CORE_HIGH, u"Prompt %S: %d frames", prompt,
                  static_cast<int>(rng() % 400 + 50));
            if (!Pause(line, step, o, filler)) break;

            Kxsle_SetCurrentInfo(line, "Collecting digits", KXSLEE_CURRENT_INFO_START);
            const int digits = 1 + static_cast<int>(rng() % 4);
            for (int d = 0; d < digits; ++d) {
                const char digit = "0123456789*#"[rng() % 12];
                Kxsle_SetDTMF(line, digit);
                TRACE(kGamDtmf, line, KXSLEE_LEVEL_EXEC_LOW, u"DTMF '%C' received (%d of %d)", digit, d + 1, digits);
            }
            if (!Pause(line, step, o, filler)) break;
        }
        if (g_stop.load()) break;

        if (rng() % 3 == 0) {
            Kxsle_SetCurrentInfo(line, "Speech recognition", KXSLEE_CURRENT_INFO_START);
            const int32_t confidence = 40 + static_cast<int32_t>(rng() % 60);
            Kxsle_SetSRCommand(line, 3);
            Kxsle_SetConfidence(line, confidence);
            Kxsle_SetSRDigits(line, "4711");
            TRACE(kGamSpeech, line, KXSLEE_LEVEL_OTHER, u"Recognised %S with confidence %d%%", "4711", confidence);
            if (!Pause(line, step, o, filler)) break;
        }

        Kxsle_SetCurrentInfo(line, "Call ended", KXSLEE_CURRENT_INFO_END);
        Kxsle_SetChannelStatus(line, 1);
        Kxsle_SetLineStatus(line, 0);
        Kxsle_SetSessionStatus(line, 0);
        TRACE(kGamCallControl, line, KXSLEE_LEVEL_APPLICATION, u"Call %d released by %s after %d prompts", callNo,
              rng() % 2 ? u"caller" : u"application", 3);
        TRACE(kGamCallControl, line, KXSLEE_LEVEL_EXEC_HIGH, u"Release %S", dsp);
        if (!Pause(line, interval * 0.3 * jitter(rng), o, filler)) break;
    }
    TRACE(kGamCallControl, line, KXSLEE_LEVEL_EXEC_HIGH, u"Line %d out of service", line);
}

// Line 0, shared by the service's own threads: periodic status records.
void ServeSystem(const Options& o) {
    Kxsle_SetThreadDescription("SLEE system monitor");
    uint64_t tick = 0, filler = 0;
    TRACE(kGamSystem, 0, KXSLEE_LEVEL_APPLICATION, u"SLEE started with %d lines", o.lines);
    Options quiet = o;
    quiet.recordsPerSec = 0;
    while (Pause(0, 1.0, quiet, filler)) {
        ++tick;
        Kxsle_SetUsedHeap(1);
        int32_t heap = 0;
        Kxsle_GetUsedHeap(&heap);
        TRACE(kGamSystem, 0, KXSLEE_LEVEL_EXEC_HIGH, u"Heartbeat %d: %d calls, heap %d", static_cast<int>(tick),
              static_cast<int>(g_calls.load()), heap);
        if (tick % 5 == 0)
            TRACE(kGamTimer, 0, KXSLEE_LEVEL_CORE_LOW, u"Scheduler %s: %d events received", u"idle",
                  static_cast<int>(g_events.load()));
    }
    TRACE(kGamSystem, 0, KXSLEE_LEVEL_APPLICATION, u"SLEE stopping");
}

// Events that reach the service through the remote control interface.
int16_t OnEvent(const PlateventEvent* e, int16_t* status, void*) {
    const uint32_t n = g_events.fetch_add(1) + 1;
    std::printf("sleesim: event %u (%s): %d %d %d, %d bytes, %d\n", n, e->extended ? "ext" : "old", e->param1,
                e->param2, e->param3, e->length, e->param4);
    std::fflush(stdout);
    Kxsle_TraceFunc(kGamSystem, 0, KXSLEE_LEVEL_APPLICATION, u"Event %d posted: %d %d %d", static_cast<int>(n),
                    e->param1, e->param2, e->param3);
    *status = 0;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app{"A stand-in for the SLEE service: loads the trace core, starts the remote control\n"
                 "server and serves telephone lines 1..N with calls, board updates and trace records.",
                 "sleesim"};
    app.add_option("--lines", o.lines, "lines served, 1 to 255")->check(CLI::Range(1, 255));
    app.add_option("--rate", o.rate, "calls per minute and line")->check(CLI::PositiveNumber);
    app.add_option("--duration", o.duration, "seconds to serve; 0 serves until SIGINT or SIGTERM")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--records-per-sec", o.recordsPerSec, "extra filler records per second, in all")
        ->check(CLI::Range(0.0, 1e6));
    app.add_option("--seed", o.seed, "seed of the random calls");
    app.add_flag("--keep-modes", o.keepModes, "leave every line's trace mode as it is");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "sleesim: %s (see sleesim --help)\n", e.what());
        return 2;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    Platevent_SetSink(OnEvent, nullptr);
    Kxsle_Set_Line_Count(static_cast<uint32_t>(o.lines));
    if (!o.keepModes)
        for (int line = 0; line <= o.lines; ++line) Kxsle_Set_Trace_Mode(static_cast<uint32_t>(line), 1, 0xFF);
    Kxsle_EnableTracing(1);

    const uint32_t rpc = Kxsle_Start_RPC_Server();
    const platform::Settings& s = platform::GetSettings();
    if (rpc == 0)
        std::printf(
            "sleesim: serving lines 1..%d of instance '%s' (pid %d); RPC endpoint \\pipe\\SLEE_RPC_Pipe is up at "
            "%s/pipe/SLEE_RPC_Pipe\n",
            o.lines, s.instance.c_str(), static_cast<int>(platform::ProcessId()), s.runDir.c_str());
    else
        std::printf("sleesim: serving lines 1..%d of instance '%s' (pid %d); RPC endpoint failed with status %u\n",
                    o.lines, s.instance.c_str(), static_cast<int>(platform::ProcessId()), rpc);
    std::fflush(stdout);

    std::vector<std::thread> threads;
    threads.emplace_back(ServeSystem, o);
    for (int line = 1; line <= o.lines; ++line) threads.emplace_back(ServeLine, line, o);

    const auto start = Clock::now();
    while (!g_signal) {
        if (o.duration > 0 && Clock::now() - start >= std::chrono::duration<double>(o.duration)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        std::lock_guard<std::mutex> lock(g_stopLock);
        g_stop = true;
    }
    g_stopCv.notify_all();
    for (auto& t : threads) t.join();
    Platevent_SetSink(nullptr, nullptr);

    std::printf("sleesim: stopped%s after %llu calls, %llu records, %u events\n",
                g_signal ? (g_signal == SIGINT ? " on SIGINT" : " on SIGTERM") : "",
                static_cast<unsigned long long>(g_calls.load()), static_cast<unsigned long long>(g_records.load()),
                g_events.load());
    std::fflush(stdout);
    return 0;
}
