// Buffer administration: line count, switches, counters, mapping, resizing,
// release and reopen, notifications and the thread list.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"
#include "platform/threadmsg.h"
#include "state.h"
#include "tracecore.h"

namespace tracecore {

void Notify(uint32_t message, uint64_t wParam, int64_t lParam) {
    Kxsle_TraceControl* c = State().control;
    if (!c) return;
    const uint32_t thread = c->notifyThreadId;
    if (thread == 0) return;
    platform::PostThreadMessage(thread, message, wParam, lParam);
}

namespace {

// The records of an old buffer, oldest first, as copied while its writers
// may have gone on: slots the writers reached during the copy may hold a
// record of either lap, or half of one, so they are left out. A writer
// that did not move leaves the buffer whole.
struct CopiedRecords {
    const Kxsle_TraceLogRecord* slots;
    uint32_t count;  // slots in the old buffer
    uint32_t next;   // slot the next record goes to (the oldest one when wrapped)
    uint32_t first;  // records left out at the old end of the sequence
    uint32_t length; // records in the sequence, those left out included
    const Kxsle_TraceLogRecord& At(uint32_t i) const { return slots[(next + i) % count]; }
};

CopiedRecords Sequence(const Kxsle_TraceLogRecord* copy, uint32_t oldCount, uint32_t writeBefore, bool wrappedBefore,
                       uint32_t writeAfter) {
    CopiedRecords r{copy, oldCount, 0, 0, 0};
    if (oldCount == 0) return r;
    const uint32_t before = writeBefore % oldCount, after = writeAfter % oldCount;
    // Not wrapped: slots 0 .. writeCount - 1 in order (the sequence starts at slot 0).
    r.next = wrappedBefore ? before : 0;
    r.length = wrappedBefore ? oldCount : writeBefore;
    if (after == before) return r;
    // The writers went from `before` to `after`, over the oldest records
    // (empty slots when the buffer had not wrapped); the slot at `after` may
    // be half written as well.
    const uint32_t moved = (after + oldCount - before) % oldCount + 1;
    const uint32_t emptyAhead = wrappedBefore ? 0 : oldCount - writeBefore;
    r.first = moved > emptyAhead ? moved - emptyAhead : 0;
    if (r.first > r.length) r.first = r.length;
    return r;
}

// One line of a resize: its new section, made before anything changes.
struct LineResize {
    uint32_t line;
    std::unique_ptr<CMemoryFile> fresh;
    uint32_t slots;
    uint32_t oldCapacity = 0;
};

// Maps a line whose buffer exists, without creating one; renews a mapping
// of an older generation. False when the line has no buffer.
bool MapExisting(ProcessState& s, uint32_t line) {
    LineMapping& m = s.lines[line];
    if (m.Mapped()) {
        RenewLine(line);
        return m.Mapped();
    }
    std::lock_guard<std::mutex> mapLock(m.mapLock);
    if (m.Base()) return true;
    const int32_t generation = CurrentGeneration();
    const uint32_t slots = OpenLineSection(*m.file, generation, line);
    if (slots == 0) return false;
    m.Publish(slots, generation);
    return true;
}

// Moves a line to its new section: the newest records that fit, oldest
// first from slot 0, then the counters, then the capacity, which lets the
// writers store again.
void MoveLine(ProcessState& s, LineResize& r, uint32_t newCount, int32_t generation) {
    Kxsle_TraceControl* c = s.control;
    LineMapping& m = s.lines[r.line];
    Kxsle_LineControl& lc = c->lines[r.line];
    RetiredMapping old;
    {
        // Holding the map lock keeps the old mapping in place while it is copied.
        std::lock_guard<std::mutex> mapLock(m.mapLock);
        const Kxsle_TraceLogRecord* oldBase = m.Base();
        const uint32_t mapped = oldBase ? m.Slots() : 0;
        const uint32_t oldCount = r.oldCapacity < mapped ? r.oldCapacity : mapped;
        auto clamp = [oldCount](uint32_t w) { return w > oldCount ? oldCount : w; };
        const uint32_t writeCount = clamp(lc.writeCount);
        const bool wrapped = lc.wrapped != 0 && oldCount > 0;
        // A writer that took the capacity just before it went to 0 may still
        // be storing: the slots it reaches during the copy are left out.
        std::unique_ptr<Kxsle_TraceLogRecord[]> copy(new (std::nothrow) Kxsle_TraceLogRecord[oldCount ? oldCount : 1]);
        CopiedRecords records{nullptr, 0, 0, 0, 0};
        if (copy && oldCount) {
            std::memcpy(copy.get(), oldBase, static_cast<std::size_t>(oldCount) * KXSLEE_RECORD_SIZE);
            records = Sequence(copy.get(), oldCount, writeCount, wrapped, clamp(lc.writeCount));
        }
        old = m.Detach();
        m.file = std::move(r.fresh);
        auto* dst = static_cast<Kxsle_TraceLogRecord*>(m.file->Get_Memory());
        const uint32_t available = records.length - records.first;
        const uint32_t newWrite = available < newCount ? available : newCount;
        for (uint32_t i = 0; i < newWrite; ++i) dst[i] = records.At(records.length - newWrite + i);
        lc.writeCount = newWrite;
        lc.wrapped = 0;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        lc.capacity = newCount;
        m.Publish(r.slots, generation);
    }
    RetireMapping(m, std::move(old));
}

}  // namespace
}  // namespace tracecore

using namespace tracecore;

extern "C" {

int Kxsle_AreBuffersOpen(void) {
    EnsureThreadRegistered();
    for (auto& m : State().lines)
        if (m.Mapped()) return 1;
    return 0;
}

void Kxsle_Set_Default_Buffer_Size(uint32_t records) {
    EnsureThreadRegistered();
    if (Kxsle_TraceControl* c = State().control) c->defaultBufferSize = records;
}

int Kxsle_TracingEnabled(void) { return State().tracingSwitch.load(std::memory_order_relaxed) != 0 ? 1 : 0; }

int32_t Kxsle_EnableTracing(int32_t on) {
    EnsureThreadRegistered();
    const uint16_t value = static_cast<uint16_t>(on);
    State().tracingSwitch.store(value, std::memory_order_relaxed);
    return value;
}

void Kxsle_ReleaseAllTraceBuffers(void) {
    EnsureThreadRegistered();
    ProcessState& s = State();
    s.tracingSwitch.store(0, std::memory_order_relaxed);
    for (uint32_t line = 0; line < kLines; ++line) {
        Line0Guard lock0(s, line);
        UnmapLine(line);
        if (Kxsle_TraceControl* c = s.control) {
            c->lines[line].capacity = 0;
            c->lines[line].writeCount = 0;
            c->lines[line].wrapped = 0;
        }
    }
}

int Kxsle_ReopenAllTraceBuffers(void) {
    EnsureThreadRegistered();
    ProcessState& s = State();
    const int32_t gen = CurrentGeneration();
    for (int line = KXSLEE_MAX_LINE; line >= 0; --line) {
        if (s.control && static_cast<uint32_t>(line) > s.control->highestLine) continue;
        LineMapping& m = s.lines[line];
        if (!m.Mapped()) continue;
        Line0Guard lock0(s, line);
        {
            // Its writers have moved it to the current generation already:
            // nothing to reopen.
            std::lock_guard<std::mutex> mapLock(m.mapLock);
            const LineView* v = m.view.load(std::memory_order_acquire);
            if (v && v->generation == gen) continue;
        }
        UnmapLine(static_cast<uint32_t>(line));
        std::lock_guard<std::mutex> mapLock(m.mapLock);
        // A writer of the line may have mapped the current generation meanwhile.
        if (m.Base()) continue;
        if (const uint32_t slots = OpenLineSection(*m.file, gen, static_cast<uint32_t>(line))) m.Publish(slots, gen);
    }
    return 1;
}

int Kxsle_Set_Line_Count(uint32_t highestLine) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!c) return 0;
    c->highestLine = static_cast<uint8_t>(highestLine);
    return 1;
}

uint8_t Kxsle_Get_Line_Count(void) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    return c ? c->highestLine : 0;
}

int Kxsle_Set_Trace_Mode(uint32_t line, uint32_t on, uint32_t mask) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    Kxsle_LineControl& lc = c->lines[line & 0xFF];
    lc.traceOn = static_cast<uint8_t>(on);
    if (static_cast<uint8_t>(on)) lc.levelMask = static_cast<uint8_t>(mask);
    return 1;
}

uint8_t Kxsle_Get_Trace_Mode(uint32_t line, uint8_t* mask) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    const Kxsle_LineControl& lc = c->lines[line & 0xFF];
    if (mask) *mask = lc.levelMask;
    return lc.traceOn;
}

int Kxsle_Set_Heap_Tracking(uint32_t line, uint32_t flag) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    c->lines[line & 0xFF].heapTracking = static_cast<uint8_t>(flag);
    return 1;
}

uint8_t Kxsle_Get_Heap_Tracking(uint32_t line) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    return c->lines[line & 0xFF].heapTracking;
}

int Kxsle_Get_Buffer_Size(uint32_t line, uint32_t* capacity, uint32_t* writeCount, uint8_t* wrapped) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    const Kxsle_LineControl& lc = c->lines[line & 0xFF];
    if (capacity) *capacity = lc.capacity;
    if (writeCount) *writeCount = lc.writeCount;
    if (wrapped) *wrapped = lc.wrapped;
    return 1;
}

int Kxsle_Empty_Buffer(uint32_t line) {
    EnsureThreadRegistered();
    Kxsle_TraceControl* c = State().control;
    if (!ValidAdminLine(c, line)) return 0;
    c->lines[line & 0xFF].writeCount = 0;
    c->lines[line & 0xFF].wrapped = 0;
    return 1;
}

void Kxsle_Set_Line_Status_Window(uint32_t threadId, uint32_t message) {
    EnsureThreadRegistered();
    if (Kxsle_TraceControl* c = State().control) {
        c->notifyThreadId = threadId;
        c->statusMessage = message;
    }
}

void Kxsle_Set_Trigger_Notification(uint32_t threadId, uint32_t message) {
    EnsureThreadRegistered();
    if (Kxsle_TraceControl* c = State().control) {
        c->notifyThreadId = threadId;
        c->triggerMessage = message;
    }
}

uint8_t Kxsle_Get_Line_Status(uint32_t lineArg, int32_t* appId, char* callingDn, char* calledDn, char* dspChannel,
                              char* ds30Channel) {
    Kxsle_TraceControl* c = State().control;
    if (!c) return 0;
    const uint32_t line = lineArg & 0xFF;
    if (line == 0) {
        if (appId) *appId = 0;
        if (callingDn) callingDn[0] = '\0';
        if (calledDn) calledDn[0] = '\0';
    } else if (line <= c->highestLine) {
        const Kxsle_CallStatus& cs = c->callStatus[line];
        if (appId) *appId = cs.runningAppId;
        if (callingDn) {
            std::memcpy(callingDn, cs.callingDn, 33);
            callingDn[32] = '\0';
        }
        if (calledDn) {
            std::memcpy(calledDn, cs.calledDn, 33);
            calledDn[32] = '\0';
        }
        if (dspChannel) {
            std::memcpy(dspChannel, cs.dspInfo1, 20);
            dspChannel[20] = '\0';
        }
        if (ds30Channel) {
            std::memcpy(ds30Channel, cs.dspInfo2, 20);
            ds30Channel[20] = '\0';
        }
    }
    return c->highestLine;
}

int32_t Kxsle_Get_Thread_Info(int32_t start, uint32_t* threadId, int32_t* priority, char* description) {
    EnsureThreadRegistered();
    ProcessState& s = State();
    if (!s.threads || start < 0 || start > 255) return -1;
    if (start == 0) RemoveDeadProcessThreads();  // a listing starts here
    const uint32_t pid = platform::ProcessId();
    std::lock_guard<std::recursive_mutex> lock0(s.line0Lock);
    for (int i = start; i < 256; ++i) {
        const Kxsle_ThreadEntry& e = s.threads->threads[i];
        if (e.threadId != 0 && e.processId != pid) {
            if (threadId) *threadId = e.threadId;
            if (priority) *priority = e.priority;
            if (description) {
                std::memcpy(description, e.description, 40);
                description[39] = '\0';
            }
            return i + 1;
        }
    }
    return 0;
}

Kxsle_TraceLogRecord* Kxsle_Get_Buffer(uint32_t line) {
    EnsureThreadRegistered();
    if (line >= kLines) return nullptr;
    // A buffer cut short under us is not there any more: the line is
    // unavailable until a resize or a reopen gives it a new one.
    if (LineLost(line)) return nullptr;
    return MapLine(line);
}

uint32_t Kxsle_Get_Mapped_Slots(uint32_t line) {
    EnsureThreadRegistered();
    if (line >= kLines) return 0;
    LineMapping& m = State().lines[line];
    LineUse use(m);
    return use.base() ? use.slots() : 0;
}

// A resize in three steps, so that no writer, in any process, counts a
// record into a section that does not hold it:
//  1. every line that has a buffer gets its new section; when one cannot be
//     made nothing has changed;
//  2. those lines' capacities go to 0: their writers drop records (rather
//     than store them where no reader looks) until their line is moved;
//  3. the generation moves on, so writers attach the new sections at their
//     next call, and line by line the kept records are copied and the
//     capacity given back.
int Kxsle_Resize_Buffer(uint32_t newCount) {
    EnsureThreadRegistered();
    ProcessState& s = State();
    Kxsle_TraceControl* c = s.control;
    const uint64_t bytes = static_cast<uint64_t>(newCount) * KXSLEE_RECORD_SIZE;
    if (!c || newCount == 0 || bytes > UINT32_MAX) return 0;
    const int32_t generation = CurrentGeneration() + 1;

    std::vector<LineResize> plan;
    for (uint32_t line = 0; line <= c->highestLine && line < kLines; ++line) {
        Line0Guard lock0(s, line);
        if (!MapExisting(s, line)) continue;
        LineResize r{line, std::make_unique<CMemoryFile>(), 0};
        char16_t name[64];
        LineBufferName(name, 64, generation, line);
        if (r.fresh->Create(name, static_cast<uint32_t>(bytes), 1) != 0) return 0;
        r.slots = static_cast<uint32_t>(r.fresh->Get_Size() / KXSLEE_RECORD_SIZE);
        if (r.slots < newCount) return 0;
        plan.push_back(std::move(r));
    }

    for (LineResize& r : plan) {
        r.oldCapacity = c->lines[r.line].capacity;
        c->lines[r.line].capacity = 0;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    NextGeneration();
    c->defaultBufferSize = newCount;  // lines mapped from now on get the new size

    for (LineResize& r : plan) {
        Line0Guard lock0(s, r.line);
        MoveLine(s, r, newCount, generation);
    }
    return 1;
}

int32_t Kxsle_GetCRTAllocatedSize(void) { return 0; }

}  // extern "C"
