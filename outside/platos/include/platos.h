#pragma once
// Stand-in for the platform's security helper library: the access rules the
// platform wants for the objects and threads a service creates.
//
// On this platform a "security descriptor" is the file mode and group that an
// endpoint or named object gets; who may then use it is checked against the
// installation's admitted accounts. Thread security attributes carry nothing
// a Linux thread can use; they exist so callers can hand them on unchanged.
#include <stdint.h>

#if defined(KXSLEE_BUILDING_PLATOS)
#define PLATOS_API __attribute__((visibility("default")))
#else
#define PLATOS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OsSecurityDescriptor {
    uint32_t mode;   // access mode of endpoints and objects; world bits are never honoured
    int32_t group;   // owning group; -1: the installation's admitted group
} OsSecurityDescriptor;

typedef struct OsSecurityAttributes {
    uint32_t length;                        // sizeof(OsSecurityAttributes)
    const OsSecurityDescriptor* descriptor;
    int32_t inheritHandle;
} OsSecurityAttributes;

// Process-wide, never null, valid for the life of the process.
PLATOS_API OsSecurityDescriptor* osGetSecurityDesc(void);
PLATOS_API OsSecurityAttributes* osGetSecurityAttr(void);

#ifdef __cplusplus
}
#endif
