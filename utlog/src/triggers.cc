// Stop triggers: matching text records and running the actions that wait
// for their share of the buffer.
#include <cstring>
#include <set>

#include "internal.h"
#include "platform/text.h"

namespace utlog {
namespace {

// Reads at most 1024 bytes and keeps 127 UTF-16 units, so a filter sees only the beginning of a
// long text. Null becomes an empty string.
std::u16string Wide(const char* text) {
    if (!text) return {};
    std::u16string w = platform::ToUtf16(std::string_view(text, strnlen(text, 1024)));
    if (w.size() > 127) w.resize(127);
    return w;
}

void StopOwn(CRegistration& r) {
    platform::NamedMutexLock lock(r.mutex.get(), kMutexWaitMs);
    if (lock.held()) ApplyState(r, 0);
}

// Action 1 stops and action 2 saves; other values do nothing. A global action goes on to every
// component in the directory that can be opened. It must be called without a buffer mutex held, as
// it takes them itself.
void RunAction(CRegistration& r, const CPendingAction& a) {
    if (a.action != 1 && a.action != 2) return;
    if (!a.isGlobal) {
        if (a.action == 1) {
            StopOwn(r);
        } else {
            platform::NamedMutexLock lock(r.mutex.get(), kMutexWaitMs);
            if (lock.held()) SaveOwn(r, a.savePath + r.FileName());
        }
        return;
    }
    // StopOwn has released its mutex when it returns, so the loop can lock this component again if
    // the directory lists it; storing 0 twice does no harm.
    if (a.action == 1) StopOwn(r);
    // Each registration's own buffer mutex guards its state and its copy;
    // no two buffer mutexes are ever held at once.
    std::set<std::u16string> savedShared;
    for (const DirectoryEntry& e : ReadDirectory()) {
        std::unique_ptr<CForeign> f = OpenForeign(e.ctrlName);
        if (!f) continue;
        if (a.action == 1) {
            platform::NamedMutexLock lock(f->mutex.get(), kMutexWaitMs);
            if (lock.held()) {
                // Stopping needs no mapped buffer, so the two state fields are written directly.
                // Both are set, or the owner's QueryState would take the difference for a new
                // request.
                Store32(&f->status->currentState, 0u);
                Store32(&f->status->requestedState, 0u);
            }
            continue;
        }
        const bool shared = f->sharingMode == UTLOG_SHARED_BY_NAME;
        // Several directory entries can share one base name. The first is saved under that name
        // and the others are skipped, so the same file is not written repeatedly.
        if (shared && !savedShared.insert(f->base).second) continue;
        SaveForeign(*f, a.savePath + (shared ? f->base : f->instance));
    }
}

}  // namespace

// The first match in list order wins. The result points into list, so the caller has to keep the
// list alive while using it.
const CStopTrigger* FirstMatch(const TriggerList& list, uint32_t appId, const char* dn, const char* clid,
                               const char* text) {
    if (list.empty()) return nullptr;
    const std::u16string app = platform::ToUtf16(std::to_string(appId));
    const std::u16string wdn = Wide(dn), wclid = Wide(clid), wtext = Wide(text), event;
    for (const CStopTrigger& t : list)
        if (t.filter && t.filter->Match(filter::wide::StringView(app), wdn, wclid, wtext, event)) return &t;
    return nullptr;
}

uint32_t TriggerAmount(uint32_t size, int32_t percent) {
    const int32_t p = percent > 95 ? 95 : percent;
    // Dividing first loses the remainder: a size of 1,048,576 at 50 percent gives 10,485 * 50 =
    // 524,250. The product is made in 64 bits.
    return static_cast<uint32_t>(static_cast<int64_t>(size / 100) * p);
}

// Adds the bytes written since the last look and tells whether the awaited amount is reached. With
// size 1000, a move from 900 to 100 counts as 100 + 100 = 200 bytes. Equal offsets count as
// nothing.
bool AdvancePending(CPendingAction& p, uint32_t w, uint32_t size) {
    if (w >= p.lastOffset)
        p.written += w - p.lastOffset;
    else
        p.written += size - p.lastOffset + w;
    p.lastOffset = w;
    return p.written >= p.amount;
}

// Runs after each record, outside the buffer mutex: it reloads the triggers if asked to, queues an
// action when the text matches, and runs the actions whose amount has been reached.
void CheckRecord(CRegistration& r, const RecordArgs& a, const char* text) {
    ProcessState& p = Process();
    if (!r.ctrl || !r.status) return;
    const uint32_t reload = Load32(&r.ctrl->triggerReloadNumber);
    if (reload != p.lastReloadSeen.load(std::memory_order_relaxed)) {
        p.lastReloadSeen.store(reload, std::memory_order_relaxed);
        LoadStopTriggers(r);
    }
    if (r.ctrl->applyTriggers && a.kind == UTLOG_KIND_TEXT && text) {
        std::shared_ptr<const TriggerList> list;
        {
            std::lock_guard<std::mutex> guard(p.triggerLock);
            // The shared pointer is copied under the lock and matched without it; the list stays
            // alive even if a reload replaces it meanwhile.
            list = p.triggers;
        }
        if (const CStopTrigger* t = FirstMatch(*list, a.appId, a.dn, a.clid, text)) {
            CPendingAction pa;
            // Counting starts behind the record that matched. With 0 percent the amount is 0 and
            // the action is due in this same call.
            pa.lastOffset = Load32(&r.status->writeOffset);
            pa.amount = TriggerAmount(r.status->bufferSize, t->percent);
            pa.isGlobal = t->isGlobal;
            pa.action = t->action;
            pa.savePath = t->savePath;
            std::lock_guard<std::mutex> guard(p.pendingLock);
            p.pending.push_back(std::move(pa));
            p.pendingCount.store(static_cast<uint32_t>(p.pending.size()), std::memory_order_release);
        }
    }
    // Lets the usual record, with nothing pending, go by without taking pendingLock.
    if (p.pendingCount.load(std::memory_order_acquire) == 0) return;
    std::vector<CPendingAction> due;
    {
        std::lock_guard<std::mutex> guard(p.pendingLock);
        const uint32_t w = Load32(&r.status->writeOffset);
        const uint32_t size = r.status->bufferSize;
        for (auto it = p.pending.begin(); it != p.pending.end();) {
            if (AdvancePending(*it, w, size)) {
                due.push_back(std::move(*it));
                it = p.pending.erase(it);
            } else {
                ++it;
            }
        }
        p.pendingCount.store(static_cast<uint32_t>(p.pending.size()), std::memory_order_release);
    }
    // The due actions run after pendingLock is released, because they wait for buffer mutexes and
    // write files, which would hold up other threads.
    for (const CPendingAction& pa : due) RunAction(r, pa);
}

}  // namespace utlog
