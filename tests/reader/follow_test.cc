// Reading and following lines: a scripted line whose writer can be made to
// move at exactly the awkward moments, and the real trace core with a
// writer thread in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tracecore.h"
#include "tracereader/admin.h"
#include "tracereader/follow.h"
#include "tracetext/filter_messages.h"

namespace tracereader {
namespace {

// A line buffer in this process's memory with a writer that behaves as the
// trace core's: compose in slot writeCount % capacity, then count (1..C,
// wrapping to 1 and setting the flag).
class ScriptedLine : public CLineBufferSource {
public:
    explicit ScriptedLine(uint32_t capacity) : CLineBufferSource(7), m_records(capacity), m_counters{capacity, 0, false} {}

    bool GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) override {
        ++reads;
        if (beforeRead) beforeRead(reads);
        size = m_counters.capacity;
        count = m_counters.writeCount;
        wrapped = m_counters.wrapped;
        if (tornReads > 0) {
            // The writer's first wrap seen between its two stores.
            --tornReads;
            count = 1;
            wrapped = false;
        }
        if (afterRead) afterRead(reads);
        return true;
    }
    const Kxsle_TraceLogRecord* GetBuffer() override { return m_records.data(); }
    uint32_t GetMappedSlots() override { return static_cast<uint32_t>(m_records.size()); }
    uint64_t GetEpoch() override { return m_epoch; }

    // Stores `n` records numbered from the next sequence number on.
    void Write(uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            Compose(m_next++);
            Count();
        }
    }
    // Composes a record without storing it (its level is not traced).
    void ComposeOnly(uint64_t seq) { Compose(seq); }
    void Empty() { m_counters.writeCount = 0, m_counters.wrapped = false; }
    // A resize elsewhere: the newest `keep` records move to a new buffer.
    void Replace(uint32_t capacity, uint32_t keep) {
        std::vector<Kxsle_TraceLogRecord> order = Stored();
        if (order.size() > keep) order.erase(order.begin(), order.end() - keep);
        m_records.assign(capacity, Kxsle_TraceLogRecord{});
        std::copy(order.begin(), order.end(), m_records.begin());
        m_counters = {capacity, static_cast<uint32_t>(order.size()), false};
        ++m_epoch;
    }
    std::vector<Kxsle_TraceLogRecord> Stored() const {
        std::vector<Kxsle_TraceLogRecord> out;
        const uint32_t c = static_cast<uint32_t>(m_records.size());
        if (!m_counters.wrapped) {
            out.assign(m_records.begin(), m_records.begin() + m_counters.writeCount);
        } else {
            for (uint32_t k = 0; k < c; ++k) out.push_back(m_records[(m_counters.writeCount + k) % c]);
        }
        return out;
    }
    uint64_t written() const { return m_next; }

    int reads = 0;
    std::function<void(int)> beforeRead;  // the writer moves before the counters are read...
    std::function<void(int)> afterRead;   // ...or just after
    int tornReads = 0;

private:
    void Compose(uint64_t seq) {
        const uint32_t c = static_cast<uint32_t>(m_records.size());
        Kxsle_TraceLogRecord& r = m_records[m_counters.writeCount % c];
        std::memset(&r, 0, sizeof r);
        r.gamId = static_cast<int32_t>(seq);
        r.timeStamp.time = static_cast<int32_t>(1173099789 + seq / 1000);
        r.timeStamp.millitm = static_cast<uint16_t>(seq % 1000);
        std::snprintf(r.message, sizeof r.message, "seq %llu", static_cast<unsigned long long>(seq));
    }
    void Count() {
        const uint32_t c = static_cast<uint32_t>(m_records.size());
        if (m_counters.writeCount < c) {
            ++m_counters.writeCount;
        } else {
            m_counters.writeCount = 1;
            m_counters.wrapped = true;
        }
    }

    struct Counters {
        uint32_t capacity;
        uint32_t writeCount;
        bool wrapped;
    };
    std::vector<Kxsle_TraceLogRecord> m_records;
    Counters m_counters;
    uint64_t m_next = 0;
    uint64_t m_epoch = 1;
};

// Sequence numbers of the records handed out (the scripted writer sets the
// GAM id to the sequence number); checks that every record handed out is
// whole (message and id agree).
std::vector<uint64_t> Sequences(const std::vector<Kxsle_TraceLogRecord>& records) {
    std::vector<uint64_t> out;
    for (const Kxsle_TraceLogRecord& r : records) {
        const std::string message(r.message);
        const std::size_t m = message.rfind("seq ");
        EXPECT_NE(m, std::string::npos) << message;
        if (m == std::string::npos) continue;
        EXPECT_EQ(std::stoull(message.substr(m + 4)), static_cast<uint32_t>(r.gamId)) << "torn record: " << message;
        out.push_back(static_cast<uint32_t>(r.gamId));
    }
    return out;
}

struct Reader {
    explicit Reader(CLineBufferSource& s, bool fromStart = true) : follower(s, fromStart) {
        // The scripted writer only moves when a test says so.
        if (dynamic_cast<ScriptedLine*>(&s)) follower.SetIdleCheckMs(0);
    }
    std::vector<uint64_t> Poll(PollResult* result = nullptr) {
        records.clear();
        PollResult r = follower.Poll(records, select);
        lost += r.lost;
        if (result) *result = r;
        return Sequences(records);
    }
    LineFollower follower;
    std::vector<Kxsle_TraceLogRecord> records;
    RecordSelector select;
    uint64_t lost = 0;
};

std::vector<uint64_t> Range(uint64_t from, uint64_t to) {
    std::vector<uint64_t> v;
    for (uint64_t i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST(Follow, ReadsOldestFirstAndThenOnlyWhatIsNew) {
    ScriptedLine line(10);
    line.Write(4);
    Reader r(line);
    EXPECT_EQ(r.Poll(), Range(0, 4));
    EXPECT_EQ(r.Poll(), Range(0, 0));
    line.Write(9);  // wraps: 13 stored in 10 slots
    EXPECT_EQ(r.Poll(), Range(4, 13));
    line.Write(10);  // exactly one lap: the counters look unchanged
    EXPECT_EQ(r.Poll(), Range(13, 23));
    EXPECT_EQ(r.lost, 0u);
}

TEST(Follow, WithoutFromStartOnlyLaterRecordsArePrinted) {
    ScriptedLine line(10);
    line.Write(25);
    Reader r(line, false);
    EXPECT_TRUE(r.Poll().empty());
    line.Write(3);
    EXPECT_EQ(r.Poll(), Range(25, 28));
}

// Between two polls the writer stores more than a buffer; what it
// overwrote is counted, and what is still there is printed once, in order.
TEST(Follow, RecordsOverwrittenBetweenPollsAreCountedNotPrinted) {
    struct Case {
        uint64_t burst;
        uint64_t lost;
    } cases[] = {{9, 0}, {10, 0}, {11, 1}, {15, 5}, {16, 6}};
    for (const Case& c : cases) {
        ScriptedLine line(10);
        line.Write(3);
        Reader r(line);
        r.Poll();
        line.Write(c.burst);
        EXPECT_EQ(r.Poll(), Range(3 + c.lost, 3 + c.burst)) << "burst " << c.burst;
        EXPECT_EQ(r.lost, c.lost) << "burst " << c.burst;
    }
}

// The writer moves on while a poll is formatting: records whose slots it may
// have reached are withdrawn (never printed torn) and counted.
TEST(Follow, RecordsTheWriterReachesDuringAPollAreWithdrawn) {
    ScriptedLine line(10);
    line.Write(25);  // full and wrapped: 15..24 stored, slot 5 composed next
    Reader r(line);
    // Reads 1 and 2 come before the pass, read 3 after it.
    line.beforeRead = [&](int n) {
        if (n == 3) line.Write(3);
    };
    // 25, 26, 27 went over 15, 16, 17; 18's slot is composed next, but its
    // bytes are still those read, so it is whole.
    EXPECT_EQ(r.Poll(), Range(18, 25));
    EXPECT_EQ(r.lost, 3u);
    line.beforeRead = nullptr;
    EXPECT_EQ(r.Poll(), Range(25, 28));

    line.Write(9);  // 28..36 over 18..26; the reader stands at 28, one slot ahead of the writer
    line.reads = 0;
    line.beforeRead = [&](int n) {
        if (n == 3) line.Write(2);  // 37, 38 during the pass, over 27 and 28
    };
    EXPECT_EQ(r.Poll(), Range(29, 37));
    EXPECT_EQ(r.lost, 4u);

    // Since the last look the writer went exactly once round (37..46): the
    // counters show no change, the slot of the last record read does. The
    // oldest of them, 37, is in the slot composed next, and a record the
    // writer composes but does not store lands on it while it is read.
    line.reads = 0;
    line.beforeRead = nullptr;
    line.Write(8);
    line.beforeRead = [&](int n) {
        if (n == 4) line.ComposeOnly(1000);  // read 3 looked at the counters again after the lap check
    };
    EXPECT_EQ(r.Poll(), Range(38, 47));
    EXPECT_EQ(r.lost, 5u);
}

// The writer reaches the slot of the last record read just after the
// counters were read: that is progress, not a lap the counters hid, and the
// poll takes the counters as they are now.
TEST(Follow, AWriterCatchingUpDuringTheLapCheckIsNoLap) {
    ScriptedLine line(10);
    line.Write(15);
    Reader r(line);
    EXPECT_EQ(r.Poll(), Range(5, 15));  // the last one read, 14, is in slot 4
    line.Write(8);                       // 15..22; slots 5..9, 0..2
    line.afterRead = [&](int n) {
        if (n == 2) line.Write(2);  // 23, 24 into slots 3 and 4
    };
    line.reads = 0;
    EXPECT_EQ(r.Poll(), Range(15, 25));
    line.afterRead = nullptr;
    EXPECT_TRUE(r.Poll().empty());
    EXPECT_EQ(r.lost, 0u);
}

// The writer goes on just after a block's counters were read and changes
// slots they did not account for: progress too, not a lap.
TEST(Follow, AWriterGoingOnDuringTheBlockCheckIsNoLap) {
    ScriptedLine line(10);
    line.Write(12);  // 2..11 stored; slot 2 composed next
    Reader r(line);
    line.afterRead = [&](int n) {
        if (n == 3) line.Write(3);  // 12, 13, 14 over 2, 3, 4, after the block's counters
    };
    EXPECT_EQ(r.Poll(), Range(5, 12));
    line.afterRead = nullptr;
    EXPECT_EQ(r.Poll(), Range(12, 15));  // nothing twice
}

TEST(Follow, TheOldestRecordOfAFullBufferIsKeptWhenNothingMoved) {
    ScriptedLine line(10);
    line.Write(23);
    Reader r(line);
    EXPECT_EQ(r.Poll(), Range(13, 23));

    // A record composed but not stored during the pass lands on the oldest
    // slot: that record cannot be vouched for.
    ScriptedLine busy(10);
    busy.Write(23);
    Reader b(busy);
    busy.beforeRead = [&](int n) {
        if (n == 3) busy.ComposeOnly(999);
    };
    EXPECT_EQ(b.Poll(), Range(14, 23));
}

TEST(Follow, AnEmptiedBufferIsReadFromItsStart) {
    ScriptedLine line(10);
    line.Write(5);
    Reader r(line);
    r.Poll();
    line.Empty();
    line.Write(2);
    PollResult result;
    EXPECT_EQ(r.Poll(&result), Range(5, 7));
    EXPECT_TRUE(result.emptied);

    // Emptied and refilled beyond where the reader stood: the record before
    // the read position is no longer the one read there.
    line.Empty();
    line.Write(6);
    EXPECT_EQ(r.Poll(&result), Range(7, 13));
    EXPECT_TRUE(result.emptied);
    EXPECT_EQ(r.lost, 0u);
}

TEST(Follow, TheWritersFirstWrapIsNotTakenForEmptying) {
    ScriptedLine line(10);
    line.Write(10);
    Reader r(line);
    EXPECT_EQ(r.Poll(), Range(0, 10));
    line.Write(1);
    line.tornReads = 2;  // (1, not wrapped) seen twice, then (1, wrapped)
    PollResult result;
    EXPECT_EQ(r.Poll(&result), Range(10, 11));
    EXPECT_FALSE(result.emptied);
}

TEST(Follow, AResizeElsewhereContinuesAfterTheLastRecordRead) {
    ScriptedLine line(10);
    line.Write(14);
    Reader r(line);
    EXPECT_EQ(r.Poll(), Range(4, 14));
    line.Write(2);
    line.Replace(20, 10);  // newest 10 (6..15) kept in a new buffer of 20
    line.Write(3);
    PollResult result;
    EXPECT_EQ(r.Poll(&result), Range(14, 19));
    EXPECT_TRUE(result.emptied);
}

// Random bursts between polls, and in one run also while a poll reads:
// every record is printed at most once, whole and in order, and the newest
// are all printed. When the writer only moves between polls, and never two
// laps but one record, every record is either printed or counted as lost.
// When it also moves while a poll checks for laps, a lap and that progress
// cannot be told apart; the follower then prints nothing twice and its
// count of lost records is a lower bound.
TEST(Follow, EveryRecordIsPrintedOnceOrCountedAsLost) {
    for (bool movesDuringPolls : {false, true}) {
        for (uint32_t capacity : {2u, 3u, 7u, 64u}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + (movesDuringPolls ? ", moving during polls" : ""));
            std::mt19937 rng(capacity);
            ScriptedLine line(capacity);
            Reader r(line);
            std::vector<uint64_t> printed;
            std::uniform_int_distribution<uint64_t> burst(0, capacity);
            uint64_t duringPoll = 0;
            line.beforeRead = [&](int n) {
                if (n >= 3 && duringPoll) line.Write(std::exchange(duringPoll, 0));
            };
            for (int round = 0; round < 3000; ++round) {
                line.reads = 0;
                uint64_t b = burst(rng);
                if (rng() % 5 == 0) b = capacity;  // whole laps the counters cannot show
                line.Write(b);
                if (movesDuringPolls && rng() % 4 == 0) duringPoll = rng() % ((capacity - 1) / 2 + 1);
                for (uint64_t s : r.Poll()) printed.push_back(s);
                if (duringPoll) line.Write(std::exchange(duringPoll, 0));  // the poll ended early
            }
            line.beforeRead = nullptr;
            for (uint64_t s : r.Poll()) printed.push_back(s);
            for (std::size_t i = 1; i < printed.size(); ++i) ASSERT_LT(printed[i - 1], printed[i]);
            if (movesDuringPolls)
                EXPECT_LE(printed.size() + r.lost, line.written());
            else
                EXPECT_EQ(printed.size() + r.lost, line.written());
            const auto stored = line.Stored();
            ASSERT_GE(printed.size(), stored.size());
            for (std::size_t i = 0; i < stored.size(); ++i)
                EXPECT_EQ(printed[printed.size() - stored.size() + i], static_cast<uint64_t>(stored[i].gamId));
        }
    }
}

TEST(Follow, MergingLinesKeepsTimeOrderAndTheNewestOnRequest) {
    // A run of records, each given as (milliseconds since the epoch, tag kept in gamId).
    auto run = [](std::initializer_list<std::pair<int64_t, int32_t>> stamps) {
        std::vector<Kxsle_TraceLogRecord> out;
        for (const auto& [t, tag] : stamps) {
            Kxsle_TraceLogRecord r{};
            r.timeStamp.time = static_cast<int32_t>(t / 1000);
            r.timeStamp.millitm = static_cast<uint16_t>(t % 1000);
            r.gamId = tag;
            out.push_back(r);
        }
        return out;
    };
    const std::vector<Kxsle_TraceLogRecord> a = run({{1, 101}, {5, 105}});
    const std::vector<Kxsle_TraceLogRecord> b = run({{2, 202}, {5, 205}, {9, 209}});
    auto merged = [&](std::vector<const std::vector<Kxsle_TraceLogRecord>*> runs, uint64_t keep) {
        std::vector<LineRecord> out;
        std::vector<uint32_t> lines;
        for (const auto* r : runs) lines.push_back(r == &a ? 1 : 2);
        MergeRuns(lines, runs, out, keep);
        std::vector<std::pair<uint32_t, int32_t>> tags;
        for (const LineRecord& r : out) tags.push_back({r.line, r.record.gamId});
        return tags;
    };
    using T = std::vector<std::pair<uint32_t, int32_t>>;
    EXPECT_EQ(merged({&a, &b}, UINT64_MAX), (T{{1, 101}, {2, 202}, {1, 105}, {2, 205}, {2, 209}}));
    EXPECT_EQ(merged({&a, &b}, 2), (T{{2, 205}, {2, 209}}));
    EXPECT_EQ(merged({&b}, 1), (T{{2, 209}}));
}

// ---- The real trace core, a writer thread in this process ----------------------

class LiveFollow : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_Set_Line_Count(3);
        Kxsle_Set_Trace_Mode(2, 1, 0xFF);
        Kxsle_Empty_Buffer(2);
        Kxsle_EnableTracing(1);
        ASSERT_NE(Kxsle_Get_Buffer(2), nullptr);
    }
    void TearDown() override { Kxsle_EnableTracing(0); }
};

// A busy line followed record for record: nothing torn, nothing twice,
// every gap reported, and the end of the output is exactly the buffer.
TEST_F(LiveFollow, ABusyLineIsFollowedRecordForRecord) {
    // The buffer holds about a tenth of a second of this writer, so only a
    // reader starved for that long has to take the oldest slot from a
    // writer that may be in the middle of it (records carry no mark of
    // completion; that slot is vouched for by a short idle check only).
    ASSERT_EQ(Kxsle_Resize_Buffer(20000), 1);
    struct Restore {
        ~Restore() { Kxsle_Resize_Buffer(2000); }
    } restore;
    ASSERT_NE(Kxsle_Get_Buffer(2), nullptr);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        for (uint64_t seq = 0; !stop.load(); ++seq) {
            Kxsle_TraceFunc(static_cast<int32_t>(seq), 2, 1, u"seq %llu", static_cast<unsigned long long>(seq));
            written.store(seq + 1);
            if (seq % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    CLiveLineSource source(2);
    Reader r(source);
    std::vector<uint64_t> printed;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        for (uint64_t s : r.Poll()) printed.push_back(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    writer.join();
    for (uint64_t s : r.Poll()) printed.push_back(s);

    ASSERT_FALSE(printed.empty());
    uint64_t gaps = 0;
    for (std::size_t i = 1; i < printed.size(); ++i) {
        ASSERT_LT(printed[i - 1], printed[i]);
        gaps += printed[i] - printed[i - 1] - 1;
    }
    // The count is a lower bound (laps the counters cannot show are caught
    // only by the record check), and never more than what really went
    // missing.
    EXPECT_LE(r.lost, gaps + printed.front());
    EXPECT_EQ(printed.back() + 1, written.load());
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    ASSERT_EQ(Kxsle_Get_Buffer_Size(2, &capacity, &writeCount, &wrapped), 1);
    const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(2);
    const uint32_t n = wrapped ? capacity : writeCount;
    ASSERT_GE(printed.size(), n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t slot = wrapped ? (writeCount + k) % capacity : k;
        EXPECT_EQ(printed[printed.size() - n + k], static_cast<uint64_t>(base[slot].gamId))
            << "record " << k << " of " << n << ", slot " << slot << ", write count " << writeCount;
    }
}

// A resize made in this process (the viewer's settings) leaves this
// process the only holder of the new buffers until the SLEE reopens: a live
// source must keep them, not renew its mappings and so let them go.
TEST_F(LiveFollow, AResizeMadeHereIsFollowedOnWithoutLosingItsBuffers) {
    CLiveLineSource source(2);
    Reader r(source);
    for (int i = 0; i < 5; ++i) Kxsle_TraceFunc(i, 2, 1, u"seq %d", i);
    EXPECT_EQ(r.Poll(), Range(0, 5));
    ASSERT_TRUE(ResizeAllBuffers(3000).resized);  // no SLEE answers: nothing else holds them
    struct Restore {
        ~Restore() { ResizeAllBuffers(2000); }
    } restore;
    for (int i = 5; i < 8; ++i) Kxsle_TraceFunc(i, 2, 1, u"seq %d", i);
    EXPECT_EQ(r.Poll(), Range(5, 8));
    EXPECT_EQ(Kxsle_Get_Mapped_Slots(2), 3000u);
}

// A statement that runs twice in a millisecond stores the same record twice:
// both are handed out, within one poll and across two. Only after the
// buffers were replaced is what was handed out before left out.
TEST_F(LiveFollow, TheSameRecordTwiceInAMillisecondIsHandedOutTwice) {
    CLiveLineSource source(2);
    Reader r(source);
    for (int i = 0; i < 3; ++i) Kxsle_TraceFunc(7, 2, 1, u"seq %d", 7);
    EXPECT_EQ(r.Poll(), (std::vector<uint64_t>{7, 7, 7}));
    for (int i = 0; i < 2; ++i) Kxsle_TraceFunc(7, 2, 1, u"seq %d", 7);
    EXPECT_EQ(r.Poll(), (std::vector<uint64_t>{7, 7}));
    ASSERT_TRUE(ResizeAllBuffers(3000).resized);
    struct Restore {
        ~Restore() { ResizeAllBuffers(2000); }
    } restore;
    Kxsle_TraceFunc(8, 2, 1, u"seq %d", 8);
    EXPECT_EQ(r.Poll(), (std::vector<uint64_t>{8}));
    EXPECT_EQ(r.lost, 0u);
}

// A writer stopped for good half-way through a record (the SLEE stopped or
// killed) leaves its next record begun in the oldest slot: newer than the
// record after it, not counted, and never changing again. It is not handed
// out as the oldest record; once the writer goes on, the whole record is.
TEST_F(LiveFollow, ARecordBegunByAStoppedWriterIsNotHandedOut) {
    const uint32_t capacity = Kxsle_Get_Mapped_Slots(2);
    ASSERT_GT(capacity, 10u);
    for (uint32_t i = 0; i < capacity + 5; ++i) Kxsle_TraceFunc(static_cast<int32_t>(i), 2, 1, u"seq %u", i);
    // The writer's next record, begun in slot 5: its id and time are
    // stored, its texts are still the old record's.
    auto* slot = const_cast<Kxsle_TraceLogRecord*>(Kxsle_Get_Buffer(2)) + 5;
    slot->gamId = static_cast<int32_t>(capacity + 5);
    slot->timeStamp.time += 2;
    CLiveLineSource source(2);
    Reader r(source);
    PollResult result;
    EXPECT_EQ(r.Poll(&result), Range(6, capacity + 5));
    EXPECT_EQ(result.lost, 1u);
    Kxsle_TraceFunc(static_cast<int32_t>(capacity + 5), 2, 1, u"seq %u", capacity + 5);
    EXPECT_EQ(r.Poll(), Range(capacity + 5, capacity + 6));
}

TEST_F(LiveFollow, ALineWithoutABufferIsNotGivenOne) {
    Kxsle_Set_Line_Count(5);
    uint32_t capacity = 1, writeCount = 0;
    uint8_t wrapped = 0;
    ASSERT_EQ(Kxsle_Get_Buffer_Size(5, &capacity, &writeCount, &wrapped), 1);
    ASSERT_EQ(capacity, 0u);
    CLiveLineSource source(5);
    Reader r(source);
    PollResult result;
    EXPECT_TRUE(r.Poll(&result).empty());
    EXPECT_FALSE(result.available);
    Kxsle_Get_Buffer_Size(5, &capacity, &writeCount, &wrapped);
    EXPECT_EQ(capacity, 0u);
    EXPECT_EQ(Kxsle_Get_Mapped_Slots(5), 0u);
}

// ---- Selection --------------------------------------------------------------

Kxsle_TraceLogRecord Record(int32_t appId, const char* called, const char* message) {
    Kxsle_TraceLogRecord r{};
    r.timeStamp.time = 1173099789;
    r.timeStamp.millitm = 45;
    r.appId = appId;
    std::strncpy(r.calledDn, called, sizeof r.calledDn - 1);
    std::strncpy(r.message, message, sizeof r.message - 1);
    return r;
}

TEST(Filters, RecordsAreSelectedByFilterAndTime) {
    std::string message;
    RecordSelector s;
    s.SetFilter(tracetext::CompileFilter("APPID EQUAL \"4294967295\" AND DN BEGINS \"08\" AND MESSAGE HAS \"TIMEOUT\"", false, message));
    Kxsle_TraceLogRecord r = Record(-1, "0800", "a timeout here");
    EXPECT_TRUE(s.Accept(r));  // App ID as unsigned text, case folded
    r.appId = 5;
    EXPECT_FALSE(s.Accept(r));

    RecordSelector since;
    since.SetSince(int64_t(1173099789) * 1000 + 45);
    EXPECT_TRUE(since.Accept(Record(0, "", "")));
    since.SetSince(int64_t(1173099789) * 1000 + 46);
    EXPECT_FALSE(since.Accept(Record(0, "", "")));
    // A field that fills its whole size without a terminator is read to its end only.
    Kxsle_TraceLogRecord full = Record(0, "", "");
    std::memset(full.calledDn, '8', sizeof full.calledDn);
    RecordSelector dn;
    dn.SetFilter(tracetext::CompileFilter("DN EQUAL \"888888888888888888888888888888888\"", false, message));
    EXPECT_TRUE(dn.Accept(full));
}

}  // namespace
}  // namespace tracereader
