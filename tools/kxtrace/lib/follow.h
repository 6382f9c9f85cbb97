#pragma once
// Reading lines' records oldest first, and following new ones as they are
// written.
//
// The records stay in shared memory, read where they lie a block at a time.
// The writer never waits for a reader, so a follower works from what it can
// observe: `writeCount` runs 1..capacity and starts again at 1 once the
// buffer has wrapped, and the slot at `writeCount` (mod capacity) is the
// one the writer composes next, over the oldest record. Between polls the
// follower keeps an absolute position. Records are copied, formatted from
// the copy, and then checked against the counters read again and against
// their slots, so a torn record is never printed. Laps the counters
// cannot show are caught by comparing the last record read with what its
// slot holds now, as long as the writer has not passed that slot. Records
// overwritten before they could be read are counted, never printed; once a
// writer is more than a buffer ahead the count is a lower bound, as no
// record is left to tell how far.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "format.h"
#include "outbuf.h"
#include "select.h"
#include "source.h"

namespace kxtrace {

// Formatted records of one line from one poll, with where each record's
// text starts and its time, so that lines can be merged in time order.
struct Chunk {
    OutBuffer text;
    std::vector<std::size_t> starts;
    std::vector<int64_t> times;

    void Clear() {
        text.Clear();
        starts.clear();
        times.clear();
    }
    std::size_t count() const { return starts.size(); }
    std::string_view Record(std::size_t i) const {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        return {text.data() + starts[i], end - starts[i]};
    }
};

struct PollResult {
    bool available = false;  // the line has a buffer that was read
    uint64_t visited = 0;    // records read (before selection)
    uint64_t lost = 0;       // records overwritten before they could be read
    bool emptied = false;    // the buffer was emptied or replaced meanwhile
    uint32_t capacity = 0;   // slots read from
};

class LineFollower {
public:
    // `fromStart`: the first poll reads the records already in the buffer;
    // otherwise it only takes note of where the writer stands.
    LineFollower(LineSource& source, bool fromStart);

    // Appends the records written since the last poll, oldest first, that
    // `select` accepts, formatted by `format`, to `out`.
    PollResult Poll(Chunk& out, const RecordSelector& select, RecordFormatter& format);

    uint32_t Line() const { return m_source.Line(); }

    // How long to watch the slot the writer composes in next before taking
    // its record as whole (see WriterIdle); a scripted writer needs no wait.
    void SetIdleCheckMs(int ms) { m_idleCheckMs = ms; }

private:
    bool ReadSettled(Counters& c, uint32_t capacity);
    bool WriterIdle(const Kxsle_TraceLogRecord* base, uint32_t capacity, const Counters& c, uint64_t composing,
                    const Kxsle_TraceLogRecord& copy);
    void Resync(const Kxsle_TraceLogRecord* base, uint32_t capacity, uint32_t writeCount, bool wrapped,
                PollResult& r);

    LineSource& m_source;
    bool m_fromStart;
    bool m_started = false;
    uint64_t m_epoch = 0;
    uint32_t m_capacity = 0;
    uint32_t m_lastWriteCount = 0;
    bool m_lastWrapped = false;
    uint64_t m_head = 0;  // absolute position of the next record the writer stores
    uint64_t m_pos = 0;   // absolute position of the next record to read
    int m_idleCheckMs = 2;
    bool m_hasLast = false;
    Kxsle_TraceLogRecord m_last{};  // the record at m_pos - 1, as read
    // One block of a pass (see Poll): the records as copied, and where each
    // one's text and printed entries begin.
    static constexpr std::size_t kBlock = 1024;
    std::vector<Kxsle_TraceLogRecord> m_copies;
    std::vector<std::size_t> m_visitText;
    std::vector<std::size_t> m_visitPrinted;
};

// Writes the records of the chunks into `out` in time order; records of
// equal time keep the order of their chunks. Only the last `keepLast`
// records are written.
void MergeChunks(const std::vector<const Chunk*>& chunks, OutBuffer& out, uint64_t keepLast = UINT64_MAX);

// Writes a buffer to a file descriptor completely.
enum class WriteStatus { Ok, BrokenPipe, Error };
WriteStatus WriteAll(int fd, std::string_view data);

struct FollowOptions {
    bool follow = false;        // keep polling after the first round
    bool fromStart = true;      // the first round prints what is in the buffers
    uint64_t lastRecords = UINT64_MAX;  // first round: only the newest this many
    int minIntervalMs = 5;      // polls come faster while lines are busy...
    int maxIntervalMs = 200;    // ...and slow down to this when they are quiet
};

// Events of one round for the user (written to stderr by the caller).
struct LineEvent {
    uint32_t line;
    uint64_t lost;
    bool emptied;
    bool appeared;     // the line has a buffer again (or for the first time)
    bool disappeared;  // the line has no buffer now, or is above the highest line
};

// Polls a set of lines and writes their records in time order.
class MultiFollower {
public:
    MultiFollower(std::vector<std::unique_ptr<LineSource>> sources, RecordSelector select, RecordFormat format,
                  FollowOptions options);

    // One round over all lines; formatted output is appended to `out`.
    void Round(OutBuffer& out, std::vector<LineEvent>& events);
    // How long to wait before the next round, adapted to how busy the
    // lines are: a line must be polled before its writer can go round it.
    int NextIntervalMs() const { return m_intervalMs; }

    // The whole command: the first round, then (when following) rounds
    // until `stop` is set or the output is closed. Output goes to `fd`
    // after every round; events to `onEvent`.
    template <class OnEvent>
    WriteStatus Run(int fd, const std::atomic<bool>& stop, OnEvent&& onEvent);

private:
    std::vector<std::unique_ptr<LineSource>> m_sources;
    std::vector<std::unique_ptr<LineFollower>> m_followers;
    std::vector<Chunk> m_chunks;
    std::vector<bool> m_available;
    RecordSelector m_select;
    RecordFormatter m_formatter;
    FollowOptions m_options;
    bool m_firstRound = true;
    int m_intervalMs;
};

// Sleeps, returning early when a signal arrives.
void SleepMs(int ms);

template <class OnEvent>
WriteStatus MultiFollower::Run(int fd, const std::atomic<bool>& stop, OnEvent&& onEvent) {
    OutBuffer out;
    std::vector<LineEvent> events;
    m_formatter.Header(out);
    while (true) {
        // A stop asked for while waiting still gets one last round, so what
        // was written up to the interrupt is printed.
        const bool last = !m_options.follow || stop.load();
        Round(out, events);
        for (const LineEvent& e : events) onEvent(e);
        if (!out.empty()) {
            WriteStatus w = WriteAll(fd, out.view());
            out.Clear();
            if (w != WriteStatus::Ok) return w;
        }
        if (last) return WriteStatus::Ok;
        SleepMs(m_intervalMs);
    }
}

}  // namespace kxtrace
