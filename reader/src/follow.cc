#include "tracereader/follow.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <queue>

#include "tracetext/timefmt.h"

namespace tracereader {
namespace {

// Records the writer stored between two observations of the counters,
// modulo whole laps (which the counters cannot show).
uint64_t Distance(uint32_t capacity, uint32_t lastWriteCount, bool lastWrapped, uint32_t writeCount, bool wrapped) {
    if (!wrapped) return writeCount - lastWriteCount;
    if (lastWrapped) return (uint64_t(writeCount) + capacity - lastWriteCount) % capacity;
    return uint64_t(capacity - lastWriteCount) + writeCount;
}

// The buffer went back: emptied, unless it is the writer's first wrap seen
// between its two stores (count first, flag second).
bool WentBack(uint32_t lastWriteCount, bool lastWrapped, uint32_t writeCount, bool wrapped) {
    return !wrapped && (lastWrapped || writeCount < lastWriteCount);
}

bool SameRecord(const Kxsle_TraceLogRecord& a, const Kxsle_TraceLogRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

LineFollower::LineFollower(CLineBufferSource& source, bool fromStart) : m_source(source), m_fromStart(fromStart) {}

// Reads the counters, clamped to the slots read from; looks again for a
// moment when they seem to have gone back, which the writer's first wrap can
// show for an instant.
bool LineFollower::ReadSettled(Counters& c, uint32_t capacity) {
    for (int attempt = 0;; ++attempt) {
        if (!m_source.GetBufferSize(c.size, c.count, c.wrapped)) return false;
        if (c.count > capacity) c.count = capacity;
        if (c.wrapped && c.count == 0) c.wrapped = false;  // emptied between its two stores
        if (attempt >= 3 || !m_started || !WentBack(m_lastWriteCount, m_lastWrapped, c.count, c.wrapped))
            return true;
        struct timespec ts {0, 200000};
        nanosleep(&ts, nullptr);
    }
}

// Whether the record in the slot the writer composes in next is whole: the
// slot still holds what was copied, and a moment later the writer has
// stored nothing since the counters `c` were read and the slot is still
// unchanged. A writer stopped in the middle of composing (it composes a
// record before it counts it) leaves a half-written record that does not
// change by itself; a writer that goes on changes the slot or the counters.
// The wait is paid only when a reader has fallen a whole buffer behind, or
// reads a full buffer for the first time.
//
// A writer that stored records since the last poll (`writerMoved`) is
// watched ten times as long, a step at a time: on a busy machine it can be
// stopped half-way through a record for several milliseconds, and while it
// goes on, the first step already shows it.
//
// A live line's records are in time order, so the oldest is no newer than
// the one after it. A record in that slot that is newer was written after
// it: the writer's next record, which it has begun (its time is stored
// before its texts) and not counted. That tells a writer stopped for good
// in the middle of a record (a stopped or killed process), which no wait
// can tell.
bool LineFollower::WriterIdle(const Ring& ring, const Counters& c, uint64_t composing,
                              const Kxsle_TraceLogRecord& copy, bool writerMoved) {
    if (!SameRecord(ring.At(composing), copy)) return false;
    if (m_source.InTimeOrder() && ring.slots > 1) {
        Kxsle_TimeB next;
        std::memcpy(&next, &ring.At(composing + 1).timeStamp, sizeof next);
        if (tracetext::RecordTimeMs(copy.timeStamp) > tracetext::RecordTimeMs(next)) return false;
    }
    const int steps = writerMoved ? 10 : 1;
    for (int step = 0; step < steps; ++step) {
        if (m_idleCheckMs > 0) SleepMs(m_idleCheckMs);
        Counters now;
        if (!ReadSettled(now, ring.slots) || now != c) return false;
        if (!SameRecord(ring.At(composing), copy)) return false;
    }
    return true;
}

uint64_t LineFollower::AfterLastTime(const Ring& ring, uint64_t pos, uint64_t head) const {
    if (!m_hasLastTime) return pos;
    while (pos < head && tracetext::RecordTimeMs(ring.At(pos).timeStamp) <= m_lastTimeMs) ++pos;
    return pos;
}

void LineFollower::Resync(const Ring& ring, PollResult& r) {
    const uint64_t head = ring.Head();
    const uint64_t oldest = ring.Oldest();
    uint64_t pos;
    if (!m_started) {
        // Back after the line had no buffer (released, or the SLEE
        // restarted): what it holds may be what was read before.
        pos = m_fromStart ? AfterLastTime(ring, oldest, head) : head;
        // Following only what comes next: what the buffer holds now counts
        // as read, should it come back after a resize or a reopen.
        if (!m_fromStart && head > oldest && HoldsRecord(ring.At(head - 1))) {
            m_lastTimeMs = tracetext::RecordTimeMs(ring.At(head - 1).timeStamp);
            m_hasLastTime = true;
        }
    } else {
        // The buffers were replaced (a resize keeps the newest records):
        // carry on after the last record read, when it is still there.
        r.emptied = true;
        pos = oldest;
        bool found = false;
        if (m_hasLast) {
            for (uint64_t q = head; q > oldest; --q) {
                if (SameRecord(ring.At(q - 1), m_last)) {
                    pos = q;
                    found = true;
                    break;
                }
            }
        }
        // Not there (the resize left it out, or it was overwritten): the
        // records the new buffer kept that were read already are older.
        if (!found) pos = AfterLastTime(ring, oldest, head);
    }
    m_started = true;
    m_mayRepeat = true;
    m_capacity = ring.slots;
    m_head = head;
    m_pos = pos;
}

PollResult LineFollower::Poll(std::vector<Kxsle_TraceLogRecord>& out, const RecordSelector& select) {
    const std::size_t from = out.size();
    const PollResult r = PollOnce(out, select);
    if (r.emptied) m_mayRepeat = true;
    if (m_source.InTimeOrder()) DropSeen(out, from);
    m_mayRepeat = false;
    return r;
}

// A line has one writer, so its records come in time order. A buffer read
// a second time (after a resize, a reopen, or an emptying misjudged) would
// hand out records again, older than the last one: they are left out. A
// clock set back by more than kClockStepMs is taken as such, and records
// from then on are handed out. Records a poll reads in passing from the
// last position are all new, even the same text twice in one millisecond:
// those polls are not checked.
void LineFollower::DropSeen(std::vector<Kxsle_TraceLogRecord>& out, std::size_t from) {
    constexpr int64_t kClockStepMs = 10000;
    constexpr std::size_t kSameMsKept = 256;
    if (m_mayRepeat && m_hasEmitted) {
        std::size_t keep = from;
        for (std::size_t i = from; i < out.size(); ++i) {
            const Kxsle_TraceLogRecord& rec = out[i];
            const int64_t t = tracetext::RecordTimeMs(rec.timeStamp);
            if (t < m_emittedMs && m_emittedMs - t <= kClockStepMs) continue;
            if (t == m_emittedMs && std::any_of(m_sameMs.begin(), m_sameMs.end(),
                                                [&](const Kxsle_TraceLogRecord& s) { return SameRecord(s, rec); }))
                continue;
            if (keep != i) out[keep] = rec;
            ++keep;
        }
        out.resize(keep);
    }
    if (out.size() == from) return;
    // The newest records of the last millisecond handed out, this poll's
    // after those of earlier polls in the same millisecond.
    const int64_t last = tracetext::RecordTimeMs(out.back().timeStamp);
    std::size_t first = out.size() - 1;
    while (first > from && out.size() - first < kSameMsKept &&
           tracetext::RecordTimeMs(out[first - 1].timeStamp) == last)
        --first;
    if (!m_hasEmitted || last != m_emittedMs || first > from) m_sameMs.clear();
    m_sameMs.insert(m_sameMs.end(), out.begin() + static_cast<std::ptrdiff_t>(first), out.end());
    if (m_sameMs.size() > kSameMsKept)
        m_sameMs.erase(m_sameMs.begin(), m_sameMs.end() - static_cast<std::ptrdiff_t>(kSameMsKept));
    m_emittedMs = last;
    m_hasEmitted = true;
}

PollResult LineFollower::PollOnce(std::vector<Kxsle_TraceLogRecord>& out, const RecordSelector& select) {
    PollResult r;
    Ring ring = m_source.GetRing();
    if (!ring.Readable()) {
        // No buffer now (released, or not created yet): whatever appears
        // later is new.
        if (m_started) {
            m_started = false;
            m_fromStart = true;
            m_hasLast = false;
        }
        return r;
    }
    const uint32_t capacity = ring.slots;
    r.available = true;
    r.capacity = capacity;

    Counters c{ring.slots, ring.count, ring.wrapped};
    bool writerMoved = false;  // stored records since the last poll
    if (!m_started || ring.epoch != m_epoch || capacity != m_capacity) {
        if (!ReadSettled(c, capacity)) return PollResult{};
        ring.count = c.count;
        ring.wrapped = c.wrapped;
        Resync(ring, r);
        m_epoch = ring.epoch;
    } else {
        if (!ReadSettled(c, capacity)) return PollResult{};
        // Counters of a newer generation's buffer do not describe the
        // mapping read from: the next poll starts over in the new one.
        if (m_source.GetEpoch() != ring.epoch) return r;
        const uint64_t headBefore = m_head;
        for (int look = 0;; ++look) {
            if (WentBack(m_lastWriteCount, m_lastWrapped, c.count, c.wrapped)) {
                // Emptied: every record now in the buffer is new.
                r.emptied = true;
                m_head = c.count;
                m_pos = 0;
                m_hasLast = false;
                break;
            }
            m_head = headBefore + Distance(capacity, m_lastWriteCount, m_lastWrapped, c.count, c.wrapped);
            // Unless the writer has reached it, the slot of the last record
            // read still holds it.
            if (!m_hasLast || m_pos == 0 || m_pos - 1 + capacity <= m_head || SameRecord(ring.At(m_pos - 1), m_last))
                break;
            // It does not. If the counters did not move meanwhile, the writer
            // went round once more than they show (or, not wrapped, the
            // buffer was emptied and filled again past where we were). If
            // they moved, the writer may just have reached the slot: look
            // again from where it is now.
            Counters now;
            if (!ReadSettled(now, capacity)) return PollResult{};
            if (now == c || look >= 8) {
                if (c.wrapped) {
                    m_head += capacity;
                } else {
                    r.emptied = true;
                    m_head = c.count;
                    m_pos = 0;
                }
                break;
            }
            c = now;
        }
        writerMoved = m_head != headBefore;
    }
    m_lastWriteCount = c.count;
    m_lastWrapped = c.wrapped;

    const uint64_t oldest = m_head - std::min<uint64_t>(m_head, capacity);
    const uint64_t from = std::max(m_pos, oldest);
    r.lost += from - m_pos;
    const std::size_t n = static_cast<std::size_t>(m_head - from);
    r.visited = n;
    if (n == 0) {
        m_pos = m_head;
        return r;
    }
    // The copy area grows to what a poll needs, up to a block: many quiet
    // lines followed at once (a viewer's windows) keep it small.
    const std::size_t need = static_cast<std::size_t>(std::min<uint64_t>(kBlock, n));
    if (m_copies.size() < need) {
        m_copies.resize(need);
        m_taken.resize(need);
    }
    // Room for all of them at once when all will be taken: a full buffer
    // read for the first time is not copied again at every doubling.
    if (select.AcceptsAll()) out.reserve(out.size() + n);

    // Records are read a block at a time: copied out of the buffer, selected
    // from the copy, then vouched for. After each block the counters are
    // read again and every copy is compared with its slot. A slot the writer
    // has reached since our first look, or whose bytes changed (the writer
    // went round more often than the counters can show), may hold a newer
    // or a half-written record; since the writer moves the same way as we
    // read, so may every slot before it. Those records are withdrawn and
    // counted; the rest were whole when they were compared.
    m_hasLast = false;
    bool lappedMeanwhile = false;
    for (uint64_t blockFrom = from; blockFrom < m_head;) {
        const std::size_t m = static_cast<std::size_t>(std::min<uint64_t>(kBlock, m_head - blockFrom));
        const uint32_t first = static_cast<uint32_t>(blockFrom % capacity);
        const std::size_t untilEnd = std::min<std::size_t>(m, capacity - first);
        std::memcpy(m_copies.data(), ring.base + first, untilEnd * sizeof(Kxsle_TraceLogRecord));
        if (m > untilEnd)
            std::memcpy(m_copies.data() + untilEnd, ring.base, (m - untilEnd) * sizeof(Kxsle_TraceLogRecord));

        const std::size_t outStart = out.size();
        for (std::size_t i = 0; i < m; ++i) {
            m_taken[i] = out.size();
            // A slot that holds no record is skipped.
            if (HoldsRecord(m_copies[i]) && select.Accept(m_copies[i])) out.push_back(m_copies[i]);
        }

        std::size_t drop = 0;
        bool emptied = false;
        Counters after;
        const bool settled = ReadSettled(after, capacity);
        if (settled && m_source.GetEpoch() != ring.epoch) {
            // Resized while we read: the counters are the new buffer's. The
            // block is left for the next poll, which carries on in the new
            // buffer after the last record handed out.
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(outStart), out.end());
            return r;
        }
        if (!settled || after.size == 0 ||
            WentBack(c.count, c.wrapped, after.count, after.wrapped)) {
            // Emptied or released while we read: the writer may have started
            // again anywhere in the buffer.
            drop = m;
            emptied = true;
        } else {
            const uint64_t head2 = m_head + Distance(capacity, c.count, c.wrapped, after.count, after.wrapped);
            int64_t limit = static_cast<int64_t>(blockFrom) - 1;  // last position withdrawn
            if (head2 >= capacity) {
                // Positions before head2 - capacity share their slot with a
                // record stored since our first look; the one at it, with the
                // record the writer composes next.
                const uint64_t composing = head2 - capacity;
                limit = std::max<int64_t>(limit, static_cast<int64_t>(composing));
                if (composing >= blockFrom && composing < blockFrom + m &&
                    WriterIdle(ring, after, composing, m_copies[composing - blockFrom], writerMoved))
                    limit = static_cast<int64_t>(composing) - 1;
            }
            const int64_t reached = limit;  // what the counters explain
            for (std::size_t i = m; i-- > 0;) {
                const int64_t pos = static_cast<int64_t>(blockFrom + i);
                if (pos <= limit) break;
                if (!SameRecord(ring.At(blockFrom + i), m_copies[i])) {
                    limit = pos;
                    break;
                }
            }
            // A changed slot the counters did not explain when they were read:
            // either the writer went on since, or it went round while we read,
            // further than they can show. Where it stands now tells which.
            if (limit > reached && limit > static_cast<int64_t>(head2) - static_cast<int64_t>(capacity)) {
                Counters now;
                if (ReadSettled(now, capacity) && !WentBack(c.count, c.wrapped, now.count, now.wrapped)) {
                    const uint64_t head3 = m_head + Distance(capacity, c.count, c.wrapped, now.count, now.wrapped);
                    if (limit > static_cast<int64_t>(head3) - static_cast<int64_t>(capacity)) lappedMeanwhile = true;
                }
            }
            const int64_t k = limit - static_cast<int64_t>(blockFrom) + 1;
            drop = k <= 0 ? 0 : std::min<std::size_t>(m, static_cast<std::size_t>(k));
        }
        if (drop > 0) {
            const std::size_t cut = drop < m ? m_taken[drop] : out.size();
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(outStart), out.begin() + static_cast<std::ptrdiff_t>(cut));
        }
        if (emptied) {
            r.emptied = true;
            break;
        }
        r.lost += drop;
        m_hasLast = drop < m;
        if (m_hasLast) m_last = m_copies[m - 1];
        for (std::size_t i = m; i-- > drop;) {
            if (HoldsRecord(m_copies[i])) {
                const int64_t t = tracetext::RecordTimeMs(m_copies[i].timeStamp);
                if (!m_hasLastTime || t > m_lastTimeMs) m_lastTimeMs = t;
                m_hasLastTime = true;
                break;
            }
        }
        blockFrom += m;
    }
    m_pos = m_head;
    if (lappedMeanwhile) {
        // What the buffer holds now is at least a lap newer than the
        // counters say: the next poll reads all of it.
        m_head += capacity;
        m_hasLast = false;
    }
    return r;
}

// ---- Merging -------------------------------------------------------------------

void MergeRuns(const std::vector<uint32_t>& lines, const std::vector<const std::vector<Kxsle_TraceLogRecord>*>& runs,
               std::vector<LineRecord>& out, uint64_t keepLast) {
    uint64_t total = 0;
    for (const auto* run : runs) total += run->size();
    uint64_t skip = total > keepLast ? total - keepLast : 0;
    out.reserve(out.size() + static_cast<std::size_t>(total - skip));

    using Head = std::pair<int64_t, std::size_t>;  // time, run index
    auto later = [](const Head& a, const Head& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    std::vector<std::size_t> next(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (!runs[i]->empty()) heads.push({tracetext::RecordTimeMs((*runs[i])[0].timeStamp), i});
    while (!heads.empty()) {
        const std::size_t i = heads.top().second;
        heads.pop();
        const auto& run = *runs[i];
        const std::size_t k = next[i]++;
        if (skip > 0)
            --skip;
        else
            out.push_back({lines[i], run[k]});
        if (next[i] < run.size()) heads.push({tracetext::RecordTimeMs(run[next[i]].timeStamp), i});
    }
}

void SleepMs(int ms) {
    struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);  // a signal ends it early; the caller looks at its flags
}

MultiFollower::MultiFollower(std::vector<std::unique_ptr<CLineBufferSource>> sources, RecordSelector select,
                             FollowOptions options)
    : m_sources(std::move(sources)), m_select(std::move(select)), m_options(options),
      m_intervalMs(options.minIntervalMs) {
    for (auto& s : m_sources) m_followers.push_back(std::make_unique<LineFollower>(*s, options.fromStart));
    m_runs.resize(m_sources.size());
    m_available.assign(m_sources.size(), true);
}

void MultiFollower::Round(std::vector<LineRecord>& out, std::vector<LineEvent>& events) {
    events.clear();
    double busiest = 0;
    std::vector<const std::vector<Kxsle_TraceLogRecord>*> runs;
    std::vector<uint32_t> lines;
    for (std::size_t i = 0; i < m_followers.size(); ++i) {
        auto& run = m_runs[i];
        run.clear();
        const PollResult r = m_followers[i]->Poll(run, m_select);
        // What left a buffer while it was first read is simply older than
        // the window asked for, as is everything before it.
        LineEvent e{m_followers[i]->Line(), m_firstRound ? 0 : r.lost, r.emptied && !m_firstRound, false, false};
        if (r.available != m_available[i]) {
            (r.available ? e.appeared : e.disappeared) = true;
            m_available[i] = r.available;
        }
        if (e.lost || e.emptied || e.appeared || e.disappeared) events.push_back(e);
        if (r.capacity) busiest = std::max(busiest, double(r.visited + r.lost) / r.capacity);
        runs.push_back(&run);
        lines.push_back(m_followers[i]->Line());
    }
    MergeRuns(lines, runs, out, m_firstRound ? m_options.lastRecords : UINT64_MAX);
    m_firstRound = false;

    // A poll should find at most a quarter of a buffer new, so that a burst
    // cannot lap the reader before the next one.
    if (busiest > 0.25)
        m_intervalMs = std::max(m_options.minIntervalMs, m_intervalMs / 2);
    else if (busiest < 0.05)
        m_intervalMs = std::min(m_options.maxIntervalMs, m_intervalMs + m_intervalMs / 2 + 1);
}

}  // namespace tracereader
