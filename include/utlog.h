#pragma once
// Unified tracing (libutlog.so): a server component registers under a name
// and traces text and binary records into a circular buffer in shared memory,
// its own or one shared by every process of the component (sharing mode 5).
// Tracing is switched by the component's profile in the registry, by these
// calls, or by a tool (utlogctl) while the component runs; buffers are saved
// to .trc files on request, each time they fill (continuous save), or when a
// stop trigger matches. The shared layouts are in utlog_layout.h.
//
// Calling order: Utlog_InitTrace once; any number of write, state and save
// calls with the handle, from any thread; Utlog_EndTrace once with the
// address of the same handle variable. A handle is the caller's view of its
// control block and means nothing in another process.
//
// No call reports an error beyond its result: an invalid handle, tracing off,
// an oversized record or a buffer mutex not obtained within 100 ms end the
// call quietly. The write calls that return a status return 1 for a written
// record and 0 for one that was not written.
#include <cstdint>

#include "utlog_layout.h"

#if defined(UTLOG_BUILDING_LIBRARY)
#define UTLOG_API __attribute__((visibility("default")))
#else
#define UTLOG_API
#endif

extern "C" {

typedef Utlog_ComponentCtrl* Utlog_Handle;

// 1, 12: the current tracing state, as stored (0 for an invalid handle).
// A state that a tool requested is applied first.
UTLOG_API uint32_t Utlog_GetTracingState(Utlog_Handle handle);
// 2: switches tracing of the handle's buffer (0 off, other values on) for
// every registration of that buffer. Switching off keeps the records.
UTLOG_API void Utlog_SetTracingState(Utlog_Handle handle, uint32_t state);
// 3: ends the registration in *handle and sets *handle to null; `name` is
// the instance name to remove from the directory when the block's own name
// is not found there.
UTLOG_API void Utlog_EndTrace(const char16_t* name, Utlog_Handle* handle);
// 4: registers `componentName` (at most 255 characters together with "_" and
// the process id; no '/' or '\'). *handle receives the handle, or null on
// failure. Registering the same name again in a process gives the same handle.
UTLOG_API void Utlog_InitTrace(const char16_t* componentName, uint32_t sharingMode, uint32_t userWord,
                               const char16_t* headerText, Utlog_Handle* handle);
// 5: saves the buffer into the buffer's continuous-save folder as
// "<instance name>.trc"; nonzero when the file was written.
UTLOG_API uint32_t Utlog_SaveBuffer(Utlog_Handle handle);
// 6: a binary record of two parts (a null address makes its part empty).
// Each part and the record as a whole must stay below 65,536 bytes and fit
// the buffer.
UTLOG_API uint32_t Utlog_TraceBinary(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                     uint32_t tag4, uint32_t length1, const void* data1, uint32_t length2,
                                     const void* data2);
// 7: as 6, with the application id and the two numbers.
UTLOG_API uint32_t Utlog_TraceBinaryEx(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                       uint32_t appId, const char* dn, const char* clid, uint32_t tag4,
                                       uint32_t length1, const void* data1, uint32_t length2,
                                       const void* data2);
// 8: as 6, without a result.
UTLOG_API void Utlog_TraceFuncBinary(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                     uint32_t tag4, uint32_t length1, const void* data1, uint32_t length2,
                                     const void* data2);
// 9: a text record (printf format, at most 127 characters kept), no result.
UTLOG_API void Utlog_TraceFuncText(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                   uint32_t tag4, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// 10: a text record.
UTLOG_API uint32_t Utlog_TraceText(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                   uint32_t tag4, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
// 11: a text record with the application id and the two numbers, which
// stop triggers can test.
UTLOG_API uint32_t Utlog_TraceTextEx(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3,
                                     uint32_t appId, const char* dn, const char* clid, uint32_t tag4,
                                     const char* format, ...) __attribute__((format(printf, 9, 10)));
// 12: the same as Utlog_GetTracingState.
UTLOG_API uint32_t Utlog_ifTraceEnabled(Utlog_Handle handle);

}  // extern "C"
