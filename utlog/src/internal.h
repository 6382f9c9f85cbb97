#pragma once
// Inside libutlog: one registration's objects in this process, the process
// table, and the operations the exports are built from.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filter.h"
#include "platform/mutex.h"
#include "platform/shared_atomic.h"
#include "platform/shm.h"
#include "utlog_layout.h"

namespace utlog {

constexpr int kMutexWaitMs = 100;
// Stop triggers read from one profile at most: a count from the store is not
// trusted to bound a loop of store reads.
constexpr uint32_t kMaxStopTriggers = 1024;
constexpr const char16_t kDefaultSavePath[] = u"D:\\temp\\traces\\";
constexpr const char kProfilesKey[] = "SOFTWARE\\Velmor\\UnifiedTracing\\Profiles";

// ---- 32-bit fields of the packed shared layouts --------------------------------
// Read and written whole, as every process sees them (see shared_atomic.h for
// why the compiler's atomics are not used on packed fields).
inline uint32_t Load32(const void* field) { return static_cast<uint32_t>(platform::SharedLoad32(field)); }
inline void Store32(void* field, uint32_t value) {
    __asm__ __volatile__("" ::: "memory");
    std::memcpy(field, &value, sizeof value);
    __asm__ __volatile__("" ::: "memory");
}

// ---- Texts in fixed 16-bit fields -------------------------------------------
// Copies `text` into a field of `chars` characters, terminated, the rest zero.
// The text must fit (callers check); a longer one is cut.
void PutField(char16_t* field, std::size_t chars, std::u16string_view text);
// The text of a field, up to its terminator or the field's end.
std::u16string GetField(const char16_t* field, std::size_t chars);
std::string Utf8(std::u16string_view text);

// ---- Names --------------------------------------------------------------------
struct Names {
    std::u16string base;       // base name
    std::u16string instance;   // base + "_" + pid
    std::u16string key;        // buffer key
    std::string ctrlName;      // "CUtlog_BUF_CTRL_" + instance (object name, UTF-8)
    std::string statusName;    // "Utlog_BufferStatus_" + key
    std::string dataName;      // "Utlog_BUF_" + key
    std::string mutexName;     // "Utlog_BufferMutex_" + key
};
// The base name from what a caller passed: a name that contains the process
// id and an underscore is cut at its last underscore. Empty when the name is
// unusable: empty, containing '/' or '\' (they would reach object names and
// registry paths), or too long for the fields or for an object name.
std::u16string BaseNameFor(std::u16string_view given, uint32_t pid);
Names MakeNames(const std::u16string& base, uint32_t pid, uint32_t sharingMode);
// True when every object name of `names` is short enough for this system.
bool NamesFit(const Names& names);

// ---- One registration in this process --------------------------------------------
struct CRegistration {
    Names names;
    std::unique_ptr<platform::SharedSection> ctrlSection, mainSection, statusSection, dataSection;
    std::unique_ptr<platform::NamedMutex> mutex;
    Utlog_ComponentCtrl* ctrl = nullptr;
    Utlog_MainCtrl* main = nullptr;
    Utlog_BufferStatus* status = nullptr;
    // The data buffer as mapped here; changed only with the buffer mutex held.
    uint8_t* data = nullptr;
    uint32_t dataMapped = 0;  // bytes mapped

    // The name used for this registration's files: the base name when the
    // buffer is shared by name, else the instance name.
    const std::u16string& FileName() const { return names.key; }
    // Bytes of the buffer that may be written: the status block's size,
    // never more than is mapped, in whole slots.
    uint32_t UsableSize() const;
};

// ---- Process state --------------------------------------------------------------
struct CStopTrigger {
    filter::wide::FilterPtr filter;
    uint8_t isGlobal = 0;
    int32_t action = 0;
    int32_t percent = 0;
    std::u16string savePath;
};
using TriggerList = std::vector<CStopTrigger>;

struct CPendingAction {
    uint32_t lastOffset = 0;
    uint32_t written = 0;
    uint32_t amount = 0;
    uint8_t isGlobal = 0;
    int32_t action = 0;
    std::u16string savePath;
};

struct ProcessState {
    // The process table: entries are appended and marked closed, never reused.
    std::atomic<CRegistration*> entries[UTLOG_MAX_COMPONENTS] = {};
    std::atomic<bool> closed[UTLOG_MAX_COMPONENTS] = {};
    std::atomic<uint32_t> count{0};
    std::atomic<uint32_t> lastReloadSeen{0};

    // Stop triggers: replaced whole, read through a copy of the pointer.
    std::mutex triggerLock;
    std::shared_ptr<const TriggerList> triggers = std::make_shared<TriggerList>();
    // Pending actions, changed by every writing thread.
    std::mutex pendingLock;
    std::vector<CPendingAction> pending;
    std::atomic<uint32_t> pendingCount{0};

    std::mutex errorLock;
    char16_t lastError[128] = {};

    uint32_t loadPid = 0;
};
ProcessState& Process();

// The per-process last-error text (128 characters, cut).
void SetLastError(std::u16string_view text);
void SetLastErrorf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::u16string LastError();

// The valid, not closed registration whose control block is `handle`.
CRegistration* Find(const void* handle);

// ---- Registration -----------------------------------------------------------------
CRegistration* Register(const char16_t* name, uint32_t sharingMode, uint32_t userWord, const char16_t* header);
void Unregister(CRegistration* r, const char16_t* fallbackName);
// Named mutex that serialises changes of the main control section and the
// creation of status blocks across processes.
platform::NamedMutex* MainMutex();
// Lets the main section's mutex go when the process is done with it (the
// last process to let go removes it); MainMutex() is null afterwards.
void ReleaseMainMutex();

// ---- State -----------------------------------------------------------------------
// Applies tracing state `state` (the buffer mutex held): 1 on success.
int ApplyState(CRegistration& r, uint32_t state);
// The current state, after applying a state a tool requested.
uint32_t QueryState(CRegistration& r);

// ---- Records -----------------------------------------------------------------------
struct RecordArgs {
    uint32_t tag1 = 0;
    uint16_t tag2 = 0;
    uint8_t tag3 = 0;
    uint32_t appId = 0;
    const char* dn = nullptr;
    const char* clid = nullptr;
    uint8_t tag4 = 0;
    const void* data1 = nullptr;
    uint32_t length1 = 0;
    const void* data2 = nullptr;
    uint32_t length2 = 0;
    uint32_t kind = UTLOG_KIND_TEXT;
};
// Writes one record and runs the trigger checks; true when it was written.
bool WriteRecord(CRegistration& r, const RecordArgs& a);
// The slot-writing part alone, on a buffer of `size` bytes (the buffer mutex
// held by the caller). `beforeWrap` runs when the write position is about to
// go back to 0. False when the record does not fit or is too large.
bool PutRecord(uint8_t* buffer, uint32_t size, Utlog_BufferStatus& status, const RecordArgs& a,
               void (*beforeWrap)(void*), void* context);

// ---- Saving --------------------------------------------------------------------------
// Saves a buffer as "<path>.trc" (the buffer mutex held): nonzero on success.
uint32_t SaveOwn(CRegistration& r, const std::u16string& path);
// Runs the continuous save of `r`'s full buffer (the buffer mutex held).
void ContinuousSave(CRegistration& r);
// Writes a snapshot (SnapshotBuffer) to "<path>.trc", leaving a failure's
// message in the last-error text: nonzero on success.
uint32_t SaveBlockTo(const std::u16string& path, const std::vector<uint8_t>& block);

// ---- Other registrations (global trigger actions, tools) ------------------------------
struct DirectoryEntry {
    std::u16string ctrlName, instance, base, header;
};
// The main control section's entries in order; empty when there is none.
std::vector<DirectoryEntry> ReadDirectory();
// Another registration's objects, opened by its control block's name.
struct CForeign {
    std::unique_ptr<platform::SharedSection> ctrlSection, statusSection, dataSection;
    std::unique_ptr<platform::NamedMutex> mutex;
    Utlog_ComponentCtrl* ctrl = nullptr;
    Utlog_BufferStatus* status = nullptr;
    uint8_t* data = nullptr;
    uint32_t dataMapped = 0;
    std::u16string key, instance, base;
    uint32_t sharingMode = 0;
    // Maps the data buffer (when it exists); false when there is none.
    bool OpenData();
    uint32_t UsableSize() const;
};
// Null when the block or its status block cannot be opened.
std::unique_ptr<CForeign> OpenForeign(const std::u16string& ctrlName);
// Saves the buffer (with its owner's header text) while holding its mutex.
uint32_t SaveForeign(CForeign& f, const std::u16string& path);

// ---- Profiles and triggers -------------------------------------------------------------
void ReadOrCreateProfile(CRegistration& r);
void LoadStopTriggers(CRegistration& r);
// A stop trigger from its stored values; false when it is not loaded (action
// 3, or a filter that does not parse).
bool MakeStopTrigger(std::u16string_view filterText, uint8_t isGlobal, int32_t action, int32_t percent,
                     std::u16string savePath, CStopTrigger& out);
// The first trigger of `list` whose filter matches these record texts, or null.
const CStopTrigger* FirstMatch(const TriggerList& list, uint32_t appId, const char* dn, const char* clid,
                               const char* text);
// Moves a pending action on to write offset `w` of a buffer of `size` bytes;
// true when it is due.
bool AdvancePending(CPendingAction& p, uint32_t w, uint32_t size);
// The amount a matched trigger waits for on a buffer of `size` bytes.
uint32_t TriggerAmount(uint32_t size, int32_t percent);
// Reload check, match, and pending actions, after a write call.
void CheckRecord(CRegistration& r, const RecordArgs& a, const char* text);

}  // namespace utlog
