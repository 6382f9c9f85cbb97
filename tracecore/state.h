#pragma once
// Per-process state of the trace core: the views of the shared sections, the
// mappings of the line buffers, the tracing switch and the locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "hazard.h"
#include "trigger_match.h"
#include "tracecore.h"

namespace platform {
class NamedMutex;
}

namespace tracecore {

constexpr uint32_t kLines = KXSLEE_LINE_SLOTS;
constexpr uint32_t kDefaultBufferSize = 2000;

// One line's mapping in this process. The calls reading or writing through
// it right now announce its view (hazard.h) or, failing a free slot, count
// themselves in `users`. Mapping and unmapping are serialised by `mapLock`;
// whoever unmaps a line publishes null and takes the section object out
// under the lock, then, without the lock, waits until no call announces or
// counts the old view before the old section goes. So a writer never
// touches a section after it is gone, and a mapping made by another thread in
// the meantime is never the one destroyed. Padded to a cache line so that
// writers of different lines do not share one.
// What a published mapping offers: records and how many slots they are.
// Published as one pointer, so a reader never pairs one mapping's address
// with another's size.
struct LineView {
    Kxsle_TraceLogRecord* records = nullptr;
    uint32_t slots = 0;
    int32_t generation = 0;  // of the section's name: a resize makes a newer one
};

// A mapping taken out of service, kept until no call uses it.
struct RetiredMapping {
    std::unique_ptr<CMemoryFile> file;
    std::unique_ptr<LineView> view;
};

struct alignas(64) LineMapping {
    std::atomic<LineView*> view{nullptr};
    std::atomic<uint32_t> users{0};
    std::mutex mapLock;
    std::unique_ptr<CMemoryFile> file = std::make_unique<CMemoryFile>();  // under mapLock
    std::unique_ptr<LineView> ownedView;                                   // under mapLock

    // Whether something is published; reads nothing behind the pointer.
    bool Mapped() const { return view.load(std::memory_order_acquire) != nullptr; }
    // Under mapLock only (elsewhere take a LineUse): the published view.
    Kxsle_TraceLogRecord* Base() const {
        const LineView* v = view.load(std::memory_order_acquire);
        return v ? v->records : nullptr;
    }
    uint32_t Slots() const {
        const LineView* v = view.load(std::memory_order_acquire);
        return v ? v->slots : 0;
    }
    // Under mapLock: unpublishes the mapping and hands it over.
    RetiredMapping Detach() {
        view.store(nullptr, std::memory_order_seq_cst);
        RetiredMapping old{std::move(file), std::move(ownedView)};
        file = std::make_unique<CMemoryFile>();
        return old;
    }
    // Under mapLock, with nothing published: publishes what `file` maps.
    void Publish(uint32_t mappedSlots, int32_t generation) {
        ownedView = std::make_unique<LineView>(
            LineView{static_cast<Kxsle_TraceLogRecord*>(file->Get_Memory()), mappedSlots, generation});
        view.store(ownedView.get(), std::memory_order_seq_cst);
    }
};

// What a trace call looks at before it goes into the trigger check: with no
// list loaded, the change count as loaded and nothing pending on the line,
// there is nothing to do.
struct TriggerGate {
    std::atomic<int32_t> loadedChangeCount{0};
    std::atomic<std::size_t> listSize{0};
    std::atomic<TriggerMatcher*> matcher{nullptr};  // of the loaded list (announce before use)
    std::atomic<uint32_t> pendingCount[kLines] = {};
};

struct ProcessState {
    CMemoryFile controlFile;
    CMemoryFile threadFile;
    CMemoryFile lineInfoFile;
    CMemoryFile serviceInfoFile;
    CMemoryFile generationFile;

    Kxsle_TraceControl* control = nullptr;
    Kxsle_ThreadTable* threads = nullptr;
    Kxsle_LineInfo* lineInfo = nullptr;
    uint8_t* serviceInfo = nullptr;
    int32_t* generation = nullptr;  // shared; atomic access only
    int32_t localGeneration = 0;    // used when the shared one is missing

    LineMapping lines[kLines];

    std::atomic<uint16_t> tracingSwitch{0};
    std::atomic<int32_t> eventValue{0};

    // Serialises writers of line 0 and this process's thread-table changes.
    // Recursive: a trigger acting inside a line-0 write may map or export
    // line 0 again.
    std::recursive_mutex line0Lock;
    // Excludes every process from thread-table changes.
    std::unique_ptr<platform::NamedMutex> threadTableLock;

    std::atomic<bool> loaded{false};
    TriggerGate triggerGate;
};

// Says on the process's standard error (the service's log) that a file the
// trace core writes failed: what, where, and the system's reason.
void ReportFileFailure(const char* what, const std::string& path, int error);

// Holds the process's line-0 lock for a scope when `line` is 0; any other
// line goes unlocked.
class Line0Guard {
public:
    Line0Guard(ProcessState& s, uint32_t line) : m_lock(line == 0 ? &s.line0Lock : nullptr) {
        if (m_lock) m_lock->lock();
    }
    ~Line0Guard() {
        if (m_lock) m_lock->unlock();
    }
    Line0Guard(const Line0Guard&) = delete;
    Line0Guard& operator=(const Line0Guard&) = delete;

private:
    std::recursive_mutex* m_lock;
};

// Made at load, never freed (threads still running at exit may call in).
extern ProcessState* g_state;
inline ProcessState& State() { return *g_state; }

// Generation number shared by all processes.
int32_t CurrentGeneration();
int32_t NextGeneration();

// Line buffer name for a generation (Kxsle_LineBufferName), 16-bit.
void LineBufferName(char16_t* out, std::size_t outSize, int32_t generation, uint32_t line);

// Attaches `file` to the line's section of `generation`, never creating
// one. Returns the record slots it holds, or 0 (and `file` holds nothing).
uint32_t OpenLineSection(CMemoryFile& file, int32_t generation, uint32_t line);

// The mapping procedure: the line's buffer in this process, mapped on first
// use. Takes the line-0 lock for line 0.
Kxsle_TraceLogRecord* MapLine(uint32_t line);
// Unmaps a line in this process after in-flight users are done.
void UnmapLine(uint32_t line);
// True when the line's buffer in this process was found cut short.
bool LineLost(uint32_t line);
// Moves a line mapped in an older generation to the current generation's
// section (the resize made it), or, when there is none, to a new buffer.
void RenewLine(uint32_t line);
// The shared generation number as the trace call reads it: one load.
inline int32_t SharedGeneration(const ProcessState& s);
// Waits until no call uses a detached mapping any more, then releases it.
void RetireMapping(LineMapping& m, RetiredMapping old);

// Holds a line's mapping in use for a scope: announced in the thread's
// hazard slots (`Announcement`), or, when none is free, counted in `users`.
template <class Announcement>
class BasicLineUse {
public:
    explicit BasicLineUse(LineMapping& m) : m_map(m) {
        LineView* v = nullptr;
        if (!m_announcement.Protect(m.view, v)) {
            m_counted = true;
            m.users.fetch_add(1, std::memory_order_seq_cst);
            v = m.view.load(std::memory_order_seq_cst);
        }
        m_base = v ? v->records : nullptr;
        m_slots = v ? v->slots : 0;
        m_generation = v ? v->generation : 0;
    }
    ~BasicLineUse() {
        if (m_counted) m_map.users.fetch_sub(1, std::memory_order_release);
    }
    Kxsle_TraceLogRecord* base() const { return m_base; }
    uint32_t slots() const { return m_slots; }
    int32_t generation() const { return m_generation; }
    BasicLineUse(const BasicLineUse&) = delete;
    BasicLineUse& operator=(const BasicLineUse&) = delete;

private:
    LineMapping& m_map;
    Announcement m_announcement;
    bool m_counted = false;
    Kxsle_TraceLogRecord* m_base;
    uint32_t m_slots;
    int32_t m_generation;
};
using LineUse = BasicLineUse<HazardScope>;
// The trace call's: a slot of its own (counted in `users` when nested).
using WriteLineUse = BasicLineUse<WriteAnnouncement>;

inline int32_t SharedGeneration(const ProcessState& s) {
    return s.generation ? __atomic_load_n(s.generation, __ATOMIC_RELAXED) : s.localGeneration;
}

// Thread table.
void RegisterCurrentThread();
void EnsureThreadRegistered();
void RemoveProcessThreads();
// Takes out the threads of processes that no longer exist.
void RemoveDeadProcessThreads();

// Triggers (triggers.cc).
void InitTriggers();

// Whether the loaded list's matcher lets the record go: it finds none of
// the conditions every trigger needs one of. (For a caller that has seen
// the list it counts loaded and nothing pending on the line.)
// The thread keeps the matcher announced after the call (hazard.h), so the
// usual call only compares it with the published one.
__attribute__((always_inline)) inline bool MatcherDismisses(const TriggerGate& g, const RecordTexts& texts) {
    TriggerMatcher* matcher = nullptr;
    return Hold(g.matcher, matcher) && matcher && matcher->Dismisses(texts);
}

// `changeCount`: the shared change count as the caller read it. The buffer
// size the trigger shares are taken of (defaultBufferSize x 218) is read
// only when a trigger matches or is pending: the field shares a cache line
// with the first lines' counters, which their writers change all the time.
void CheckTriggers(uint32_t line, int32_t changeCount, uint64_t slotOffset, const RecordTexts& texts);

// Posts a thread message to the registered notification thread.
void Notify(uint32_t message, uint64_t wParam, int64_t lParam);

inline bool ValidAdminLine(const Kxsle_TraceControl* c, uint32_t line) {
    return c && (line & 0xFF) <= c->highestLine;
}

}  // namespace tracecore
