#pragma once
// Per-thread announcements of the shared objects a call is working with.
//
// A call that reads an object reached through an atomic pointer (a line's
// mapping, the compiled trigger list) announces it in one of its thread's
// slots, then checks that the pointer still designates it. Whoever replaces
// the object unpublishes it, makes every thread pass a barrier, and waits
// until no slot names it before freeing it. The announcing side costs two
// plain stores and a compiler barrier; the replacing side, which is rare,
// pays the system call and the scan.
//
// Besides the scoped slots, each thread has one announcement it keeps
// between calls (`held`, for the trigger list's matcher, which every trace
// call reads): it is rewritten only when the object changes, so the usual
// call only compares. Whoever replaces such an object cannot wait for it to
// be let go (a thread may not call again for a long time); it keeps the
// object and frees it once no thread holds it (HeldBySomeThread).
#include <atomic>
#include <cstdint>

#include "platform/barrier.h"

namespace tracecore {

constexpr unsigned kHazardSlots = 7;

struct alignas(64) HazardRecord {
    std::atomic<const void*> slots[kHazardSlots];
    std::atomic<const void*> held;  // kept between calls; see Hold()
    std::atomic<const void*> writing;  // the trace call's line; see WriteAnnouncement
    std::atomic<bool> active;
    uint32_t depth;      // slots in use; the owning thread only
    HazardRecord* next;  // fixed before the record is linked
};

// This thread's record, taken on first use; null once the thread is ending.
HazardRecord* AcquireThreadHazards();
// `__thread`: plain data, so reading it needs no C++ thread-local wrapper call.
extern __thread HazardRecord* t_hazards __attribute__((tls_model("initial-exec")));

inline HazardRecord* ThreadHazards() {
    HazardRecord* h = t_hazards;
    return __builtin_expect(h != nullptr, 1) ? h : AcquireThreadHazards();
}

// Returns once `busy()` turns false: spins briefly, then sleeps 50 us a time
// (the calls waited for last well under a microsecond).
void PauseBriefly(int spins);
template <class F>
void WaitWhile(F busy) {
    for (int spins = 0; busy(); ++spins) PauseBriefly(spins);
}

// Returns once no thread announces `object`. The caller has already made
// it unreachable from where it was published.
void WaitUntilUnannounced(const void* object);

// Whether some thread's kept announcement names `object`. The caller has
// made it unreachable from where it was published and called
// platform::ProcessBarrier() since.
bool HeldBySomeThread(const void* object);

// The object `source` designates, announced in this thread's kept slot,
// which it stays in after the call. Returns false when the thread is ending
// (the caller then takes its own fallback).
template <class T>
inline bool Hold(const std::atomic<T*>& source, T*& out) {
    HazardRecord* h = ThreadHazards();
    if (!h) return false;
    T* p = source.load(std::memory_order_acquire);
    while (h->held.load(std::memory_order_relaxed) != p) {
        h->held.store(p, std::memory_order_relaxed);
        platform::LightBarrier();
        p = source.load(std::memory_order_acquire);
    }
    out = p;
    return true;
}

// Announces in `slot` what `source` designates and returns it, once it is
// sure the announcement came before `source` was read for the last time.
template <class T>
inline T* Announce(std::atomic<const void*>& slot, const std::atomic<T*>& source) {
    T* p = source.load(std::memory_order_acquire);
    for (;;) {
        slot.store(p, std::memory_order_relaxed);
        platform::LightBarrier();
        T* again = source.load(std::memory_order_acquire);
        if (again == p) return p;
        p = again;
    }
}

// The trace call's announcement of the line it writes, in a slot of its
// own that needs no bookkeeping. A call that finds the slot taken (one
// nested in another, from a signal handler) leaves it to the outer call and
// takes the fallback, as HazardScope does without a slot.
class WriteAnnouncement {
public:
    WriteAnnouncement() = default;
    WriteAnnouncement(const WriteAnnouncement&) = delete;
    WriteAnnouncement& operator=(const WriteAnnouncement&) = delete;
    ~WriteAnnouncement() {
        if (m_record) m_record->writing.store(nullptr, std::memory_order_release);
    }
    template <class T>
    bool Protect(const std::atomic<T*>& source, T*& out) {
        HazardRecord* h = ThreadHazards();
        if (!h || h->writing.load(std::memory_order_relaxed) != nullptr) return false;
        m_record = h;
        out = Announce(h->writing, source);
        return true;
    }

private:
    HazardRecord* m_record = nullptr;
};

// WriteAnnouncement's announcement once, without its bookkeeping, for the
// trace call's usual case: what `source` designates, announced in the write
// slot of `h` (this thread's record, or null), when the slot is free and
// `source` still designates it after the announcement. Null otherwise, the
// slot left free. A returned announcement ends with EndWriting(h).
template <class T>
inline T* TryAnnounceWriting(HazardRecord* h, const std::atomic<T*>& source) {
    if (__builtin_expect(!h || h->writing.load(std::memory_order_relaxed) != nullptr, 0)) return nullptr;
    T* p = source.load(std::memory_order_acquire);
    h->writing.store(p, std::memory_order_relaxed);
    platform::LightBarrier();
    if (__builtin_expect(p != nullptr && source.load(std::memory_order_acquire) == p, 1)) return p;
    h->writing.store(nullptr, std::memory_order_release);
    return nullptr;
}
inline void EndWriting(HazardRecord* h) { h->writing.store(nullptr, std::memory_order_release); }

// One announcement for a scope (scopes nest in the order they are made).
class HazardScope {
public:
    HazardScope() = default;
    HazardScope(const HazardScope&) = delete;
    HazardScope& operator=(const HazardScope&) = delete;
    ~HazardScope() { Release(); }

    // The object `source` designates, announced. Returns false (and
    // announces nothing) when the thread has no slot left or is ending:
    // the caller then uses its own fallback.
    template <class T>
    bool Protect(const std::atomic<T*>& source, T*& out) {
        HazardRecord* h = ThreadHazards();
        if (!h || h->depth >= kHazardSlots) return false;
        m_record = h;
        out = Announce(h->slots[h->depth++], source);
        return true;
    }

    void Release() {
        if (!m_record) return;
        m_record->slots[m_record->depth - 1].store(nullptr, std::memory_order_release);
        --m_record->depth;
        m_record = nullptr;
    }

private:
    HazardRecord* m_record = nullptr;
};

}  // namespace tracecore
