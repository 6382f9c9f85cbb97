/*
 * Posts each event in two steps: a copy goes into a ring of recent records under the mutex, then
 * the sink, if set, is called on the same thread. The event can therefore already be read back
 * while the sink runs.
 */
#include "platevent.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;  // guards everything below
PlateventSink g_sink = nullptr;
void* g_sinkContext = nullptr;
PlateventRecord g_ring[PLATEVENT_RECORDED];
uint32_t g_count = 0;

// The caller must hold g_mutex. The slot is taken before the count rises, so event 17 overwrites
// slot 0.
void Record(const PlateventEvent& e) {
    PlateventRecord& r = g_ring[g_count % PLATEVENT_RECORDED];
    r.sequence = ++g_count;
    r.event = e;
    r.event.data = nullptr;
    // Null data or a length of zero or less keeps nothing; 300 octets keep 256, while event.length
    // still says 300.
    r.dataSize = (e.data && e.length > 0) ? std::min<int32_t>(e.length, PLATEVENT_RECORDED_DATA) : 0;
    if (r.dataSize) std::memcpy(r.data, e.data, static_cast<std::size_t>(r.dataSize));
}

int16_t Post(int32_t extended, int16_t* status, int32_t flags, int32_t param1, int32_t param2, int32_t param3,
             const char* data, int32_t length, int32_t param4) {
    PlateventEvent e{extended, flags, param1, param2, param3, data, length, param4};
    PlateventSink sink;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Record(e);
        sink = g_sink;
        context = g_sinkContext;
    }
    int16_t localStatus = 0;
    int16_t* out = status ? status : &localStatus;
    if (!sink) {
        *out = 0;
        return 0;
    }
    // Called without the mutex, so a sink may itself post or read records without deadlock. A sink
    // just replaced can still receive this call, with its old context.
    return sink(&e, out, context);
}

}  // namespace

extern "C" {

PLATEVENT_API void Platevent_SetSink(PlateventSink sink, void* context) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = sink;
    g_sinkContext = context;
}

PLATEVENT_API int16_t TPostEvent(int16_t* status, int32_t flags, int32_t param1, int32_t param2, int32_t param3,
                                 const char* data, int32_t length, int32_t param4) {
    return Post(0, status, flags, param1, param2, param3, data, length, param4);
}

PLATEVENT_API int16_t TPostExtEvent(int16_t* status, int32_t flags, int32_t param1, int32_t param2,
                                    int32_t param3, const char* data, int32_t length, int32_t param4) {
    return Post(1, status, flags, param1, param2, param3, data, length, param4);
}

PLATEVENT_API uint32_t Platevent_RecordedCount(void) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_count;
}

PLATEVENT_API int Platevent_GetRecorded(uint32_t back, PlateventRecord* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Checking against g_count first keeps the subtraction below from wrapping. With 20 events,
    // back 15 reads slot 4, sequence 5.
    if (!out || back >= g_count || back >= PLATEVENT_RECORDED) return 0;
    *out = g_ring[(g_count - 1 - back) % PLATEVENT_RECORDED];
    return 1;
}

}
