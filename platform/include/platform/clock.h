#pragma once
// Time for trace records: seconds, milliseconds, time zone and daylight flag,
// the 12-byte millisecond time of the record layout.
#include "platform/api.h"
#include <cstdint>
#include <atomic>
#include <cstddef>
#include <ctime>
#include <string>
#if defined(__x86_64__) && defined(__has_include)
#if __has_include(<sys/rseq.h>)
#include <sys/rseq.h>
#define KXPLATFORM_HAVE_RSEQ 1
#endif
#endif

namespace platform {

struct MilliTime {
    int32_t time;       // seconds since 1970-01-01 00:00 UTC
    uint16_t millitm;   // 0..999
    int16_t timezone;   // minutes west of UTC (standard time)
    int16_t dstflag;    // non-zero while daylight saving time is in effect
    int16_t reserved;   // always 0: the 12 bytes are the record layout's time
};

// The current time, exactly as CLOCK_REALTIME reads at millisecond
// granularity. The zone fields come from a per-thread cache refreshed at each
// full hour (when daylight saving time can change).
//
// On x86-64 with an invariant time-stamp counter (constant_tsc and
// nonstop_tsc), each thread reads the clock about once per millisecond and
// answers the calls in between from the counter: the stamp it returns is
// never earlier than the millisecond the clock shows at the call. Whether
// the counter is used is decided by measuring it, whatever the kernel's clock
// source is called: its rate is measured against the clock at load (the
// first ~10 ms of calls; every call reads the clock meanwhile), and each
// re-read of the clock checks that the counter still kept pace with it since
// the thread's last read; a counter that fell behind (a paused guest whose
// counter stood still, a clock stepped forwards) has its rate measured anew.
// Where the kernel does not keep time with the counter itself (a virtual
// machine's own clock source, say), the CPUs' counters need not agree, so a
// cached stamp is only used on the CPU it was taken on (the CPU number comes
// from the thread's restartable-sequence area, which the C library
// registers); without that number, every call reads the clock.
//
// KXSLEE_CLOCK=syscall in the environment (read at the first call) turns the
// counter off: every call reads the clock.
namespace detail {
// Per thread, plain data in static TLS: the stamp the clock last gave and
// the counter ticks for which it still holds (see clock.cc for why).
struct ThreadClock {
    uint64_t tsc;             // counter read just before `stamp` was taken
    uint64_t ticksLeft;       // counter ticks after `tsc` for which `stamp` holds
    MilliTime stamp;
    int32_t cpu;              // CPU number at `tsc` (a constant where not known)
    int64_t zoneValidUntil;   // first second of the next hour; 0: zone not read yet
    int16_t timezone;
    int16_t dstflag;
    int64_t ns;               // the clock's reading (ns since 1970) for `tsc`; 0: none
};
extern KXPLATFORM_API __thread ThreadClock t_clock __attribute__((tls_model("initial-exec")));
extern KXPLATFORM_API std::atomic<int> g_source;  // a MilliClockSource
KXPLATFORM_API void NowMilliMiss(MilliTime& out);

// The CPU the calling thread runs on, as the kernel keeps it in the thread's
// restartable-sequence area (updated before the thread returns to user space
// on another CPU); a negative constant where the area is not registered.
inline int32_t CpuTag() {
#if defined(__x86_64__) && defined(KXPLATFORM_HAVE_RSEQ)
    const char* area = static_cast<const char*>(__builtin_thread_pointer()) + __rseq_offset;
    return static_cast<int32_t>(
        __atomic_load_n(reinterpret_cast<const uint32_t*>(area + offsetof(struct rseq, cpu_id)), __ATOMIC_RELAXED));
#else
    return -1;
#endif
}
}  // namespace detail

// The counter and the CPU it was read on (the CPU number read right after
// the counter: a move to another CPU after it shows in the number).
struct CounterReading {
    uint64_t tsc;
    int32_t cpu;
};
inline CounterReading CounterNow() {
#if defined(__x86_64__)
    const uint64_t tsc = __builtin_ia32_rdtsc();
    return {tsc, detail::CpuTag()};
#else
    return {0, -1};
#endif
}

namespace detail {
// Whether stamps are answered from the counter (kCounter is 3, below).
inline bool CounterInUse() { return __builtin_expect(g_source.load(std::memory_order_acquire) == 3, 1); }
// The thread's cached stamp when `at` lies within the stamp's millisecond
// on the CPU it was taken on; null otherwise.
inline const MilliTime* CachedStamp(const CounterReading& at) {
    const ThreadClock& c = t_clock;
    return at.tsc - c.tsc < c.ticksLeft && at.cpu == c.cpu ? &c.stamp : nullptr;
}
}  // namespace detail

inline void NowMilli(MilliTime& out) {
#if defined(__x86_64__)
    // The counter is read only when it is in use.
    if (detail::CounterInUse()) {
        if (const MilliTime* stamp = detail::CachedStamp(CounterNow())) {
            out = *stamp;
            return;
        }
    }
#endif
    detail::NowMilliMiss(out);
}

// NowMilli in two steps, for a caller that reads the counter at its start
// and needs the time only later: the counter's latency then overlaps with
// the caller's own work. The stamp is the clock's millisecond at
// CounterNow(). Writes the 12-byte MilliTime to `out` (which need not be
// aligned).
inline void NowMilliInto(const CounterReading& at, void* out) {
#if defined(__x86_64__)
    if (detail::CounterInUse()) {
        if (const MilliTime* stamp = detail::CachedStamp(at)) {
            __builtin_memcpy(out, stamp, sizeof *stamp);
            return;
        }
    }
#endif
    MilliTime now;
    detail::NowMilliMiss(now);
    __builtin_memcpy(out, &now, sizeof now);
}

// Which way NowMilli answers at the moment; for diagnostics and tests.
enum class MilliClockSource {
    kUndecided,    // NowMilli not called yet
    kClock,        // every call reads the clock, for good
    kCalibrating,  // reads the clock while the counter's rate is measured
    kCounter,      // reads the clock once per millisecond per thread
};
static_assert(static_cast<int>(MilliClockSource::kCounter) == 3);
KXPLATFORM_API MilliClockSource CurrentMilliClockSource();

// What the choice of the millisecond clock rests on.
struct ClockMachine {
    std::string clockSource;  // the kernel's current clock source ("tsc", "kvm-clock", ...)
    std::string cpuFlags;     // the processor's flags, space-separated as /proc/cpuinfo lists them
    bool cpuNumberKnown;      // the thread's CPU number can be read cheaply (see CpuTag)
    bool syscallRequested;    // KXSLEE_CLOCK=syscall
};
// This machine and process, read as NowMilli reads them at its first call.
KXPLATFORM_API ClockMachine ReadClockMachine();
// Decides again as for `machine` and measures the counter afresh (tests and
// benchmarks; call it while no other thread uses the clock). Returns the
// decision before measuring: kClock or kCalibrating.
KXPLATFORM_API MilliClockSource RedecideMilliClock(const ClockMachine& machine);
// How often the counter's rate has been measured anew after it fell behind
// the clock (diagnostics and tests).
KXPLATFORM_API uint64_t MilliClockRecalibrations();

// Seconds since 1970 (UTC).
KXPLATFORM_API int64_t NowSeconds();

// Local broken-down time of `t`.
KXPLATFORM_API void LocalTime(int64_t t, std::tm& out);

}  // namespace platform
