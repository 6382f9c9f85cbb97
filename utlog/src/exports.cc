// The twelve exported calls and the library's load and unload.
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "format.h"
#include "internal.h"
#include "platform/process.h"
#include "platform/settings.h"
#include "utlog.h"

using namespace utlog;

namespace {

// Turns each exported C call into work on a registration of this process: the handle is looked up
// with Find, and for a write the tracing state is checked and the arguments are packed into a
// RecordArgs for WriteRecord. The text calls meet in TraceTextV and the binary calls in
// TraceBinaryAll, so those exports only fill in defaults or collect variable arguments. Setting
// the state and saving the buffer take the registration's buffer mutex first, as ApplyState and
// SaveOwn expect. Loading notes the process id, and unloading compares it before it ends the
// registrations still open.
constexpr std::size_t kTextBytes = 128;

// Formats a text record's data part: at most 127 characters and the zero.
// The length counts the zero, so a text cut to 127 characters gives 128.
uint32_t FormatText(char (&text)[kTextBytes], const char* format, va_list* ap) {
    // A null format still gives a record with an empty text: length 1, the terminator alone.
    if (!format) {
        text[0] = 0;
        return 1;
    }
    return static_cast<uint32_t>(tracecore::FormatNarrowMessage(text, kTextBytes - 1, format, ap)) + 1;
}

// The checks every write call makes first: a handle of this process with
// tracing on.
CRegistration* Writable(Utlog_Handle handle) {
    CRegistration* r = Find(handle);
    // QueryState first applies a state that a tool has requested, so this check can itself switch
    // tracing on or off.
    if (!r || QueryState(*r) == 0) return nullptr;
    return r;
}

uint32_t TraceTextV(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t appId,
                    const char* dn, const char* clid, uint32_t tag4, const char* format, va_list* ap) {
    // Checked before any formatting, so a call with tracing off leaves the format and its
    // arguments untouched.
    CRegistration* r = Writable(handle);
    if (!r) return 0;
    char text[kTextBytes];
    RecordArgs a;
    a.tag1 = tag1;
    a.tag2 = tag2;
    // Only the low byte is kept here and for tag4: 0x0123 is stored as 0x23.
    a.tag3 = static_cast<uint8_t>(tag3);
    a.appId = appId;
    a.dn = dn;
    a.clid = clid;
    a.tag4 = static_cast<uint8_t>(tag4);
    a.length1 = FormatText(text, format, ap);
    // Points into this function's stack, so the pointer is good only until the function returns.
    a.data1 = text;
    a.kind = UTLOG_KIND_TEXT;
    return WriteRecord(*r, a) ? 1 : 0;
}

uint32_t TraceBinaryAll(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t appId,
                        const char* dn, const char* clid, uint32_t tag4, uint32_t length1, const void* data1,
                        uint32_t length2, const void* data2) {
    CRegistration* r = Writable(handle);
    if (!r) return 0;
    RecordArgs a;
    a.tag1 = tag1;
    a.tag2 = tag2;
    a.tag3 = static_cast<uint8_t>(tag3);
    a.appId = appId;
    a.dn = dn;
    a.clid = clid;
    a.tag4 = static_cast<uint8_t>(tag4);
    a.data1 = data1;
    // A null pointer forces its length to 0: length1 = 16 with a null data1 is recorded as no
    // data.
    a.length1 = data1 ? length1 : 0;
    a.data2 = data2;
    a.length2 = data2 ? length2 : 0;
    a.kind = UTLOG_KIND_BINARY;
    return WriteRecord(*r, a) ? 1 : 0;
}

void Unload() {
    ProcessState& p = Process();
    // A forked child that never exec'd shares its parent's objects; it ends
    // nothing on the parent's behalf.
    if (platform::ProcessId() != p.loadPid) return;
    bool ended = false;
    const uint32_t n = p.count.load();
    for (uint32_t i = 0; i < n; ++i) {
        CRegistration* r = p.entries[i].load();
        // Entries stay in the table after they are closed, so those ended earlier must be skipped
        // or they would be ended twice.
        if (!r || p.closed[i].load()) continue;
        // A copy of the name, so the pointer passed stays good whatever Unregister does to r.
        const std::u16string fallback = r->names.instance;
        Unregister(r, fallback.c_str());
        ended = true;
    }
    // Threads of the component that are still inside a call get time to
    // leave it before the process goes on to end.
    if (ended) std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Comes last because MainMutex() is null afterwards, and changes of the main control section
    // could no longer be serialised.
    ReleaseMainMutex();
}

__attribute__((constructor)) void OnLoad() {
    // The settings are read now, so that they outlive the unload below.
    platform::GetSettings();
    // A fork copies this field unchanged while the child gets its own process id; that difference
    // is what Unload tests.
    Process().loadPid = platform::ProcessId();
    Process().lastReloadSeen.store(0);
    MainMutex();
}
__attribute__((destructor)) void OnUnload() { Unload(); }

}  // namespace

extern "C" {

uint32_t Utlog_GetTracingState(Utlog_Handle handle) {
    CRegistration* r = Find(handle);
    return r ? QueryState(*r) : 0;
}

void Utlog_SetTracingState(Utlog_Handle handle, uint32_t state) {
    CRegistration* r = Find(handle);
    if (!r) return;
    // Waits 100 ms at most; on a timeout the state stays as it was, and the caller is not told.
    platform::NamedMutexLock lock(r->mutex.get(), kMutexWaitMs);
    if (lock.held()) ApplyState(*r, state);
}

void Utlog_EndTrace(const char16_t* name, Utlog_Handle* handle) {
    if (!handle) return;
    CRegistration* r = Find(*handle);
    // An unknown or already ended handle leaves the caller's variable as it is.
    if (!r) return;
    Unregister(r, name);
    *handle = nullptr;
}

void Utlog_InitTrace(const char16_t* componentName, uint32_t sharingMode, uint32_t userWord,
                     const char16_t* headerText, Utlog_Handle* handle) {
    if (!handle) return;
    *handle = nullptr;
    // No exception may cross the C boundary. The caller's handle was cleared beforehand, so after
    // a failure it reads null.
    try {
        CRegistration* r = Register(componentName, sharingMode, userWord, headerText);
        // The handle is the control block's address, the value Find compares with.
        if (r) *handle = r->ctrl;
    } catch (...) {
        SetLastError(u"Out of memory");
    }
}

uint32_t Utlog_SaveBuffer(Utlog_Handle handle) {
    CRegistration* r = Find(handle);
    if (!r || !r->status) return 0;
    platform::NamedMutexLock lock(r->mutex.get(), kMutexWaitMs);
    if (!lock.held()) return 0;
    // Path and instance are joined with nothing between them: "D:\temp\" and "App_12" give
    // "D:\temp\App_12", to which SaveOwn adds ".trc". A path without a trailing separator would
    // run into the file name.
    return SaveOwn(*r, GetField(r->status->savePath, UTLOG_PATH_CHARS) + r->names.instance);
}

uint32_t Utlog_TraceBinary(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t tag4,
                           uint32_t length1, const void* data1, uint32_t length2, const void* data2) {
    return TraceBinaryAll(handle, tag1, tag2, tag3, 0, nullptr, nullptr, tag4, length1, data1, length2, data2);
}

uint32_t Utlog_TraceBinaryEx(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t appId,
                             const char* dn, const char* clid, uint32_t tag4, uint32_t length1, const void* data1,
                             uint32_t length2, const void* data2) {
    return TraceBinaryAll(handle, tag1, tag2, tag3, appId, dn, clid, tag4, length1, data1, length2, data2);
}

void Utlog_TraceFuncBinary(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t tag4,
                           uint32_t length1, const void* data1, uint32_t length2, const void* data2) {
    // The same write as Utlog_TraceBinary with the result dropped, so the caller cannot tell
    // whether a record was stored.
    TraceBinaryAll(handle, tag1, tag2, tag3, 0, nullptr, nullptr, tag4, length1, data1, length2, data2);
}

void Utlog_TraceFuncText(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t tag4,
                         const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    TraceTextV(handle, tag1, tag2, tag3, 0, nullptr, nullptr, tag4, format, &ap);
    va_end(ap);
}

uint32_t Utlog_TraceText(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t tag4,
                         const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const uint32_t rc = TraceTextV(handle, tag1, tag2, tag3, 0, nullptr, nullptr, tag4, format, &ap);
    va_end(ap);
    return rc;
}

uint32_t Utlog_TraceTextEx(Utlog_Handle handle, uint32_t tag1, uint16_t tag2, uint16_t tag3, uint32_t appId,
                           const char* dn, const char* clid, uint32_t tag4, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const uint32_t rc = TraceTextV(handle, tag1, tag2, tag3, appId, dn, clid, tag4, format, &ap);
    va_end(ap);
    return rc;
}

uint32_t Utlog_ifTraceEnabled(Utlog_Handle handle) { return Utlog_GetTracingState(handle); }

}  // extern "C"
