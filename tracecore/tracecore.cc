// Loading and unloading, the line buffer mappings, the thread table and the
// write path.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "format.h"
#include "platform/barrier.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/shared_atomic.h"
#include "platform/shm.h"
#include "platform/text.h"
#include "state.h"
#include "tracecore.h"

namespace tracecore {

ProcessState* g_state = nullptr;

namespace {
uint32_t g_loadPid = 0;

// The thread table is changed only under its cross-process lock. A holder
// that died counts as gone (the mutex is robust); one that holds it longer
// than this is stuck, and the change is given up and said so.
constexpr int kThreadTableWaitMs = 5000;

bool ThreadTableHeld(const platform::NamedMutexLock& shared, const char* change) {
    if (shared.held()) return true;
    std::fprintf(stderr, "trace core: the thread table's lock was not obtained within %d s; %s not done\n",
                 kThreadTableWaitMs / 1000, change);
    return false;
}

constexpr char16_t kControlName[] = u"" KXSLEE_SECTION_CONTROL;
constexpr char16_t kThreadInfoName[] = u"" KXSLEE_SECTION_THREAD_INFO;
constexpr char16_t kLineInfoName[] = u"" KXSLEE_SECTION_LINE_INFO;
constexpr char16_t kServiceInfoName[] = u"" KXSLEE_SECTION_SERVICE_INFO;
constexpr char16_t kGenerationName[] = u"" KXSLEE_SECTION_GENERATION;

// Whether this thread has its entry in the thread table; the object's
// destructor takes the entry out when the thread ends.
struct ThreadRegistration {
    bool registered = false;
    ~ThreadRegistration();
};
thread_local ThreadRegistration t_registration;
// A plain flag in static TLS keeps the first-call check off the slow path.
__attribute__((tls_model("initial-exec"))) thread_local bool t_registered = false;

void UnregisterCurrentThread() {
    ProcessState* s = g_state;
    if (!s || !s->threads || !s->loaded.load(std::memory_order_acquire)) return;
    const uint32_t pid = platform::ProcessId(), tid = platform::ThreadId();
    std::lock_guard<std::recursive_mutex> local(s->line0Lock);
    platform::NamedMutexLock shared(s->threadTableLock.get(), kThreadTableWaitMs);
    if (!ThreadTableHeld(shared, "removing the ended thread's entry")) return;
    for (auto& e : s->threads->threads) {
        if (e.processId == pid && e.threadId == tid) {
            std::memset(&e, 0, sizeof e);
            if (s->threads->threadCount > 0) --s->threads->threadCount;
            break;
        }
    }
}

ThreadRegistration::~ThreadRegistration() {
    if (registered) UnregisterCurrentThread();
    t_registered = false;
}

uint32_t SafeMultiply218(uint32_t count, bool& ok) {
    uint64_t bytes = static_cast<uint64_t>(count) * KXSLEE_RECORD_SIZE;
    ok = count > 0 && bytes <= UINT32_MAX;
    return static_cast<uint32_t>(bytes);
}

void Load() {
    g_loadPid = platform::ProcessId();
    platform::EnableProcessBarrier();
    g_state = new ProcessState;
    ProcessState& s = *g_state;

    // The generation number: one small section shared by every process.
    // Without it processes could disagree on the buffers' names, so the
    // trace core does not load here.
    const uint32_t generationError = s.generationFile.Create(kGenerationName, sizeof(int32_t), 1);
    if (generationError == 0 && s.generationFile.Get_Size() >= sizeof(int32_t))
        s.generation = static_cast<int32_t*>(s.generationFile.Get_Memory());
    else
        std::fprintf(stderr, "trace core: the generation section %s could not be opened (%s); nothing is traced in "
                             "this process\n", platform::SharedSection::ObjectName(KXSLEE_SECTION_GENERATION).c_str(),
                     std::strerror(generationError ? int(generationError) : EINVAL));

    InitTriggers();

    if (!s.generation || s.controlFile.Create(kControlName, KXSLEE_CONTROL_SIZE, 1) != 0 ||
        s.controlFile.Get_Size() < KXSLEE_CONTROL_SIZE) {
        s.controlFile.Destroy();
        s.loaded.store(true, std::memory_order_release);
        return;
    }
    s.control = static_cast<Kxsle_TraceControl*>(s.controlFile.Get_Memory());
    if (s.control->defaultBufferSize == 0) s.control->defaultBufferSize = kDefaultBufferSize;
    s.control->trackHeap = 0;

    // Buffers that exist already are mapped now.
    const int32_t gen = CurrentGeneration();
    for (uint32_t line = 0; line < kLines; ++line) {
        LineMapping& m = s.lines[line];
        if (const uint32_t slots = OpenLineSection(*m.file, gen, line)) {
            m.Publish(slots, gen);
            // The capacity taken never exceeds what the section holds.
            uint32_t def = s.control->defaultBufferSize;
            s.control->lines[line].capacity = def < slots ? def : slots;
        }
    }

    s.threadTableLock = platform::NamedMutex::Open(KXSLEE_SECTION_THREAD_INFO);
    if (s.threadFile.Create(kThreadInfoName, KXSLEE_THREADINFO_SIZE, 1) == 0 &&
        s.threadFile.Get_Size() >= KXSLEE_THREADINFO_SIZE) {
        s.threads = static_cast<Kxsle_ThreadTable*>(s.threadFile.Get_Memory());
    } else {
        s.threadFile.Destroy();
    }
    if (s.lineInfoFile.Create(kLineInfoName, KXSLEE_LINEINFO_SIZE, 1) == 0 &&
        s.lineInfoFile.Get_Size() >= KXSLEE_LINEINFO_SIZE)
        s.lineInfo = static_cast<Kxsle_LineInfo*>(s.lineInfoFile.Get_Memory());
    else
        s.lineInfoFile.Destroy();
    if (s.serviceInfoFile.Create(kServiceInfoName, KXSLEE_SERVICEINFO_SIZE, 1) == 0 &&
        s.serviceInfoFile.Get_Size() >= KXSLEE_SERVICEINFO_SIZE)
        s.serviceInfo = static_cast<uint8_t*>(s.serviceInfoFile.Get_Memory());
    else
        s.serviceInfoFile.Destroy();

    s.loaded.store(true, std::memory_order_release);

    if (s.threads) {
        // Processes killed without unloading the library left their threads.
        RemoveDeadProcessThreads();
        RegisterCurrentThread();
        char text[40];
        std::snprintf(text, sizeof text, "Main thread, PID %d", static_cast<int>(platform::ProcessId()));
        Kxsle_SetThreadDescription(text);
    }
}

void Unload() {
    ProcessState* s = g_state;
    if (!s) return;
    // A forked child that never exec'd shares its parent's sections; it lets
    // go of nothing on the parent's behalf.
    if (platform::ProcessId() != g_loadPid) return;
    RemoveProcessThreads();
    s->loaded.store(false, std::memory_order_release);
    for (uint32_t line = 0; line < kLines; ++line) UnmapLine(line);
    s->control = nullptr;
    s->controlFile.Destroy();
    s->threads = nullptr;
    s->threadFile.Destroy();
    s->lineInfo = nullptr;
    s->lineInfoFile.Destroy();
    s->serviceInfo = nullptr;
    s->serviceInfoFile.Destroy();
    s->generation = nullptr;
    s->generationFile.Destroy();
    {
        // Everyone who uses the thread table's lock holds line0Lock first;
        // the lock's section goes with the process's last use like the others.
        std::lock_guard<std::recursive_mutex> local(s->line0Lock);
        s->threadTableLock.reset();
    }
    // The state object itself stays: threads still running at exit may call
    // in and must find empty views, not freed memory.
}

__attribute__((constructor)) void OnLoad() { Load(); }
__attribute__((destructor)) void OnUnload() { Unload(); }

}  // namespace

int32_t CurrentGeneration() {
    ProcessState& s = *g_state;
    return s.generation ? __atomic_load_n(s.generation, __ATOMIC_ACQUIRE) : s.localGeneration;
}

int32_t NextGeneration() {
    ProcessState& s = *g_state;
    return s.generation ? __atomic_add_fetch(s.generation, 1, __ATOMIC_ACQ_REL) : ++s.localGeneration;
}

void LineBufferName(char16_t* out, std::size_t outSize, int32_t generation, uint32_t line) {
    char name[64];
    const int n = Kxsle_LineBufferName(name, sizeof name, generation, line);
    std::size_t pos = 0;
    for (int i = 0; i < n && i < int(sizeof name) - 1 && pos + 1 < outSize; ++i) out[pos++] = static_cast<char16_t>(name[i]);
    out[pos] = 0;
}

uint32_t OpenLineSection(CMemoryFile& file, int32_t generation, uint32_t line) {
    char16_t name[64];
    LineBufferName(name, 64, generation, line);
    if (!file.Open(name)) return 0;
    const uint32_t slots = static_cast<uint32_t>(file.Get_Size() / KXSLEE_RECORD_SIZE);
    if (slots == 0) file.Destroy();
    return slots;
}

Kxsle_TraceLogRecord* MapLine(uint32_t line) {
    ProcessState& s = *g_state;
    if (line >= kLines || !s.control) return nullptr;
    Line0Guard lock0(s, line);
    LineMapping& m = s.lines[line];
    {
        LineUse use(m);
        if (use.base()) return use.base();
    }
    std::lock_guard<std::mutex> mapLock(m.mapLock);
    if (auto* base = m.Base()) return base;

    m.file->Destroy();
    char16_t name[64];
    const int32_t generation = CurrentGeneration();
    LineBufferName(name, 64, generation, line);
    bool mapped = m.file->Open(name) != 0;
    if (!mapped) {
        const uint32_t def = s.control->defaultBufferSize;
        bool ok = false;
        const uint32_t bytes = SafeMultiply218(def, ok);
        if (ok && m.file->Create(name, bytes, 1) == 0) {
            mapped = true;
            uint32_t slots = static_cast<uint32_t>(m.file->Get_Size() / KXSLEE_RECORD_SIZE);
            s.control->lines[line].capacity = def < slots ? def : slots;
        }
    }
    if (!mapped) return nullptr;
    const uint32_t slots = static_cast<uint32_t>(m.file->Get_Size() / KXSLEE_RECORD_SIZE);
    if (slots == 0) {
        m.file->Destroy();
        return nullptr;
    }
    auto* base = static_cast<Kxsle_TraceLogRecord*>(m.file->Get_Memory());
    if (s.control->lines[line].writeCount == 0) std::memset(base, 0, KXSLEE_RECORD_SIZE);
    m.Publish(slots, generation);
    return base;
}

void RenewLine(uint32_t line) {
    ProcessState& s = *g_state;
    Line0Guard lock0(s, line);
    LineMapping& m = s.lines[line];
    const int32_t generation = CurrentGeneration();
    RetiredMapping old;
    bool made = false;
    {
        std::lock_guard<std::mutex> mapLock(m.mapLock);
        const LineView* v = m.view.load(std::memory_order_acquire);
        if (!v || v->generation == generation) return;
        // The resize made every section it moves records into before it
        // moved the generation on; attach it.
        auto fresh = std::make_unique<CMemoryFile>();
        const uint32_t slots = OpenLineSection(*fresh, generation, line);
        old = m.Detach();
        if (slots != 0) {
            m.file = std::move(fresh);
            m.Publish(slots, generation);
            made = true;
        }
    }
    RetireMapping(m, std::move(old));
    // A buffer that came into being while the resize ran has no newer
    // section: the line starts a new buffer of the new size.
    if (!made) MapLine(line);
}

void RetireMapping(LineMapping& m, RetiredMapping old) {
    // Calls that took the old address finish with it before it goes.
    WaitUntilUnannounced(old.view.get());
    WaitWhile([&m] { return m.users.load(std::memory_order_seq_cst) != 0; });
    old.file.reset();
    old.view.reset();
}

bool LineLost(uint32_t line) {
    LineMapping& m = g_state->lines[line];
    std::lock_guard<std::mutex> mapLock(m.mapLock);
    return m.file && m.file->Lost();
}

void UnmapLine(uint32_t line) {
    LineMapping& m = g_state->lines[line];
    RetiredMapping old;
    {
        std::lock_guard<std::mutex> mapLock(m.mapLock);
        old = m.Detach();
    }
    RetireMapping(m, std::move(old));
}

// Set by a process that is no part of the SLEE (see
// Kxsle_Stay_Out_Of_Thread_Table); never cleared.
std::atomic<bool> g_stayOutOfThreadTable{false};

void RegisterCurrentThread() {
    ProcessState* s = g_state;
    t_registered = true;
    if (!s || !s->threads || g_stayOutOfThreadTable.load(std::memory_order_acquire)) return;
    const uint32_t pid = platform::ProcessId(), tid = platform::ThreadId();
    std::lock_guard<std::recursive_mutex> local(s->line0Lock);
    platform::NamedMutexLock shared(s->threadTableLock.get(), kThreadTableWaitMs);
    if (!ThreadTableHeld(shared, "this thread's registration")) return;
    if (g_stayOutOfThreadTable.load(std::memory_order_acquire)) return;  // decided meanwhile
    Kxsle_ThreadTable* t = s->threads;
    if (t->threadCount >= 256) return;
    Kxsle_ThreadEntry* freeEntry = nullptr;
    for (auto& e : t->threads) {
        if (e.processId == pid && e.threadId == tid) {
            t_registration.registered = true;
            return;
        }
        if (!freeEntry && e.threadId == 0) freeEntry = &e;
    }
    if (!freeEntry) return;
    std::memset(freeEntry, 0, sizeof *freeEntry);
    freeEntry->processId = pid;
    freeEntry->threadId = tid;
    freeEntry->priority = platform::ThreadPriority();
    ++t->threadCount;
    t_registration.registered = true;
}

void EnsureThreadRegistered() {
    if (__builtin_expect(!t_registered, 0)) RegisterCurrentThread();
}

namespace {

// Takes the entries of the processes `gone` names out of the thread table.
template <class Gone>
void RemoveThreadsOf(Gone gone, const char* change) {
    ProcessState* s = g_state;
    if (!s || !s->threads) return;
    std::lock_guard<std::recursive_mutex> local(s->line0Lock);
    platform::NamedMutexLock shared(s->threadTableLock.get(), kThreadTableWaitMs);
    if (!ThreadTableHeld(shared, change)) return;
    for (auto& e : s->threads->threads) {
        if (e.threadId != 0 && gone(e.processId)) {
            std::memset(&e, 0, sizeof e);
            if (s->threads->threadCount > 0) --s->threads->threadCount;
        }
    }
}

}  // namespace

void RemoveDeadProcessThreads() {
    RemoveThreadsOf([](uint32_t pid) { return !platform::ProcessExists(pid); },
                    "removing the threads of ended processes");
}

void RemoveProcessThreads() {
    const uint32_t self = platform::ProcessId();
    RemoveThreadsOf([self](uint32_t pid) { return pid == self; }, "removing this process's threads");
}

}  // namespace tracecore

using namespace tracecore;

extern "C" {

void Kxsle_Stay_Out_Of_Thread_Table(void) {
    g_stayOutOfThreadTable.store(true, std::memory_order_release);
    t_registered = true;
    // Registration checks the flag under the same locks, so no thread of
    // this process enters after this.
    RemoveProcessThreads();
}

void Kxsle_SetThreadDescription(const char* text) {
    ProcessState* s = g_state;
    if (!s || !s->threads) return;
    EnsureThreadRegistered();
    const uint32_t pid = platform::ProcessId(), tid = platform::ThreadId();
    std::lock_guard<std::recursive_mutex> local(s->line0Lock);
    platform::NamedMutexLock shared(s->threadTableLock.get(), kThreadTableWaitMs);
    if (!ThreadTableHeld(shared, "setting this thread's description")) return;
    for (auto& e : s->threads->threads) {
        if (e.processId == pid && e.threadId == tid) {
            platform::CopyUtf8Field(e.description, 39, text ? text : "");
            return;
        }
    }
}

}  // extern "C"

namespace {

// Composes and stores one record into the line's mapping at `base` (`slots`
// records), which the caller holds in use.
__attribute__((always_inline)) inline int32_t WriteRecord(ProcessState& s, Kxsle_TraceControl* c, uint32_t line,
                                                          Kxsle_TraceLogRecord* base, uint32_t slots, int32_t gamId,
                                                          int32_t levelBits, const char16_t* format, va_list* args,
                                                          const platform::CounterReading& counter) {
    Kxsle_LineControl& lc = c->lines[line];
    uint32_t capacity = lc.capacity;
    if (!base || capacity == 0) return 1;
    // Never write outside the section mapped here, whatever the control
    // block says (it may already describe a newer generation).
    const uint32_t bound = capacity < slots ? capacity : slots;
    if (bound == 0) return 1;
    const uint32_t writeCount = lc.writeCount;
    // writeCount runs 0..capacity, so a division is needed only when the
    // mapping here is smaller than the control block says.
    const uint32_t slot = writeCount < bound ? writeCount : (writeCount == bound ? 0 : writeCount % bound);

    Kxsle_TraceLogRecord& r = base[slot];
    r.gamId = gamId;
    static_assert(sizeof(platform::MilliTime) == sizeof r.timeStamp && offsetof(platform::MilliTime, dstflag) == 8);
    platform::NowMilliInto(counter, &r.timeStamp);
    r.heapSize = lc.heapTracking ? Kxsle_GetCRTAllocatedSize() : 0;
    if (line == 0) {
        r.appId = 0;
        r.calledDn[0] = '\0';
        r.callingDn[0] = '\0';
    } else {
        const Kxsle_CallStatus& cs = c->callStatus[line];
        r.appId = cs.runningAppId;
        // 32 characters and the terminator, whatever the entry holds there.
        std::memcpy(r.calledDn, cs.calledDn, 32);
        std::memcpy(r.callingDn, cs.callingDn, 32);
        r.calledDn[32] = '\0';
        r.callingDn[32] = '\0';
    }
    // The record counts once it is whole, if the line stores it.
    auto commit = [&lc, writeCount, capacity, levelBits] {
        if (lc.traceOn && (lc.levelMask & static_cast<uint8_t>(levelBits))) {
            if (writeCount < capacity) {
                lc.writeCount = writeCount + 1;
            } else {
                lc.writeCount = 1;
                lc.wrapped = 1;
            }
        }
    };
    // Settled: the list the count names is loaded and nothing is pending on
    // the line. Then no list means nothing to do, and a record the matcher
    // lets go needs no full check. Looked at before the message is composed,
    // so that the usual call keeps nothing for the triggers across it.
    const int32_t changeCount = platform::SharedLoad32(&c->triggerChangeCount);
    const TriggerGate& gate = s.triggerGate;
    const bool settled = changeCount == gate.loadedChangeCount.load(std::memory_order_acquire) &&
                         gate.pendingCount[line].load(std::memory_order_relaxed) == 0;
    if (__builtin_expect(settled && gate.listSize.load(std::memory_order_acquire) == 0, 1)) {
        FormatMessage(r.message, sizeof r.message - 1, format, args);
        commit();
        return 1;
    }
    const std::size_t messageLength = FormatMessage(r.message, sizeof r.message - 1, format, args);
    commit();
    const RecordTexts texts{r.appId,   s.eventValue.load(std::memory_order_relaxed), r.calledDn, r.callingDn,
                            r.message, messageLength, slot + 1 < bound};
    if (!settled || !MatcherDismisses(gate, texts))
        CheckTriggers(line, changeCount, uint64_t(slot) * KXSLEE_RECORD_SIZE, texts);
    return 1;
}

// Line 0, any line whose mapping a resize left behind, and a call that
// cannot announce its line in the thread's write slot (nested in another
// call, or the thread's first): line 0's writers take turns behind its lock,
// and a call that had to wait, or to renew the line, is stamped from then
// on, so the records of a line stay in time order.
__attribute__((noinline)) int32_t TraceSlow(ProcessState& s, Kxsle_TraceControl* c, uint32_t line, int32_t gamId,
                                            int32_t levelBits, const char16_t* format, va_list* args) {
    LineMapping& m = s.lines[line];
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            RenewLine(line);
            // The process's other lines too: a mapping it keeps of an older
            // generation would outlive the resize (and, were the process
            // killed, nobody would be left to remove that section).
            for (uint32_t other = 0; other < kLines; ++other)
                if (other != line && s.lines[other].Mapped()) RenewLine(other);
        }
        Line0Guard lock0(s, line);
        const platform::CounterReading counter = platform::CounterNow();
        WriteLineUse use(m);
        // A resize moved the buffers to a newer generation: the record goes
        // into the new section, never into one that no reader sees.
        if (use.generation() == SharedGeneration(s) || attempt > 0)
            return WriteRecord(s, c, line, use.base(), use.slots(), gamId, levelBits, format, args, counter);
    }
}

// The trace call with tracing on. Kept apart from the entry point so that a
// call with tracing off returns before this frame is built.
// `line` is a line number in range and `c` the control block.
__attribute__((noinline)) int32_t TraceOn(Kxsle_TraceControl* c, uint32_t line, int32_t gamId, int32_t levelBits,
                                          const char16_t* format, va_list* args) {
    // The counter first: its latency overlaps with what comes before the
    // record's time is needed.
    const platform::CounterReading counter = platform::CounterNow();
    ProcessState& s = *g_state;
    EnsureThreadRegistered();
    LineMapping& m = s.lines[line];
    if (!m.Mapped() && !MapLine(line)) return 1;
    if (line == 0) return TraceSlow(s, c, line, gamId, levelBits, format, args);
    // The usual case: the line's mapping announced in the thread's write
    // slot and of the current generation. Anything else (a first call of the
    // thread, a nested call, a mapping being replaced or left behind by a
    // resize) takes TraceSlow.
    HazardRecord* const h = t_hazards;
    if (LineView* const v = TryAnnounceWriting(h, m.view)) {
        if (__builtin_expect(v->generation == SharedGeneration(s), 1)) {
            const int32_t result = WriteRecord(s, c, line, v->records, v->slots, gamId, levelBits, format, args, counter);
            EndWriting(h);
            return result;
        }
        EndWriting(h);
    }
    return TraceSlow(s, c, line, gamId, levelBits, format, args);
}

// True when the line would neither store this record nor have a trigger
// look at it: the line is off (or does not store the level), the trigger
// list the shared count names is loaded and empty, and nothing is pending on
// the line. Such a record is not composed. Composing it would cost the whole
// call and, in a buffer that has wrapped, overwrite the oldest record stored.
// A line not yet mapped here takes the full path, which maps it.
__attribute__((always_inline)) inline bool NobodyWants(const ProcessState& s, const Kxsle_TraceControl* c,
                                                      uint32_t line, int32_t levelBits) {
    const Kxsle_LineControl& lc = c->lines[line];
    if (lc.traceOn && (lc.levelMask & static_cast<uint8_t>(levelBits))) return false;
    const TriggerGate& gate = s.triggerGate;
    return platform::SharedLoad32(&c->triggerChangeCount) == gate.loadedChangeCount.load(std::memory_order_acquire) &&
           gate.pendingCount[line].load(std::memory_order_relaxed) == 0 &&
           gate.listSize.load(std::memory_order_acquire) == 0 && s.lines[line].Mapped();
}

}  // namespace

extern "C" {

int32_t Kxsle_TraceFunc(int32_t gamId, int32_t lineArg, int32_t levelBits, const char16_t* format, ...) {
    if (g_state->tracingSwitch.load(std::memory_order_relaxed) == 0) {
        // A thread registers on its first call, whatever it is: one flag in
        // static TLS, looked at only once tracing is known to be off.
        EnsureThreadRegistered();
        return 0;
    }
    // A line out of range, or a call before the sections exist, stores
    // nothing; the line and the control block are checked here once.
    Kxsle_TraceControl* c = g_state->control;
    const int16_t line16 = static_cast<int16_t>(lineArg);
    if (!c || line16 < 0 || line16 > KXSLEE_MAX_LINE || NobodyWants(*g_state, c, uint32_t(line16), levelBits)) {
        EnsureThreadRegistered();
        return 1;
    }
    va_list args;
    va_start(args, format);
    const int32_t result = TraceOn(c, uint32_t(line16), gamId, levelBits, format, &args);
    va_end(args);
    return result;
}

void Kxsle_StopTrace(int32_t lineArg, int32_t eventValue) {
    EnsureThreadRegistered();
    ProcessState& s = *g_state;
    Kxsle_TraceControl* c = s.control;
    const int16_t line16 = static_cast<int16_t>(lineArg);
    if (!c || line16 < 0 || line16 > KXSLEE_MAX_LINE) return;
    const uint32_t line = static_cast<uint32_t>(line16);
    LineMapping& m = s.lines[line];
    if (!m.Mapped() && !MapLine(line)) return;
    Line0Guard lock0(s, line);
    LineUse use(m);
    const uint32_t capacity = c->lines[line].capacity;
    if (!use.base() || capacity == 0) return;
    s.eventValue.store(eventValue, std::memory_order_relaxed);
    const uint32_t bound = capacity < use.slots() ? capacity : use.slots();
    if (bound == 0) return;
    const uint32_t slot = c->lines[line].writeCount % bound;
    const Kxsle_TraceLogRecord& r = use.base()[slot];
    char called[33], calling[33];
    alignas(16) char message[128 + 48];
    std::memcpy(called, r.calledDn, 33);
    std::memcpy(calling, r.callingDn, 33);
    std::memcpy(message, r.message, 128);
    called[32] = calling[32] = message[127] = '\0';
    CheckTriggers(line, platform::SharedLoad32(&c->triggerChangeCount), uint64_t(slot) * KXSLEE_RECORD_SIZE,
                  RecordTexts{r.appId, eventValue, called, calling, message, strlen(message), true});
}

}  // extern "C"
