/*
 * Keeps a process-wide list of announcement records and scans it for code that wants to free a
 * shared object. AcquireThreadHazards takes a record on a thread's first use and caches it in
 * `t_hazards`, where the header's inline code finds it. The replacing side unpublishes its object,
 * then waits here for the slots to let go or asks about kept announcements.
 */
#include "hazard.h"

#include <ctime>

namespace tracecore {

__thread HazardRecord* t_hazards __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// Records are never freed: a thread that ends gives its record back for the
// next thread to take, so a scan never meets freed memory.
std::atomic<HazardRecord*> g_records{nullptr};

// Hands the record back when the thread ends. Calls made after that (from
// other thread-local destructors) take their fallbacks.
__attribute__((tls_model("initial-exec"))) thread_local bool t_ended = false;

struct RecordOwner {
    HazardRecord* record = nullptr;
    ~RecordOwner() {
        t_hazards = nullptr;
        t_ended = true;
        if (!record) return;
        for (auto& s : record->slots) s.store(nullptr, std::memory_order_relaxed);
        record->held.store(nullptr, std::memory_order_relaxed);
        record->writing.store(nullptr, std::memory_order_relaxed);
        record->depth = 0;
        // Comes last: once the flag is clear, TakeRecord may give the record to another thread,
        // whose announcements the stores above would wipe.
        record->active.store(false, std::memory_order_release);
    }
};
thread_local RecordOwner t_owner;

HazardRecord* TakeRecord() {
    for (HazardRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        bool expected = false;
        // The plain load passes over taken records cheaply; if two threads see the same free one,
        // the exchange lets one win.
        if (!r->active.load(std::memory_order_relaxed) &&
            r->active.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return r;
    }
    auto* r = new HazardRecord;
    for (auto& s : r->slots) s.store(nullptr, std::memory_order_relaxed);
    r->held.store(nullptr, std::memory_order_relaxed);
    r->writing.store(nullptr, std::memory_order_relaxed);
    // Marked taken before it is linked, so no other thread can claim it.
    r->active.store(true, std::memory_order_relaxed);
    r->depth = 0;
    HazardRecord* head = g_records.load(std::memory_order_relaxed);
    do {
        r->next = head;
    } while (!g_records.compare_exchange_weak(head, r, std::memory_order_release, std::memory_order_relaxed));
    return r;
}

bool Announced(const void* object) {
    for (HazardRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next) {
        if (r->writing.load(std::memory_order_acquire) == object) return true;
        for (const auto& s : r->slots)
            if (s.load(std::memory_order_acquire) == object) return true;
    }
    return false;
}

}  // namespace

bool HeldBySomeThread(const void* object) {
    for (HazardRecord* r = g_records.load(std::memory_order_acquire); r; r = r->next)
        if (r->held.load(std::memory_order_acquire) == object) return true;
    return false;
}

HazardRecord* AcquireThreadHazards() {
    if (t_ended) return nullptr;
    RecordOwner& owner = t_owner;  // registers the destructor
    if (!owner.record) owner.record = TakeRecord();
    t_hazards = owner.record;
    return t_hazards;
}

void PauseBriefly(int spins) {
    // Spins 0 to 64 return at once, so WaitWhile tests its condition 66 times before the first
    // sleep.
    if (spins > 64) {
        struct timespec ts {0, 50000};
        nanosleep(&ts, nullptr);
    }
}

void WaitUntilUnannounced(const void* object) {
    if (!object) return;
    // Announcers issue only a compiler barrier, so without this the scan could miss a slot still
    // in another processor's store buffer.
    platform::ProcessBarrier();
    WaitWhile([object] { return Announced(object); });
}

}  // namespace tracecore
