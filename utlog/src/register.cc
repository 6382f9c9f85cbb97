// Registering and unregistering components, and switching a buffer's state.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "internal.h"
#include "platform/process.h"
#include "platform/text.h"

namespace utlog {
namespace {

constexpr const char kMainName[] = "Utlog_MainCtrl";
// Registrations of one installation wait this long for each other; the mutex
// is robust, so a process that died holding it does not block the rest.
constexpr int kMainWaitMs = 5000;

// Opens a section, creating it when it does not exist yet; `created` says
// which. Callers hold the main mutex, so two creators never meet.
std::unique_ptr<platform::SharedSection> OpenOrCreate(const std::string& name, std::size_t size, bool& created,
                                                      int& error) {
    created = false;
    auto s = platform::SharedSection::Attach(name, error);
    // Only a missing section leads to creating one. For another error the null pointer goes back
    // with error set.
    if (s || error != ENOENT) return s;
    // Set before the attempt, so it is also true when creation fails; Register picks its error
    // message by it.
    created = true;
    return platform::SharedSection::CreateOrAttach(name, size, error);
}

// Removes the directory entry of `instance` (else of `fallback`), keeping
// the order of the others. The main mutex is held.
void RemoveEntry(Utlog_MainCtrl* main, const std::u16string& instance, const std::u16string& fallback) {
    // The count lies in shared memory, so it is limited to the table size before it is used as a
    // loop bound.
    uint32_t count = main->count;
    if (count > UTLOG_MAX_COMPONENTS) count = UTLOG_MAX_COMPONENTS;
    auto find = [&](const std::u16string& name) -> int {
        // An empty name matches nothing. Register relies on this when it passes an empty fallback
        // to take out just its own entry.
        if (name.empty()) return -1;
        for (uint32_t i = 0; i < count; ++i)
            if (GetField(main->instanceName[i], UTLOG_NAME_CHARS) == name) return static_cast<int>(i);
        return -1;
    };
    int at = find(instance);
    if (at < 0) at = find(fallback);
    if (at < 0) return;
    // The four arrays are parallel and have to move together. With 4 entries and at = 1, entries 2
    // and 3 move to 1 and 2, entry 3 is cleared and the count becomes 3. A found entry means count
    // is at least 1, so count - 1 below cannot underflow.
    for (uint32_t i = static_cast<uint32_t>(at); i + 1 < count; ++i) {
        std::memcpy(main->ctrlBlockName[i], main->ctrlBlockName[i + 1], sizeof main->ctrlBlockName[i]);
        std::memcpy(main->instanceName[i], main->instanceName[i + 1], sizeof main->instanceName[i]);
        std::memcpy(main->baseName[i], main->baseName[i + 1], sizeof main->baseName[i]);
        std::memcpy(main->headerText[i], main->headerText[i + 1], sizeof main->headerText[i]);
    }
    std::memset(main->ctrlBlockName[count - 1], 0, sizeof main->ctrlBlockName[0]);
    std::memset(main->instanceName[count - 1], 0, sizeof main->instanceName[0]);
    std::memset(main->baseName[count - 1], 0, sizeof main->baseName[0]);
    std::memset(main->headerText[count - 1], 0, sizeof main->headerText[0]);
    main->count = static_cast<uint16_t>(count - 1);
}

}  // namespace

namespace {
// Kept in a plain atomic slot (nothing to destroy at exit, when the library's
// own unload may still need it) and let go explicitly by ReleaseMainMutex.
std::atomic<platform::NamedMutex*>& MainMutexSlot() {
    // Open runs once, at the first call. After ReleaseMainMutex the slot stays null; the mutex is
    // not opened again.
    static std::atomic<platform::NamedMutex*> slot{platform::NamedMutex::Open("Utlog_MainCtrlMutex").release()};
    return slot;
}
}  // namespace

platform::NamedMutex* MainMutex() { return MainMutexSlot().load(std::memory_order_acquire); }

// The exchange hands the pointer to one caller only, so a second call deletes null, which does
// nothing.
void ReleaseMainMutex() { delete MainMutexSlot().exchange(nullptr, std::memory_order_acq_rel); }

// Checks the names, then under the main mutex sets up the control block, the directory entry, the
// buffer mutex and the status block, and at last publishes the handle in the process table.
// Returns null on failure, in most cases with a last error set. The main mutex is held until the
// return, so registrations do not see each other half done.
CRegistration* Register(const char16_t* name, uint32_t sharingMode, uint32_t userWord, const char16_t* header) {
    ProcessState& p = Process();
    const uint32_t pid = platform::ProcessId();
    const std::u16string base = BaseNameFor(name ? std::u16string_view(name) : std::u16string_view(), pid);
    if (base.empty()) {
        SetLastError(u"Invalid component name");
        return nullptr;
    }
    const std::u16string headerText = header ? std::u16string(header) : std::u16string();
    if (headerText.size() >= UTLOG_NAME_CHARS) {
        SetLastError(u"Header text too long");
        return nullptr;
    }
    Names names = MakeNames(base, pid, sharingMode);
    if (!NamesFit(names)) {
        SetLastError(u"Component name too long");
        return nullptr;
    }

    // The same component again in this process: the handle already held.
    const uint32_t used = p.count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < used; ++i) {
        CRegistration* r = p.entries[i].load(std::memory_order_acquire);
        // A closed entry is passed over, so registering again after Unregister builds a new object
        // instead of returning the old handle.
        if (r && !p.closed[i].load(std::memory_order_acquire) && r->names.instance == names.instance) return r;
    }
    // Unregister closes an entry but does not lower the count, so closed entries still use up
    // places in this process.
    if (used >= UTLOG_MAX_COMPONENTS) {
        SetLastError(u"Maximum Number of Components reached");
        return nullptr;
    }

    platform::NamedMutexLock mainLock(MainMutex(), kMainWaitMs);
    if (!mainLock.held()) {
        SetLastError(u"Failed to get the main control mutex");
        return nullptr;
    }

    auto r = std::make_unique<CRegistration>();
    r->names = names;
    int error = 0;
    bool created = false;
    r->ctrlSection = OpenOrCreate(names.ctrlName, sizeof(Utlog_ComponentCtrl), created, error);
    if (!r->ctrlSection) {
        std::fputs("\nError Initializing, couldn't create file mapping\n", stdout);
        return nullptr;
    }
    // The section may have existed already with another size, so its length is checked before the
    // struct is laid over it.
    if (r->ctrlSection->size() < sizeof(Utlog_ComponentCtrl)) {
        std::fputs("\nError Initializing, couldn't map file to memory\n", stdout);
        return nullptr;
    }
    Utlog_ComponentCtrl* c = r->ctrl = static_cast<Utlog_ComponentCtrl*>(r->ctrlSection->data());
    // The fields are written whether or not the section was just created, so values left from an
    // earlier registration do not survive.
    PutField(c->ctrlBlockName, UTLOG_NAME_CHARS, platform::ToUtf16(names.ctrlName));
    c->ownHandle = 0;
    c->triggerReloadNumber = 0;
    c->sharingMode = sharingMode;
    c->userWord = userWord;
    PutField(c->instanceName, UTLOG_NAME_CHARS, names.instance);
    PutField(c->headerText, UTLOG_NAME_CHARS, headerText);
    PutField(c->baseName, UTLOG_NAME_CHARS, names.base);

    // The directory entry.
    r->mainSection = OpenOrCreate(kMainName, sizeof(Utlog_MainCtrl), created, error);
    if (!r->mainSection) {
        SetLastErrorf(created ? "Failed to Create the mapped file rc = %ld" : "Failed to get the mapped file rc = %ld",
                      static_cast<long>(error));
        return nullptr;
    }
    if (r->mainSection->size() < sizeof(Utlog_MainCtrl)) {
        SetLastErrorf("Failed to map the file rc = %ld", static_cast<long>(EINVAL));
        return nullptr;
    }
    Utlog_MainCtrl* main = r->main = static_cast<Utlog_MainCtrl*>(r->mainSection->data());
    // Only the creator resets the count. Doing it after attaching would drop the entries of the
    // other components.
    if (created) main->count = 0;
    if (main->count >= UTLOG_MAX_COMPONENTS) {
        SetLastError(u"Maximum Number of Components reached");
        return nullptr;
    }
    const uint16_t at = main->count;
    // The entry is filled first and the count raised last, so the entry is not counted before its
    // names are in place.
    PutField(main->ctrlBlockName[at], UTLOG_NAME_CHARS, platform::ToUtf16(names.ctrlName));
    PutField(main->instanceName[at], UTLOG_NAME_CHARS, names.instance);
    PutField(main->baseName[at], UTLOG_NAME_CHARS, names.base);
    PutField(main->headerText[at], UTLOG_NAME_CHARS, headerText);
    main->count = static_cast<uint16_t>(at + 1);

    // From here a failure also takes the directory entry out again.
    auto fail = [&]() -> CRegistration* {
        // The main mutex, which RemoveEntry needs, is still held here. The control and main
        // sections go with r when Register returns.
        r->dataSection.reset();
        r->statusSection.reset();
        r->mutex.reset();
        RemoveEntry(main, names.instance, u"");
        return nullptr;
    };

    PutField(c->statusBlockName, UTLOG_NAME_CHARS, platform::ToUtf16(names.statusName));
    r->mutex = platform::NamedMutex::Open(names.mutexName);
    if (!r->mutex) return fail();

    c->statusBlockAddress = 0;
    c->dataBufferMapped = 0;
    c->dataBufferHandle = 0;
    c->applyTriggers = 0;
    LoadStopTriggers(*r);

    r->statusSection = OpenOrCreate(names.statusName, sizeof(Utlog_BufferStatus), created, error);
    if (!r->statusSection) {
        SetLastErrorf("Failed to Create the mapped file rc = %ld", static_cast<long>(error));
        return fail();
    }
    if (r->statusSection->size() < sizeof(Utlog_BufferStatus)) return fail();
    Utlog_BufferStatus* s = r->status = static_cast<Utlog_BufferStatus*>(r->statusSection->data());
    // Only the first process sets up the status. One that attaches later has to keep the offset,
    // counter and state of a buffer already in use. The profile is read after the defaults, so
    // they cannot overwrite what it sets.
    if (created) {
        PutField(s->dataBufferName, UTLOG_NAME_CHARS, platform::ToUtf16(names.dataName));
        s->attachedCount = 0;
        s->saveFileCount = 0;
        s->wrapped = 0;
        s->writeOffset = 0;
        s->recordCounter = 0;
        s->currentState = 0;
        s->continuousSave = 0;
        s->bufferSize = UTLOG_MEGABYTE;
        PutField(s->savePath, UTLOG_PATH_CHARS, kDefaultSavePath);
        ReadOrCreateProfile(*r);
    }

    {
        // The buffer mutex is taken inside the main mutex here. Unregister lets go of the buffer
        // mutex before asking for the main one, so the two functions cannot block each other by
        // opposite orders.
        platform::NamedMutexLock lock(r->mutex.get(), kMutexWaitMs);
        if (!lock.held()) return fail();
        s->attachedCount += 1;
        // If another process has already switched a shared buffer on, this maps it here as well.
        ApplyState(*r, s->currentState);
        s->requestedState = s->currentState;
    }

    const uint32_t index = p.count.load(std::memory_order_relaxed);
    // Kept in the control block so that Unregister can find the table slot again.
    c->processIndex = index;
    CRegistration* out = r.release();
    // Order matters: the closed flag and the entry are stored before the count. A reader that sees
    // the new count therefore finds a complete entry.
    p.closed[index].store(false, std::memory_order_relaxed);
    p.entries[index].store(out, std::memory_order_release);
    p.count.store(index + 1, std::memory_order_release);
    return out;
}

// Undoes Register in two separate steps, first the buffer under its own mutex and then the
// directory entry under the main mutex. If a mutex cannot be had, its step is left out and the
// rest still goes on.
void Unregister(CRegistration* r, const char16_t* fallbackName) {
    ProcessState& p = Process();
    if (r->mutex && r->status) {
        platform::NamedMutexLock lock(r->mutex.get(), kMutexWaitMs);
        if (lock.held()) {
            // The test keeps the unsigned count from running below zero. The last one to leave
            // also switches the state off, so the next process to attach does not find it on.
            if (r->status->attachedCount != 0) r->status->attachedCount -= 1;
            if (r->status->attachedCount == 0) ApplyState(*r, 0);
        }
    }
    if (r->ctrl) r->ctrl->dataBufferMapped = 0;
    // The raw pointers are cleared before the sections they point into are let go, and the mutex
    // goes last, after the lock using it has ended.
    r->data = nullptr;
    r->dataMapped = 0;
    r->dataSection.reset();
    r->status = nullptr;
    r->statusSection.reset();
    r->mutex.reset();
    // Must be read before ctrlSection is reset further down, because the index lies in that
    // section.
    const uint32_t index = r->ctrl ? r->ctrl->processIndex : UTLOG_MAX_COMPONENTS;
    // The index comes from shared memory, so the slot is closed only if it really holds this
    // registration.
    if (index < UTLOG_MAX_COMPONENTS && p.entries[index].load() == r) p.closed[index].store(true, std::memory_order_release);

    if (r->main) {
        platform::NamedMutexLock mainLock(MainMutex(), kMainWaitMs);
        if (mainLock.held())
            RemoveEntry(r->main, r->names.instance, fallbackName ? std::u16string(fallbackName) : std::u16string());
    }
    r->main = nullptr;
    r->mainSection.reset();
    r->ctrlSection.reset();
    // The object itself stays in the table (its handle no longer valid), so a
    // late call with the old handle finds a closed entry, not freed memory.
}

// Sets the state for everyone sharing the status block and, for a state other than 0, maps the
// buffer into this process first. The callers here hold the buffer mutex, which also keeps two
// processes from creating the buffer at once. State 0 leaves the mapping in place, so switching on
// again reuses it. Returns 0 when there is no status or the buffer cannot be mapped.
int ApplyState(CRegistration& r, uint32_t state) {
    Utlog_BufferStatus* s = r.status;
    if (!s) return 0;
    if (state != 0 && !r.data) {
        const uint32_t size = s->bufferSize;
        int error = 0;
        std::unique_ptr<platform::SharedSection> section;
        // A size below one slot opens nothing; the null section is then handled as a failure
        // below.
        if (size >= UTLOG_SLOT_SIZE) {
            section = platform::SharedSection::Attach(r.names.dataName, error);
            if (!section && error == ENOENT) section = platform::SharedSection::CreateOrAttach(r.names.dataName, size, error);
        }
        if (!section || section->size() < UTLOG_SLOT_SIZE) {
            // Both fields go to 0 together. If requestedState kept its value, QueryState would see
            // a difference and try the mapping again at each call.
            Store32(&s->currentState, 0u);
            Store32(&s->requestedState, 0u);
            return 0;
        }
        // The section's real size is recorded, not bufferSize, because an existing section may be
        // of another size. It is cut to what 32 bits can hold.
        r.dataMapped = section->size() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(section->size());
        r.data = static_cast<uint8_t*>(section->data());
        r.dataSection = std::move(section);
        if (r.ctrl) r.ctrl->dataBufferMapped = 1;
    }
    Store32(&s->currentState, state);
    Store32(&s->requestedState, state);
    return 1;
}

// Reports the state in effect and carries out a pending request on the way. When both fields
// agree, which needs no mutex, it only reads.
uint32_t QueryState(CRegistration& r) {
    Utlog_BufferStatus* s = r.status;
    if (!s) return 0;
    const uint32_t current = Load32(&s->currentState);
    const uint32_t requested = Load32(&s->requestedState);
    if (current != requested) {
        platform::NamedMutexLock lock(r.mutex.get(), kMutexWaitMs);
        if (lock.held()) {
            // Read again under the mutex, because another thread or process may have applied or
            // changed the request since the first look.
            const uint32_t wanted = Load32(&s->requestedState);
            if (wanted != s->currentState) ApplyState(r, wanted);
        }
    }
    // After a lock timeout this is still the old state, and after a failed mapping it is 0.
    return Load32(&s->currentState);
}

}  // namespace utlog
