#pragma once
// Stand-in for the setup log library of the server product ("<prefix>log.dll";
// with the prefix "qd" it is libqdlog.so): one log per log location.
//
// A log location is a plain name; its records go to
// "<stateDir>/setup/<location>.log", one line each:
//   ref <tab> kind <tab> type <tab> version <tab> text
// where the text's zero characters are written "\0", and backslash, tab,
// line feed and carriage return as "\\", "\t", "\n", "\r". Results: 0
// success, else a Windows error number.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_QDLOG)
#define QDLOG_API __attribute__((visibility("default")))
#else
#define QDLOG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A reference for writing to `location` (123 for a location that is not a
// plain name).
QDLOG_API int32_t Qdsop_GetRefIDWithLogLoc(uint32_t* ref, const char16_t* location);
typedef int32_t (*Qdsop_GetRefIDWithLogLocFn)(uint32_t*, const char16_t*);

// Appends one record of `length` characters of `text` (zeros included).
QDLOG_API int32_t Qdsop_LogMsgForISWithLogLoc(uint32_t ref, uint16_t kind, uint32_t reserved, const char16_t* version,
                                              uint16_t type, uint16_t length, const char16_t* text,
                                              const char16_t* location);
typedef int32_t (*Qdsop_LogMsgForISWithLogLocFn)(uint32_t, uint16_t, uint32_t, const char16_t*, uint16_t, uint16_t,
                                                 const char16_t*, const char16_t*);

#ifdef __cplusplus
}
#endif
