#pragma once
// Reading lines' records oldest first, and following new ones as they are
// written.
//
// The records stay in shared memory, read where they lie a block at a time.
// The writer never waits for a reader, so a follower works from what it can
// observe: `count` runs 1..size and starts again at 1 once the buffer has
// wrapped, and the slot at `count` (mod size) is the one the writer composes
// next, over the oldest record. Between polls the follower keeps an
// absolute position. Records are copied and then checked against the
// counters read again and against their slots, so a torn record is never
// handed out. Laps the counters cannot show are caught by comparing the
// last record read with what its slot holds now, as long as the writer has
// not passed that slot. Records overwritten before they could be read are
// counted, never handed out; once a writer is more than a buffer ahead the
// count is a lower bound, as no record is left to tell how far.
//
// Across a resize, a release and reopen, an emptied buffer or a restart of
// the SLEE, a follower hands out each record at most once and each line's
// records in time order: where it cannot find the last record it read, it
// goes on with the first one written after it. Slots that hold no record (a
// buffer that was never written there) are never handed out.
#include <cstdint>
#include <memory>
#include <vector>

#include "tracereader/select.h"
#include "tracereader/source.h"

namespace tracereader {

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
    LineFollower(CLineBufferSource& source, bool fromStart);

    // Appends the records written since the last poll, oldest first, that
    // `select` accepts, to `out`.
    PollResult Poll(std::vector<Kxsle_TraceLogRecord>& out, const RecordSelector& select);

    uint32_t Line() const { return m_source.GetLine(); }

    // How long to watch the slot the writer composes in next before taking
    // its record as whole (see WriterIdle); a scripted writer needs no wait.
    void SetIdleCheckMs(int ms) { m_idleCheckMs = ms; }

private:
    struct Counters {
        uint32_t size = 0;
        uint32_t count = 0;
        bool wrapped = false;
        bool operator==(const Counters&) const = default;
    };
    PollResult PollOnce(std::vector<Kxsle_TraceLogRecord>& out, const RecordSelector& select);
    // After a poll that started over somewhere (see m_mayRepeat), takes out
    // of out[from..] what earlier polls handed out already: a record older
    // than the last one handed out (within a clock step's reach), or the
    // same record again within that millisecond. Then notes what this poll
    // handed out last.
    void DropSeen(std::vector<Kxsle_TraceLogRecord>& out, std::size_t from);
    bool ReadSettled(Counters& c, uint32_t capacity);
    bool WriterIdle(const Ring& ring, const Counters& c, uint64_t composing, const Kxsle_TraceLogRecord& copy,
                    bool writerMoved);
    void Resync(const Ring& ring, PollResult& r);

    CLineBufferSource& m_source;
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
    // The time of the newest record read, kept across every resync.
    bool m_hasLastTime = false;
    int64_t m_lastTimeMs = 0;
    // What was handed out last: its time, and the newest records of that
    // millisecond.
    bool m_hasEmitted = false;
    int64_t m_emittedMs = 0;
    std::vector<Kxsle_TraceLogRecord> m_sameMs;
    // Set by a poll that did not simply carry on from the last position (a
    // resync, a buffer taken as emptied): it may hand out again what was
    // handed out before. The records of one poll come from different
    // positions, so they are never compared with one another.
    bool m_mayRepeat = false;
    // Moves `pos` past the records no newer than the last one read.
    uint64_t AfterLastTime(const Ring& ring, uint64_t pos, uint64_t head) const;
    // One block of a pass (see Poll): the records as copied.
    static constexpr std::size_t kBlock = 1024;
    std::vector<Kxsle_TraceLogRecord> m_copies;
    std::vector<std::size_t> m_taken;  // per copy: out's size before it
};

// A record and the line it was read from.
struct LineRecord {
    uint32_t line;
    Kxsle_TraceLogRecord record;
};

// Merges per-line runs of records (each oldest first) in time order; records
// of equal time keep the order of their runs. Only the last `keepLast` are
// appended to `out`.
void MergeRuns(const std::vector<uint32_t>& lines, const std::vector<const std::vector<Kxsle_TraceLogRecord>*>& runs,
               std::vector<LineRecord>& out, uint64_t keepLast = UINT64_MAX);

struct FollowOptions {
    bool fromStart = true;               // the first round takes what is in the buffers
    uint64_t lastRecords = UINT64_MAX;   // first round: only the newest this many
    int minIntervalMs = 5;               // polls come faster while lines are busy...
    int maxIntervalMs = 200;             // ...and slow down to this when they are quiet
};

// Events of one round for the user.
struct LineEvent {
    uint32_t line;
    uint64_t lost;
    bool emptied;
    bool appeared;     // the line has a buffer again (or for the first time)
    bool disappeared;  // the line has no buffer now, or is above the highest line
};

// Polls a set of lines and hands out their records in time order.
class MultiFollower {
public:
    MultiFollower(std::vector<std::unique_ptr<CLineBufferSource>> sources, RecordSelector select,
                  FollowOptions options);

    // One round over all lines; the records are appended to `out`.
    void Round(std::vector<LineRecord>& out, std::vector<LineEvent>& events);
    // How long to wait before the next round, adapted to how busy the
    // lines are: a line must be polled before its writer can go round it.
    int NextIntervalMs() const { return m_intervalMs; }

private:
    std::vector<std::unique_ptr<CLineBufferSource>> m_sources;
    std::vector<std::unique_ptr<LineFollower>> m_followers;
    std::vector<std::vector<Kxsle_TraceLogRecord>> m_runs;
    std::vector<bool> m_available;
    RecordSelector m_select;
    FollowOptions m_options;
    bool m_firstRound = true;
    int m_intervalMs;
};

// Sleeps, returning early when a signal arrives.
void SleepMs(int ms);

}  // namespace tracereader
