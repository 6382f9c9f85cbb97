#pragma once
// Stand-in for the server product's platform library "qd.dll" (libqd.so):
// finding running programs by name and shutting down a service.
//
// Programs are found in /proc: a process matches when the file name of its
// executable or of its first argument equals `exeName` without regard to
// ASCII case, with or without a ".exe" ending ("traceview.exe" finds a
// process started as "traceview"). Services are stopped through the
// platform's service manager (platform/services.h).
//
// `logKind` is the caller's log kind for the library's own reports, and
// `message` a caller's buffer of kQdMessageChars 16-bit characters that gets
// a one-line account of what happened. Results: 0 success, else a Windows
// error number.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_QD)
#define QD_API __attribute__((visibility("default")))
#else
#define QD_API
#endif

#define kQdMessageChars 512

#ifdef __cplusplus
extern "C" {
#endif

// *count: how many processes run `exeName`; *firstPid: the lowest of their
// process ids (0 when none). `heap` is not used on this platform.
QD_API int32_t Qdsop_FindProcess(const char16_t* exeName, void* heap, uint32_t logKind, char16_t* message,
                                 uint32_t* firstPid, uint32_t* count);
typedef int32_t (*Qdsop_FindProcessFn)(const char16_t*, void*, uint32_t, char16_t*, uint32_t*, uint32_t*);

// Stops service `name`, waiting at most `timeoutSeconds`. `mode` 1 is a
// plain stop (the only mode). 0 when the service is stopped afterwards.
QD_API int32_t Qdsop_ShutDownIndividualService(const char16_t* name, uint32_t timeoutSeconds, uint32_t mode,
                                               uint32_t logKind, char16_t* message);
typedef int32_t (*Qdsop_ShutDownIndividualServiceFn)(const char16_t*, uint32_t, uint32_t, uint32_t, char16_t*);

#ifdef __cplusplus
}
#endif
