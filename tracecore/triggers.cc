// Triggers: stored in the registry, reloaded by every tracing process when
// the change count moves, checked on every trace call, and acting once their
// share of the buffer has been written after the match.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shared_atomic.h"
#include "platform/text.h"
#include "state.h"
#include "trigger_match.h"
#include "tracecore.h"

namespace tracecore {
void ReportFileFailure(const char* what, const std::string& path, int error) {
    std::fprintf(stderr, "kxslee: %s %s: %s\n", what, path.c_str(), std::strerror(error));
}

namespace {

struct PendingTrigger {
    uint64_t lastOffset;  // byte offset of the slot of the last call seen for the line
    uint64_t travelled;   // bytes the write position moved since the match
    uint64_t threshold;   // bytes to travel before acting (64-bit: large buffers overflow 32)
    uint8_t isGlobal;
    int32_t option;
    std::string saveOnPath;
};

// One loaded trigger list with its compiled form. Replaced whole on reload;
// a thread matching against it announces it (hazard.h) or, with no slot
// free, holds the reload lock.
struct TriggerSnapshot {
    Kxsle_TriggerList list;
    std::unique_ptr<TriggerMatcher> matcher;
};

struct TriggerState {
    std::mutex reloadLock;
    std::atomic<TriggerSnapshot*> current{nullptr};
    // Matchers of replaced lists that some thread may still hold (the
    // trace call's dismissal keeps the one it used; hazard.h). Under
    // reloadLock; freed at a later reload once no thread holds them.
    std::vector<std::unique_ptr<TriggerMatcher>> retiredMatchers;
    // Touched only by the threads writing the line (line 0: under the line-0 lock).
    std::vector<PendingTrigger> pending[kLines];
};

TriggerState* g_triggers = nullptr;

// The filter text of a trigger in UTF-16, from whichever build it holds.
bool FilterText(const Kxsle_Trigger& t, std::u16string& out) {
    if (t.condition) {
        out = t.condition->GetText();
        return true;
    }
    if (t.narrowCondition) {
        out = platform::ToUtf16(t.narrowCondition->GetText());
        return true;
    }
    return false;
}

// A UTF-16 text value: asked for its size first, read when present and not
// empty, taken up to its terminator. Empty when missing.
std::u16string ReadText(const platform::reg::Key& key, const std::string& name) {
    std::size_t size = 0;
    uint32_t type = 0;
    if (key.QueryValue(name, &type, nullptr, &size) != platform::reg::kOk || size == 0) return {};
    std::vector<uint8_t> data;
    if (key.QueryValue(name, &type, &data) != platform::reg::kOk) return {};
    return platform::FromUtf16LeBytes(data, true);
}

template <class T>
T ReadFixed(const platform::reg::Key& key, const std::string& name) {
    std::vector<uint8_t> data;
    uint32_t type = 0;
    T value = 0;
    if (key.QueryValue(name, &type, &data) == platform::reg::kOk) {
        // Little-endian, as many bytes as the value has up to the field's size.
        for (std::size_t i = 0; i < sizeof(T) && i < data.size(); ++i)
            value = static_cast<T>(value | (static_cast<uint64_t>(data[i]) << (8 * i)));
    }
    return value;
}

// The record's texts are UTF-8 and a filter's 16-bit text converts to UTF-8
// exactly, so the single-byte build of each trigger's filter, matched against
// the record's own bytes, answers as the 16-bit build would (case is folded
// for ASCII only in both) without widening every text of every call.
std::vector<filter::narrow::FilterPtr> CompileForRecords(const Kxsle_TriggerList& list) {
    std::vector<filter::narrow::FilterPtr> out;
    out.reserve(list.size());
    for (const Kxsle_Trigger& t : list) {
        filter::narrow::FilterPtr f;
        try {
            if (t.condition) f = boost::make_shared<filter::narrow::CManualFilter>(platform::ToUtf8(t.condition->GetText()));
        } catch (...) {
        }
        out.push_back(f);
    }
    return out;
}

void SaveLines(uint32_t line, bool global, const std::string& saveOnPath) {
    // The folder as the user wrote it, then mapped to this machine.
    std::string folder = saveOnPath;
    const bool linuxForm = !folder.empty() && folder[0] == '/';
    const char sep = linuxForm ? '/' : '\\';
    if (!folder.empty() && folder.back() != sep) folder.push_back(sep);
    Kxsle_TraceControl* c = State().control;
    if (!c) return;
    const uint32_t first = global ? 0 : line;
    const uint32_t last = global ? c->highestLine : line;
    for (uint32_t l = first; l <= last; ++l) {
        const std::string path = platform::MapPath(folder + "Line" + std::to_string(l) + ".xml");
        if (path.size() >= PATH_MAX) continue;  // would not fit: no file for it
        // The name is built here and opened directly; no shell ever sees it.
        // Written under a new name beside it, then renamed into place: a
        // link or file someone planted at the name is replaced, never written.
        std::string temp;
        FILE* f = platform::WriteStream(platform::CreateReplacement(path, temp));
        if (!f) {
            ReportFileFailure("the trace of a line could not be saved to", path, errno);
            continue;
        }
        Kxsle_SaveXMLBuffer(static_cast<int32_t>(l), f);
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) != 0 || failed || !platform::CommitFile(temp, path)) {
            // A saved trace that is cut short is not left to pass for a whole one.
            const int error = errno;
            platform::RemoveFile(temp);
            ReportFileFailure("the trace of a line could not be saved to", path, error);
        }
    }
}

void Act(uint32_t line, const PendingTrigger& p) {
    Kxsle_TraceControl* c = State().control;
    if (!c) return;
    if (p.option == 0 || p.option == 1) {
        const uint32_t first = p.isGlobal ? 0 : line;
        const uint32_t last = p.isGlobal ? c->highestLine : line;
        for (uint32_t l = first; l <= last; ++l) {
            uint8_t mask = 0;
            Kxsle_Get_Trace_Mode(l, &mask);
            Kxsle_Set_Trace_Mode(l, p.option == 0 ? 1 : 0, mask);
        }
    } else if (p.option == 2) {
        SaveLines(line, p.isGlobal != 0, p.saveOnPath);
    }
    if (c->notifyThreadId != 0)
        Notify(c->triggerMessage, (line & 0xFFFF) | (static_cast<uint64_t>(p.isGlobal) << 16),
               static_cast<int64_t>(p.option));
}

TriggerSnapshot* LoadSnapshot() {
    auto* snapshot = new TriggerSnapshot;
    Kxsle_LoadTriggers(&snapshot->list);
    snapshot->matcher = std::make_unique<TriggerMatcher>(CompileForRecords(snapshot->list));
    return snapshot;
}

// Reloads the list for a moved change count. A thread that finds another
// one reloading goes on with the list it has: it never waits on the store.
void Reload(TriggerState& t, TriggerGate& gate, int32_t changeCount) {
    std::unique_lock<std::mutex> lock(t.reloadLock, std::try_to_lock);
    if (!lock || changeCount == gate.loadedChangeCount.load(std::memory_order_relaxed)) return;
    TriggerSnapshot* fresh = LoadSnapshot();
    gate.listSize.store(fresh->list.size(), std::memory_order_release);
    gate.matcher.store(fresh->matcher.get(), std::memory_order_release);
    TriggerSnapshot* old = t.current.exchange(fresh, std::memory_order_acq_rel);
    gate.loadedChangeCount.store(changeCount, std::memory_order_release);
    // Waits for the calls that announced the old list for their scope.
    WaitUntilUnannounced(old);
    if (old) t.retiredMatchers.push_back(std::move(old->matcher));
    delete old;
    // The trace call's dismissal keeps the matcher it used between calls,
    // so a replaced one goes once no thread holds it any more.
    auto& retired = t.retiredMatchers;
    if (!retired.empty()) platform::ProcessBarrier();
    for (std::size_t i = 0; i < retired.size();) {
        if (HeldBySomeThread(retired[i].get())) {
            ++i;
        } else {
            retired[i] = std::move(retired.back());
            retired.pop_back();
        }
    }
}

// The triggers of `snapshot` that match the record become pending.
__attribute__((noinline)) void AddMatches(TriggerState& t, uint32_t line, const TriggerSnapshot& snapshot,
                                          uint64_t slotOffset, const RecordTexts& texts) {
    const Kxsle_TraceControl* c = State().control;
    const uint64_t bufferBytes = uint64_t(c->defaultBufferSize) * KXSLEE_RECORD_SIZE;
    std::vector<PendingTrigger>& pending = t.pending[line];
    snapshot.matcher->Match(texts, [&](std::size_t k) {
        const Kxsle_Trigger& trig = snapshot.list[k];
        const uint64_t percent = static_cast<uint32_t>(trig.bufferPercent);
        pending.push_back(PendingTrigger{slotOffset, 0, percent * bufferBytes / 100, trig.isGlobal, trig.option,
                                         trig.saveOnPath});
    });
}

// The same on a thread with no hazard slot left: under the reload lock,
// which keeps the list from being replaced.
__attribute__((noinline)) void AddMatchesLocked(TriggerState& t, uint32_t line, uint64_t slotOffset,
                                                const RecordTexts& texts) {
    std::lock_guard<std::mutex> lock(t.reloadLock);
    if (const TriggerSnapshot* snapshot = t.current.load(std::memory_order_acquire))
        AddMatches(t, line, *snapshot, slotOffset, texts);
}

// Moves the line's pending triggers on by the slots written since the last
// call, and acts on those that have gone their share of the buffer.
__attribute__((noinline)) void AdvancePending(TriggerState& t, TriggerGate& gate, uint32_t line, uint64_t slotOffset) {
    const uint64_t bufferBytes = uint64_t(State().control->defaultBufferSize) * KXSLEE_RECORD_SIZE;
    std::vector<PendingTrigger>& pending = t.pending[line];
    // Acting may export or switch lines; it runs holding no trigger list.
    for (std::size_t i = 0; i < pending.size();) {
        PendingTrigger& p = pending[i];
        p.travelled += slotOffset >= p.lastOffset ? slotOffset - p.lastOffset : slotOffset + bufferBytes - p.lastOffset;
        p.lastOffset = slotOffset;
        if (p.travelled < p.threshold) {
            ++i;
            continue;
        }
        PendingTrigger acting = std::move(p);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        Act(line, acting);
    }
    // Stored only when it changes: the counts of neighbouring lines share a
    // cache line, and their writers run on other cores.
    const auto count = static_cast<uint32_t>(pending.size());
    if (gate.pendingCount[line].load(std::memory_order_relaxed) != count)
        gate.pendingCount[line].store(count, std::memory_order_relaxed);
}

}  // namespace

void InitTriggers() {
    g_triggers = new TriggerState;
    TriggerSnapshot* first = LoadSnapshot();
    State().triggerGate.listSize.store(first->list.size(), std::memory_order_release);
    State().triggerGate.matcher.store(first->matcher.get(), std::memory_order_release);
    g_triggers->current.store(first, std::memory_order_release);
}

// Kept small: most records match no trigger and leave here.
void CheckTriggers(uint32_t line, int32_t changeCount, uint64_t slotOffset, const RecordTexts& texts) {
    TriggerState* t = g_triggers;
    ProcessState& s = State();
    TriggerGate& gate = s.triggerGate;
    if (!t || !s.control) return;
    if (changeCount != gate.loadedChangeCount.load(std::memory_order_acquire)) Reload(*t, gate, changeCount);
    if (gate.listSize.load(std::memory_order_acquire) != 0) {
        HazardScope scope;
        TriggerSnapshot* snapshot = nullptr;
        if (!scope.Protect(t->current, snapshot))
            AddMatchesLocked(*t, line, slotOffset, texts);
        else if (snapshot && !snapshot->matcher->Dismisses(texts))
            AddMatches(*t, line, *snapshot, slotOffset, texts);
    }
    if (!t->pending[line].empty() || gate.pendingCount[line].load(std::memory_order_relaxed) != 0)
        AdvancePending(*t, gate, line, slotOffset);
}

}  // namespace tracecore

using namespace tracecore;

extern "C" {

void Kxsle_SaveTriggers(Kxsle_TriggerList list) {
    EnsureThreadRegistered();
    std::unique_ptr<platform::reg::Key> key;
    if (platform::reg::Key::Create(KXSLEE_TRIGGER_KEY, key) != platform::reg::kOk || !key) return;
    key->SetDword("TriggerNumber", static_cast<uint32_t>(list.size()));
    uint32_t written = 0;
    for (const Kxsle_Trigger& t : list) {
        std::u16string text;
        if (!FilterText(t, text)) break;  // a trigger must have a filter: the list ends here
        const std::string prefix = "Trigger_" + std::to_string(written);
        const std::vector<uint8_t> filterBytes = platform::ToUtf16LeBytes(text);
        const uint8_t isGlobal = t.isGlobal;
        uint8_t option[4], percent[4];
        for (int b = 0; b < 4; ++b) {
            option[b] = static_cast<uint8_t>(static_cast<uint32_t>(t.option) >> (8 * b));
            percent[b] = static_cast<uint8_t>(static_cast<uint32_t>(t.bufferPercent) >> (8 * b));
        }
        using platform::reg::kRegBinary;
        if (key->SetValue(prefix + "_Filter", kRegBinary, filterBytes.data(), filterBytes.size()) != 0 ||
            key->SetValue(prefix + "_IsGlobal", kRegBinary, &isGlobal, 1) != 0 ||
            key->SetValue(prefix + "_Option", kRegBinary, option, 4) != 0 ||
            key->SetValue(prefix + "_BufferSize", kRegBinary, percent, 4) != 0)
            break;
        if (t.option == 2) {
            const std::vector<uint8_t> path = platform::ToUtf16LeBytes(platform::ToUtf16(t.saveOnPath));
            if (key->SetValue(prefix + "_SaveOnPath", kRegBinary, path.data(), path.size()) != 0) break;
        }
        ++written;
    }
    // A list cut short must not leave a count that sends loaders to the
    // values of an older list.
    if (written != list.size()) key->SetDword("TriggerNumber", written);
    if (Kxsle_TraceControl* c = State().control) platform::SharedAddFetch32(&c->triggerChangeCount, 1);
}

int32_t Kxsle_LoadTriggers(Kxsle_TriggerList* list) { return Kxsle_LoadTriggersCounted(list, nullptr); }

int32_t Kxsle_LoadTriggersCounted(Kxsle_TriggerList* list, uint32_t* storedCount) {
    EnsureThreadRegistered();
    if (storedCount) *storedCount = 0;
    if (!list) return platform::reg::kInvalidParameter;
    list->clear();
    std::unique_ptr<platform::reg::Key> key;
    const long rc = platform::reg::Key::Open(KXSLEE_TRIGGER_KEY, key);
    if (rc != platform::reg::kOk || !key) return static_cast<int32_t>(rc ? rc : platform::reg::kNotFound);
    const uint32_t count = ReadFixed<uint32_t>(*key, "TriggerNumber");
    if (storedCount) *storedCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string prefix = "Trigger_" + std::to_string(i);
        Kxsle_Trigger t;
        try {
            const std::u16string text = ReadText(*key, prefix + "_Filter");
            t.condition = boost::make_shared<filter::wide::CManualFilter>(std::u16string_view(text));
        } catch (...) {
            break;  // a text that does not parse (or none) ends loading here
        }
        t.isGlobal = ReadFixed<uint8_t>(*key, prefix + "_IsGlobal");
        t.option = ReadFixed<int32_t>(*key, prefix + "_Option");
        t.bufferPercent = ReadFixed<int32_t>(*key, prefix + "_BufferSize");
        if (t.option == 2) t.saveOnPath = platform::ToUtf8(ReadText(*key, prefix + "_SaveOnPath"));
        list->push_back(std::move(t));
    }
    return 0;
}

}  // extern "C"
