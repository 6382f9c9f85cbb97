#include "follow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <queue>
#include <unistd.h>

namespace kxtrace {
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

LineFollower::LineFollower(LineSource& source, bool fromStart) : m_source(source), m_fromStart(fromStart) {}

// Reads the counters, clamped to the slots read from; looks again for a
// moment when they seem to have gone back, which the writer's first wrap can
// show for an instant.
bool LineFollower::ReadSettled(Counters& c, uint32_t capacity) {
    for (int attempt = 0;; ++attempt) {
        if (!m_source.ReadCounters(c)) return false;
        if (c.writeCount > capacity) c.writeCount = capacity;
        if (c.wrapped && c.writeCount == 0) c.wrapped = false;  // emptied between its two stores
        if (attempt >= 3 || !m_started || !WentBack(m_lastWriteCount, m_lastWrapped, c.writeCount, c.wrapped))
            return true;
        struct timespec ts {0, 200000};
        nanosleep(&ts, nullptr);
    }
}

void LineFollower::Resync(const Kxsle_TraceLogRecord* base, uint32_t capacity, uint32_t writeCount, bool wrapped,
                          PollResult& r) {
    const uint64_t head = wrapped ? uint64_t(capacity) + writeCount : writeCount;
    const uint64_t oldest = head - std::min<uint64_t>(head, capacity);
    uint64_t pos;
    if (!m_started) {
        pos = m_fromStart ? oldest : head;
    } else {
        // The buffers were replaced (a resize keeps the newest records):
        // carry on after the last record read, when it is still there.
        r.emptied = true;
        pos = oldest;
        if (m_hasLast) {
            for (uint64_t q = head; q > oldest; --q) {
                if (SameRecord(base[(q - 1) % capacity], m_last)) {
                    pos = q;
                    break;
                }
            }
        }
    }
    m_started = true;
    m_capacity = capacity;
    m_head = head;
    m_pos = pos;
}

PollResult LineFollower::Poll(Chunk& out, const RecordSelector& select, RecordFormatter& format) {
    PollResult r;
    uint32_t slots = 0;
    uint64_t epoch = 0;
    const Kxsle_TraceLogRecord* base = m_source.Map(slots, epoch);
    Counters c;
    if (!m_source.ReadCounters(c)) return r;
    if (!base || c.capacity == 0) {
        // No buffer now (released, or not created yet): whatever appears
        // later is new.
        if (m_started) {
            m_started = false;
            m_fromStart = true;
            m_hasLast = false;
        }
        return r;
    }
    // Never walk beyond what is mapped here, whatever the control block says.
    const uint32_t capacity = std::min(c.capacity, slots);
    r.available = true;
    r.capacity = capacity;

    if (!m_started || epoch != m_epoch || capacity != m_capacity) {
        if (!ReadSettled(c, capacity)) return PollResult{};
        Resync(base, capacity, c.writeCount, c.wrapped, r);
        m_epoch = epoch;
    } else {
        if (!ReadSettled(c, capacity)) return PollResult{};
        if (WentBack(m_lastWriteCount, m_lastWrapped, c.writeCount, c.wrapped)) {
            // Emptied: every record now in the buffer is new.
            r.emptied = true;
            m_head = c.writeCount;
            m_pos = 0;
            m_hasLast = false;
        } else if (!c.wrapped) {
            m_head = c.writeCount;
            // Emptied and filled again past where we were: the record before
            // the read position is not the one read there.
            if (m_hasLast && m_pos > 0 && m_pos - 1 + capacity > m_head &&
                !SameRecord(base[(m_pos - 1) % capacity], m_last)) {
                r.emptied = true;
                m_pos = 0;
            }
        } else {
            m_head += Distance(capacity, m_lastWriteCount, m_lastWrapped, c.writeCount, c.wrapped);
            // The slot of the last record read should still hold it unless the
            // writer went round once more than the counters show.
            if (m_hasLast && m_pos > 0 && m_pos - 1 + capacity > m_head &&
                !SameRecord(base[(m_pos - 1) % capacity], m_last))
                m_head += capacity;
        }
    }
    m_lastWriteCount = c.writeCount;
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

    // The first records read are copied before they are formatted, so that
    // the one whose slot the writer composes in next can be checked
    // afterwards: if its bytes are still those formatted, it is whole.
    const uint32_t line = m_source.Line();
    const std::size_t textStart = out.text.size(), printedStart = out.count();
    if (m_visitText.size() < n) {
        m_visitText.resize(n);
        m_visitPrinted.resize(n);
    }
    uint32_t slot = static_cast<uint32_t>(from % capacity);
    for (std::size_t i = 0; i < n; ++i) {
        const Kxsle_TraceLogRecord* rec = &base[slot];
        if (i < kCheckable) {
            std::memcpy(&m_copies[i], rec, sizeof *rec);
            rec = &m_copies[i];
        }
        m_visitText[i] = out.text.size();
        m_visitPrinted[i] = out.count();
        if (select.Accept(*rec)) {
            out.starts.push_back(out.text.size());
            out.times.push_back(RecordTimeMs(rec->timeStamp));
            format.Append(out.text, line, *rec);
        }
        if (++slot == capacity) slot = 0;
    }
    Kxsle_TraceLogRecord last;
    std::memcpy(&last, &base[(m_head - 1) % capacity], sizeof last);

    // Which of the records read may the writer have reached meanwhile?
    std::size_t drop = 0;
    Counters after;
    if (!ReadSettled(after, capacity) || after.capacity == 0 ||
        WentBack(c.writeCount, c.wrapped, after.writeCount, after.wrapped)) {
        // Emptied or released while we read: the writer may have started
        // again anywhere in the buffer; nothing read can be vouched for.
        drop = n;
        r.emptied = true;
    } else {
        const uint64_t head2 = m_head + Distance(capacity, c.writeCount, c.wrapped, after.writeCount, after.wrapped);
        if (head2 >= capacity) {
            // Positions before head2 - capacity share their slot with a record
            // stored since our first look; the one at it, with the record the
            // writer composes next.
            const uint64_t composing = head2 - capacity;
            int64_t limit = static_cast<int64_t>(composing);
            if (composing >= from && composing < m_head && composing - from < kCheckable &&
                SameRecord(base[composing % capacity], m_copies[composing - from]))
                limit -= 1;
            const int64_t k = limit - static_cast<int64_t>(from) + 1;
            drop = k <= 0 ? 0 : std::min<std::size_t>(n, static_cast<std::size_t>(k));
        }
    }
    if (drop > 0) {
        const std::size_t textCut = drop < n ? m_visitText[drop] : out.text.size();
        const std::size_t printedCut = drop < n ? m_visitPrinted[drop] : out.count();
        const std::size_t removed = textCut - textStart;
        out.text.Erase(textStart, textCut);
        out.starts.erase(out.starts.begin() + static_cast<std::ptrdiff_t>(printedStart),
                         out.starts.begin() + static_cast<std::ptrdiff_t>(printedCut));
        out.times.erase(out.times.begin() + static_cast<std::ptrdiff_t>(printedStart),
                        out.times.begin() + static_cast<std::ptrdiff_t>(printedCut));
        for (std::size_t i = printedStart; i < out.starts.size(); ++i) out.starts[i] -= removed;
        if (!r.emptied) r.lost += drop;
    }
    m_hasLast = drop < n;
    if (m_hasLast) m_last = last;
    m_pos = m_head;
    return r;
}

// ---- Merging and output ------------------------------------------------------

void MergeChunks(const std::vector<const Chunk*>& chunks, OutBuffer& out, uint64_t keepLast) {
    uint64_t total = 0;
    for (const Chunk* c : chunks) total += c->count();
    uint64_t skip = total > keepLast ? total - keepLast : 0;

    if (chunks.size() == 1) {
        const Chunk& c = *chunks[0];
        if (skip >= c.count()) return;
        const std::size_t from = c.starts[static_cast<std::size_t>(skip)];
        out.Append(std::string_view(c.text.data() + from, c.text.size() - from));
        return;
    }
    using Head = std::pair<int64_t, std::size_t>;  // time, chunk index
    auto later = [](const Head& a, const Head& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    std::vector<std::size_t> next(chunks.size(), 0);
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i]->count()) heads.push({chunks[i]->times[0], i});
    while (!heads.empty()) {
        const std::size_t i = heads.top().second;
        heads.pop();
        const Chunk& c = *chunks[i];
        const std::size_t k = next[i]++;
        if (skip > 0)
            --skip;
        else
            out.Append(c.Record(k));
        if (next[i] < c.count()) heads.push({c.times[next[i]], i});
    }
}

WriteStatus WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteStatus::BrokenPipe : WriteStatus::Error;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return WriteStatus::Ok;
}

void SleepMs(int ms) {
    struct timespec ts {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);  // a signal ends it early; the caller looks at its flags
}

MultiFollower::MultiFollower(std::vector<std::unique_ptr<LineSource>> sources, RecordSelector select,
                             RecordFormat format, FollowOptions options)
    : m_sources(std::move(sources)),
      m_select(std::move(select)),
      m_formatter(format),
      m_options(options),
      m_intervalMs(options.minIntervalMs) {
    for (auto& s : m_sources) m_followers.push_back(std::make_unique<LineFollower>(*s, options.fromStart));
    m_chunks.resize(m_sources.size());
    m_available.assign(m_sources.size(), true);
}

void MultiFollower::Round(OutBuffer& out, std::vector<LineEvent>& events) {
    events.clear();
    double busiest = 0;
    std::vector<const Chunk*> chunks;
    for (std::size_t i = 0; i < m_followers.size(); ++i) {
        Chunk& chunk = m_chunks[i];
        chunk.Clear();
        const PollResult r = m_followers[i]->Poll(chunk, m_select, m_formatter);
        // What left a buffer while it was first read is simply older than
        // the window asked for, as is everything before it.
        LineEvent e{m_followers[i]->Line(), m_firstRound ? 0 : r.lost, r.emptied && !m_firstRound, false, false};
        if (r.available != m_available[i]) {
            (r.available ? e.appeared : e.disappeared) = true;
            m_available[i] = r.available;
        }
        if (e.lost || e.emptied || e.appeared || e.disappeared) events.push_back(e);
        if (r.capacity) busiest = std::max(busiest, double(r.visited + r.lost) / r.capacity);
        chunks.push_back(&chunk);
    }
    MergeChunks(chunks, out, m_firstRound ? m_options.lastRecords : UINT64_MAX);
    m_firstRound = false;

    // A poll should find at most a quarter of a buffer new, so that a burst
    // cannot lap the reader before the next one.
    if (busiest > 0.25)
        m_intervalMs = std::max(m_options.minIntervalMs, m_intervalMs / 2);
    else if (busiest < 0.05)
        m_intervalMs = std::min(m_options.maxIntervalMs, m_intervalMs + m_intervalMs / 2 + 1);
}

}  // namespace kxtrace
