#pragma once
// The remote control client: plain functions through which the viewer and
// other local programs act on the SLEE service's SleeRpc interface (see
// tracerpcsrv.h).
//
// One binding serves the whole process. It connects to the endpoint on
// demand, so the library loads whether or not the service runs, and reaches
// a service started (or restarted) later on the next call. Every call ends
// within a bounded time (5 s, or KXSLEE_RPC_TIMEOUT_MS milliseconds when
// that environment variable is set when the first call is made).
//
// `rpcStatus` receives 0 when the remote call completed, otherwise its
// status: 1722 when no server could be reached (not running, no endpoint,
// time-out before the request went out), 1726 when the connection failed
// after the request went out, 5 when the service refused access to this
// account, 1723 when the service is too busy (it serves as many connections
// as it takes, or as this account may have), 1780 when
// a reference argument is null, 1734 for a negative length, 1783 when the
// server refused the request data, or the status of the server's fault.
// A null `rpcStatus` is tolerated (the status is then dropped). No function
// lets an exception escape.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_TRACERPCCLI)
#define KXSLEE_TRACERPCCLI_API __attribute__((visibility("default")))
#else
#define KXSLEE_TRACERPCCLI_API
#endif

// The service's endpoint (a named pipe; on this system a socket below the
// installation's run directory, see Kxsle_RPC_EndpointPath).
#define KXSLEE_RPC_ENDPOINT "\\pipe\\SLEE_RPC_Pipe"

// The statuses that say the service is off-line, or not for this caller now.
#define KXSLEE_RPC_S_ACCESS_DENIED 5u
#define KXSLEE_RPC_S_SERVER_UNAVAILABLE 1722u
#define KXSLEE_RPC_S_SERVER_TOO_BUSY 1723u
#define KXSLEE_RPC_S_CALL_FAILED 1726u

#ifdef __cplusplus
extern "C" {
#endif

// The socket this process's calls go to, NUL-terminated in `out` (cut to
// `size` bytes); returns the length of the whole path, as snprintf does.
KXSLEE_TRACERPCCLI_API int32_t Kxsle_RPC_EndpointPath(char* out, uint32_t size);

// Posts an event into the SLEE's event system (operation 0). Returns the
// event system's 16-bit result and stores its status through `eventStatus`;
// on failure returns 0 and leaves *eventStatus alone. Null `eventStatus` or
// `data` fail with 1780 before anything is sent.
KXSLEE_TRACERPCCLI_API int16_t Kxsle_RPC_PostEvent(int16_t* eventStatus, int32_t param1, int32_t param2,
                                                   int32_t param3, const char* data, int32_t length,
                                                   int32_t param4, uint32_t* rpcStatus);

// Posts the new-message event: param1 500, param2 100, param3 *number,
// param4 1000, and as data this 58-byte little-endian record:
//    0 info1 (int32)   4 info2   8 info3   12 info4
//   16 text: 21 UTF-16 code units, at most 20 of the caller's, then zeros. Returns the event
// system's result sign-extended; 0 on failure. Null `number` or `text` fail
// with 1780 before anything is sent.
KXSLEE_TRACERPCCLI_API int32_t Kxsle_RPC_NewMessageArrival(const int16_t* number, int32_t info1, int32_t info2,
                                                           int32_t info3, int32_t info4, const char16_t* text,
                                                           uint32_t* rpcStatus);

// 1 when tracing is on in the SLEE service; 0 when it is off or the call
// failed (a status of 0 is the sign that the service is on-line).
KXSLEE_TRACERPCCLI_API int16_t Kxsle_RPC_TracingEnabled(uint32_t* rpcStatus);

// Switches the service's tracing: 0 off, any other value on.
KXSLEE_TRACERPCCLI_API void Kxsle_RPC_EnableTracing(int16_t enable, uint32_t* rpcStatus);

// The service switches tracing off and lets go of all line buffers. Failures
// are dropped.
KXSLEE_TRACERPCCLI_API void Kxsle_RPC_ReleaseTraceBuffers(void);

// The service maps its open line buffers anew (after a resize). Failures are
// dropped.
KXSLEE_TRACERPCCLI_API void Kxsle_RPC_ReopenTraceBuffers(void);

#ifdef __cplusplus
}
#endif
