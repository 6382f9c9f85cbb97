#pragma once
// Time for trace records: seconds, milliseconds, time zone and daylight flag,
// the 12-byte millisecond time of the record layout.
#include "platform/api.h"
#include <cstdint>
#include <atomic>
#include <ctime>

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
// nonstop_tsc) that the kernel itself keeps time with, each thread reads the
// clock about once per millisecond and answers the calls in between from the
// counter: the stamp it returns is never earlier than the millisecond the
// clock shows at the call. Until the counter's rate has been measured (the
// first ~10 ms of calls) and everywhere else, every call reads the clock.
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
    int64_t zoneValidUntil;   // first second of the next hour; 0: zone not read yet
    int16_t timezone;
    int16_t dstflag;
};
extern KXPLATFORM_API __attribute__((tls_model("initial-exec"))) thread_local ThreadClock t_clock;
extern KXPLATFORM_API std::atomic<int> g_source;  // a MilliClockSource
KXPLATFORM_API void NowMilliMiss(MilliTime& out);
}  // namespace detail

inline void NowMilli(MilliTime& out) {
#if defined(__x86_64__)
    // kCounter is 3 (below).
    if (__builtin_expect(detail::g_source.load(std::memory_order_acquire) == 3, 1)) {
        const detail::ThreadClock& c = detail::t_clock;
        if (__builtin_ia32_rdtsc() - c.tsc < c.ticksLeft) {
            out = c.stamp;
            return;
        }
    }
#endif
    detail::NowMilliMiss(out);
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

// Seconds since 1970 (UTC).
KXPLATFORM_API int64_t NowSeconds();

// Local broken-down time of `t`.
KXPLATFORM_API void LocalTime(int64_t t, std::tm& out);

}  // namespace platform
