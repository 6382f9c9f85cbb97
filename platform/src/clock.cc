#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

struct ZoneCache {
    int64_t validUntil = -1;  // first second of the next hour
    int16_t timezone = 0;
    int16_t dstflag = 0;
};

thread_local ZoneCache t_zone;

void RefreshZone(int64_t now) {
    std::tm tm {};
    time_t t = static_cast<time_t>(now);
    localtime_r(&t, &tm);
    // Minutes west of UTC for standard time; tm_gmtoff already includes
    // the daylight saving hour when it is in effect.
    long east = tm.tm_gmtoff - (tm.tm_isdst > 0 ? 3600 : 0);
    t_zone.timezone = static_cast<int16_t>(-east / 60);
    t_zone.dstflag = tm.tm_isdst > 0 ? 1 : 0;
    t_zone.validUntil = now - (now % 3600) + 3600;
}

}  // namespace

void NowMilli(MilliTime& out) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec >= t_zone.validUntil || ts.tv_sec < t_zone.validUntil - 3600) RefreshZone(ts.tv_sec);
    out.time = static_cast<int32_t>(ts.tv_sec);
    out.millitm = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    out.timezone = t_zone.timezone;
    out.dstflag = t_zone.dstflag;
}

int64_t NowSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void LocalTime(int64_t t, std::tm& out) {
    time_t tt = static_cast<time_t>(t);
    localtime_r(&tt, &out);
}

}  // namespace platform
