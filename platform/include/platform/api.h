#pragma once
// What the platform library exports. It is one shared library per process,
// so the trace core, both remote-control libraries and every program that
// loads them see one settings cache, one message table and one set of named
// objects; everything not marked here stays inside it.
#if defined(KXSLEE_BUILDING_PLATFORM)
#define KXPLATFORM_API __attribute__((visibility("default")))
#else
#define KXPLATFORM_API
#endif
