#pragma once
// Time stamps of trace records as text, and the times a user types.
#include <cstdint>
#include <string_view>

#include "tracecore.h"

namespace tracetext {

// Milliseconds since 1970 (UTC) of a record's time stamp.
inline int64_t RecordTimeMs(const Kxsle_TimeB& t) { return int64_t(t.time) * 1000 + t.millitm; }

// Writes time stamps; converting a second to calendar fields is cached, as
// consecutive records mostly share their second. Each writer returns the
// end of what it wrote; `p` needs room for 32 bytes.
class TimeTexts {
public:
    // The viewer's converted form in this process's local time:
    // "MM/DD/YYYY HH:MM:SS.mmm" (23 characters for milliseconds below 1000).
    char* Local(char* p, int32_t seconds, uint16_t millis);
    // ISO 8601 in UTC: "YYYY-MM-DDTHH:MM:SS.mmmZ".
    char* IsoUtc(char* p, int32_t seconds, uint16_t millis);
    // Seconds and milliseconds as stored: "1173099789.045".
    static char* Raw(char* p, int32_t seconds, uint16_t millis);

private:
    struct Entry {
        int64_t second = INT64_MIN;
        char text[20];  // date and time up to the seconds, no terminator
    };
    Entry m_local[2];
    Entry m_utc[2];
};

// Reads a point in time as a user gives it for --since, as milliseconds
// since 1970 (UTC). Accepted:
//   @1173099789[.045]              seconds since 1970
//   30s, 10m, 2h, 1d (or -10m)     that long before `nowMs`
//   2007-03-05[ |T]14:03[:09[.045]][Z]   local time unless Z follows
//   2007-03-05                     local midnight
//   14:03[:09[.045]]               today, local time
//   03/05/2007 14:03:09[.045]      the viewer's form, local time
// Returns false for anything else.
bool ParseTimePoint(std::string_view text, int64_t nowMs, int64_t& outMs);

// Low-level writers shared by the formatters.
char* WriteUnsigned(char* p, uint64_t v);
char* WriteSigned(char* p, int64_t v);
// At least `digits` digits, zero-padded.
char* WritePadded(char* p, uint32_t v, int digits);

}  // namespace tracetext
