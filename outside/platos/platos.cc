#include "platos.h"

namespace {
// Owner and admitted group may read and write; nobody else.
OsSecurityDescriptor g_descriptor{0660, -1};
OsSecurityAttributes g_attributes{sizeof(OsSecurityAttributes), &g_descriptor, 0};
}  // namespace

extern "C" {

PLATOS_API OsSecurityDescriptor* osGetSecurityDesc(void) { return &g_descriptor; }
PLATOS_API OsSecurityAttributes* osGetSecurityAttr(void) { return &g_attributes; }

}
