#pragma once
// Time for trace records: seconds, milliseconds, time zone and daylight flag,
// the 12-byte millisecond time of the record layout.
#include <cstdint>
#include <ctime>

namespace platform {

struct MilliTime {
    int32_t time;       // seconds since 1970-01-01 00:00 UTC
    uint16_t millitm;   // 0..999
    int16_t timezone;   // minutes west of UTC (standard time)
    int16_t dstflag;    // non-zero while daylight saving time is in effect
};

// The current time. The zone fields come from a per-thread cache refreshed
// at each full hour (when daylight saving time can change), so the call costs
// one clock read.
void NowMilli(MilliTime& out);

// Seconds since 1970 (UTC).
int64_t NowSeconds();

// Local broken-down time of `t`.
void LocalTime(int64_t t, std::tm& out);

}  // namespace platform
