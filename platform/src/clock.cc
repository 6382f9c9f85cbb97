#include "platform/clock.h"
#include "platform/syscalls.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// Why a cached stamp is never behind the clock's own millisecond
// ---------------------------------------------------------------
// A thread reads the counter (tsc0, fenced so it really happens first), then
// CLOCK_REALTIME (stamp M, nanosecond part n). The clock read happened at or
// after tsc0, so the clock leaves millisecond M no sooner than
// r = 1e6 - n % 1e6 ns of clock time after tsc0. Later calls return M while
// rdtsc - tsc0 < ticksLeft, with
//     ticksLeft = r * 0.9 * fLow - guard.
// fLow is a proven lower bound of the counter's rate against the clock: it is
// measured against CLOCK_BOOTTIME (the rate of CLOCK_REALTIME, without its
// steps), with each clock read bracketed by fenced counter reads and the
// bracket's widths counted against the rate, and it is accepted only when
// those widths leave less than 0.1 % of doubt. So ticksLeft ticks last at
// most 0.9 r of clock time while the clock keeps the rate it had while
// measured; the factor 0.9 absorbs any later change of that rate up to 11 %
// (time daemons slew by at most 0.05 %; the kernel's coarse tick adjustment
// is bounded by 10 %). The guard (2 us of ticks) absorbs a plain rdtsc
// executing early, ahead of instructions before it. Each cached stamp carries
// the number of the CPU it was taken on and is used only there, so counters
// of CPUs that disagree (a virtual machine's CPUs need not agree) never meet;
// where that number cannot be read, the counter is used only when the kernel
// keeps time with it, which it does only while the CPUs' counters agree. A
// counter that went backwards (a reset) turns the unsigned difference huge
// and forces a clock read, as does any gap longer than the rest of the
// millisecond.
// The rate is checked again at every re-read of the clock: the counter must
// have run at least 0.9 fLow against the clock since the thread's previous
// read on the same CPU. Where it did not (its rate changed, a guest was
// paused with its counter standing still, the clock was stepped forwards),
// the rate is measured afresh and the clock answers meanwhile.
// So a call that returns M happens while the clock still shows M (or, after a
// clock step back, a later time): the stamp is never older than the
// millisecond a clock read at the call would give, and never newer, being a
// real earlier reading. A clock step is seen within one millisecond.

namespace platform {
namespace detail {
__thread ThreadClock t_clock __attribute__((tls_model("initial-exec"))) {};
std::atomic<int> g_source {static_cast<int>(MilliClockSource::kUndecided)};
}  // namespace detail

namespace {

using detail::g_source;
using detail::t_clock;
using detail::ThreadClock;

// Per thread: plain data with constant initialisation in the initial-exec
// model, so a call costs one TLS-relative load and no init guard, also when
// this code sits in a shared library.
void RefreshZone(int64_t now) {
    std::tm tm {};
    time_t t = static_cast<time_t>(now);
    localtime_r(&t, &tm);
    // Minutes west of UTC for standard time; tm_gmtoff already includes
    // the daylight saving hour when it is in effect.
    long east = tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0);
    t_clock.timezone = static_cast<int16_t>(-east / 60);
    t_clock.dstflag = tm.tm_isdst > 0 ? 1 : 0;
    t_clock.zoneValidUntil = now - (now % 3600) + 3600;
}

// Reads the clock into `out` (and the thread's zone cache); returns the
// nanosecond part.
long ReadClock(MilliTime& out) {
    struct timespec ts;
    Sys().clock_gettime(CLOCK_REALTIME, &ts);
    ThreadClock& c = t_clock;
    if (ts.tv_sec >= c.zoneValidUntil || ts.tv_sec < c.zoneValidUntil - 3600) RefreshZone(ts.tv_sec);
    out.time = static_cast<int32_t>(ts.tv_sec);
    out.millitm = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    out.timezone = c.timezone;
    out.dstflag = c.dstflag;
    out.reserved = 0;
    return ts.tv_nsec;
}


#if defined(__x86_64__)

// Published before g_source turns kCounter, read only after it has.
std::atomic<uint64_t> g_ticksPerNsQ32 {0};  // 0.9 * fLow, 32 fraction bits
std::atomic<uint64_t> g_guardTicks {0};

constexpr int64_t kMinCalibrationNs = 10'000'000;
constexpr uint64_t kGuardNs = 2000;

// A counter read that neither starts before the instructions ahead of it
// finish nor lets those after it start first.
inline uint64_t FencedTsc() {
    _mm_lfence();
    uint64_t t = __rdtsc();
    _mm_lfence();
    return t;
}

bool HasWord(const std::string& line, const char* word) {
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        if (w == word) return true;
    return false;
}

bool CounterUsable(const ClockMachine& m) {
    if (m.syscallRequested) return false;
    if (!HasWord(m.cpuFlags, "constant_tsc") || !HasWord(m.cpuFlags, "nonstop_tsc")) return false;
    // Stamps stay on their CPU, or the kernel vouches that all CPUs agree.
    return m.cpuNumberKnown || m.clockSource == "tsc";
}

struct Sample {
    uint64_t tscBefore;
    uint64_t tscAfter;
    int64_t ns;
};

Sample TakeSample() {
    Sample s;
    struct timespec ts;
    s.tscBefore = FencedTsc();
    clock_gettime(CLOCK_BOOTTIME, &ts);
    s.tscAfter = FencedTsc();
    s.ns = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    return s;
}

// Measurement state, touched only by the thread holding g_calibrationBusy.
std::atomic_flag g_calibrationBusy = ATOMIC_FLAG_INIT;
Sample g_anchor;
bool g_haveAnchor = false;

// One step of measuring the counter's rate; a thread that finds another
// measuring simply goes on reading the clock.
std::atomic<bool> g_restartCalibration {false};
std::atomic<uint64_t> g_recalibrations {0};

void Calibrate() {
    if (g_calibrationBusy.test_and_set(std::memory_order_acquire)) return;
    if (g_restartCalibration.exchange(false, std::memory_order_acq_rel)) g_haveAnchor = false;
    Sample s = TakeSample();
    if (!g_haveAnchor) {
        g_anchor = s;
        g_haveAnchor = true;
    } else if (s.ns - g_anchor.ns >= kMinCalibrationNs) {
        const Sample a = g_anchor;
        g_anchor = s;  // a rejected pair starts over from here
        if (s.tscBefore > a.tscAfter) {
            // The clock reads lie between their brackets: the ticks between
            // them are at least `low` and at most `high`.
            uint64_t low = s.tscBefore - a.tscAfter;
            uint64_t high = s.tscAfter - a.tscBefore;
            uint64_t ns = static_cast<uint64_t>(s.ns - a.ns) + 2;  // each read truncates up to 1 ns
            bool tight = (high - low) * 1000 <= low;
            // Between 0.1 and 20 ticks per ns; anything else is not a counter we trust.
            bool plausible = low >= ns / 10 && low <= ns * 20;
            if (tight && plausible) {
                uint64_t q32 = static_cast<uint64_t>((static_cast<unsigned __int128>(low) * 9 << 32) / (ns * 10));
                g_ticksPerNsQ32.store(q32, std::memory_order_relaxed);
                g_guardTicks.store(static_cast<uint64_t>(static_cast<unsigned __int128>(low) * kGuardNs / ns),
                                   std::memory_order_relaxed);
                g_source.store(static_cast<int>(MilliClockSource::kCounter), std::memory_order_release);
            } else if (tight) {
                g_source.store(static_cast<int>(MilliClockSource::kClock), std::memory_order_release);
            }
        }
    }
    g_calibrationBusy.clear(std::memory_order_release);
}

// The counter fell behind the clock: measure its rate again (the clock
// answers meanwhile). Only the first of several threads that see it counts.
void Recalibrate() {
    int expected = static_cast<int>(MilliClockSource::kCounter);
    g_restartCalibration.store(true, std::memory_order_release);
    if (g_source.compare_exchange_strong(expected, static_cast<int>(MilliClockSource::kCalibrating),
                                         std::memory_order_acq_rel))
        g_recalibrations.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((noinline)) void RefreshFromCounter(MilliTime& out) {
    ThreadClock& c = t_clock;
    const int32_t cpu = detail::CpuTag();
    const uint64_t tsc = FencedTsc();
    long nsPart = ReadClock(out);
    const uint64_t tscAfter = FencedTsc();
    const int64_t ns = static_cast<int64_t>(out.time) * 1'000'000'000 + nsPart;
    const uint64_t q32 = g_ticksPerNsQ32.load(std::memory_order_relaxed);
    const bool sameCpu = detail::CpuTag() == cpu;
    // The clock was read at most tscAfter - c.tsc ticks after the previous
    // read; a counter at the rate we rely on ticks at least q32 per ns.
    if (sameCpu && c.ns != 0 && cpu == c.cpu) {
        const bool backwards = tscAfter < c.tsc;
        const bool behind = ns > c.ns && static_cast<unsigned __int128>(tscAfter - c.tsc) << 32 <
                                             static_cast<unsigned __int128>(ns - c.ns) * q32;
        if (backwards || behind) {
            c.ticksLeft = 0;
            c.ns = 0;
            Recalibrate();
            return;
        }
    }
    const uint64_t rest = static_cast<uint64_t>(1000000 - nsPart % 1000000);
    const uint64_t ticks = (rest * q32) >> 32;
    const uint64_t guard = g_guardTicks.load(std::memory_order_relaxed);
    c.stamp = out;
    c.tsc = tsc;
    c.cpu = cpu;
    c.ns = sameCpu ? ns : 0;
    c.ticksLeft = sameCpu && ticks > guard ? ticks - guard : 0;
}

#else

bool CounterUsable(const ClockMachine&) { return false; }
void Calibrate() {}
std::atomic<uint64_t> g_recalibrations {0};

#endif

MilliClockSource Decide() {
    int expected = static_cast<int>(MilliClockSource::kUndecided);
    int decided =
        static_cast<int>(CounterUsable(ReadClockMachine()) ? MilliClockSource::kCalibrating : MilliClockSource::kClock);
    g_source.compare_exchange_strong(expected, decided, std::memory_order_acq_rel);
    return static_cast<MilliClockSource>(g_source.load(std::memory_order_acquire));
}

__attribute__((noinline)) void NowMilliSlow(MilliTime& out, MilliClockSource source) {
    if (source == MilliClockSource::kUndecided) source = Decide();
    if (source == MilliClockSource::kCalibrating) Calibrate();
    ReadClock(out);
}

}  // namespace

void detail::NowMilliMiss(MilliTime& out) {
    auto source = static_cast<MilliClockSource>(g_source.load(std::memory_order_acquire));
#if defined(__x86_64__)
    if (source == MilliClockSource::kCounter) {
        RefreshFromCounter(out);
        return;
    }
#endif
    NowMilliSlow(out, source);
}

ClockMachine ReadClockMachine() {
    ClockMachine m {};
    const char* env = std::getenv("KXSLEE_CLOCK");
    m.syscallRequested = env && std::strcmp(env, "syscall") == 0;
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") != 0) continue;
        const auto colon = line.find(':');
        m.cpuFlags = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        break;
    }
    std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
    std::getline(source, m.clockSource);
#if defined(KXPLATFORM_HAVE_RSEQ)
    m.cpuNumberKnown = __rseq_size > 0 && detail::CpuTag() >= 0;
#else
    m.cpuNumberKnown = false;
#endif
    return m;
}

MilliClockSource RedecideMilliClock(const ClockMachine& machine) {
    const auto decided = CounterUsable(machine) ? MilliClockSource::kCalibrating : MilliClockSource::kClock;
#if defined(__x86_64__)
    g_restartCalibration.store(true, std::memory_order_release);
#endif
    t_clock.ticksLeft = 0;
    t_clock.ns = 0;
    g_source.store(static_cast<int>(decided), std::memory_order_release);
    return decided;
}

uint64_t MilliClockRecalibrations() { return g_recalibrations.load(std::memory_order_relaxed); }

MilliClockSource CurrentMilliClockSource() {
    return static_cast<MilliClockSource>(g_source.load(std::memory_order_acquire));
}

int64_t NowSeconds() {
    struct timespec ts;
    Sys().clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void LocalTime(int64_t t, std::tm& out) {
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &out);
}

}  // namespace platform
