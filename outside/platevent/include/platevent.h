#pragma once
// Stand-in for the platform's event system library: services post events
// into the SLEE's event system through TPostEvent and TPostExtEvent.
//
// Where an event goes is set by the process that hosts the event system
// (the SLEE or its stand-in): it registers a sink, which receives every
// posted event and decides the status and result handed back to the poster.
// Without a sink an event is accepted (status 0, result 0). Either way the
// last PLATEVENT_RECORDED events are kept, so that a host or a test can see
// what arrived.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_PLATEVENT)
#define PLATEVENT_API __attribute__((visibility("default")))
#else
#define PLATEVENT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlateventEvent {
    int32_t extended;  // 0: posted with TPostEvent, 1: with TPostExtEvent
    int32_t flags;     // the poster's second argument
    int32_t param1;
    int32_t param2;
    int32_t param3;
    const char* data;  // `length` octets; valid during the sink call only
    int32_t length;
    int32_t param4;
} PlateventEvent;

// Receives one event; stores the status through `status` and returns the
// result. Called on the poster's thread, possibly from several at once.
typedef int16_t (*PlateventSink)(const PlateventEvent* event, int16_t* status, void* context);

// Sets the process's sink; null restores the default (accept everything).
PLATEVENT_API void Platevent_SetSink(PlateventSink sink, void* context);

// Both post one event and share one signature: the status out-parameter,
// flags, three parameters, the event data and its length, a fourth parameter.
PLATEVENT_API int16_t TPostEvent(int16_t* status, int32_t flags, int32_t param1, int32_t param2, int32_t param3,
                                 const char* data, int32_t length, int32_t param4);
PLATEVENT_API int16_t TPostExtEvent(int16_t* status, int32_t flags, int32_t param1, int32_t param2,
                                    int32_t param3, const char* data, int32_t length, int32_t param4);

#define PLATEVENT_RECORDED 16
#define PLATEVENT_RECORDED_DATA 256

typedef struct PlateventRecord {
    uint32_t sequence;  // 1 for the first event the process received
    PlateventEvent event;  // event.data is null; the octets are below
    int32_t dataSize;      // octets kept: min(length, PLATEVENT_RECORDED_DATA)
    char data[PLATEVENT_RECORDED_DATA];
} PlateventRecord;

// Number of events received since the process started.
PLATEVENT_API uint32_t Platevent_RecordedCount(void);
// Copies the event received `back` events before the newest (0: newest);
// 0 when no such event is kept.
PLATEVENT_API int Platevent_GetRecorded(uint32_t back, PlateventRecord* out);

#ifdef __cplusplus
}
#endif
