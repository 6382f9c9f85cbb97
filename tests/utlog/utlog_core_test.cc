// The record writer, the save snapshot, the disk rule and the trigger
// arithmetic, driven directly on plain memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "internal.h"
#include "trcread.h"
#include "trcsave.h"

using namespace utlog;

namespace {

// A trace buffer in plain memory with a zeroed status block, so the tests can call the writer
// without any shared object. Put appends records, Slot shows the raw bytes, and Saved sends the
// result of SnapshotBuffer through the reader, which checks both sides against each other.
struct Buffer {
    std::vector<uint8_t> bytes;
    Utlog_BufferStatus status{};
    explicit Buffer(uint32_t size) : bytes(size, 0) { status.bufferSize = size; }
    bool Put(uint32_t payload, uint32_t kind = UTLOG_KIND_BINARY) {
        // Must stay longer than the largest payload used here, 65,536 bytes, because PutRecord
        // gets only a pointer into it and a length.
        static std::vector<uint8_t> data(70000, 'd');
        RecordArgs a;
        a.kind = kind;
        a.data1 = data.data();
        a.length1 = payload;
        return PutRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), status, a, nullptr, nullptr);
    }
    const uint8_t* Slot(uint32_t i) const { return bytes.data() + i * UTLOG_SLOT_SIZE; }
    utlogdump::TrcFile Saved() const {
        char16_t header[UTLOG_NAME_CHARS] = u"h";
        std::vector<uint8_t> block = SnapshotBuffer(header, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                                    status.writeOffset, status.wrapped);
        utlogdump::TrcFile f;
        std::string error;
        // Not an ASSERT: a fatal assertion returns without a value and does not compile in a
        // function that returns one.
        EXPECT_TRUE(utlogdump::ParseTrc(block.data(), block.size(), f, error));
        return f;
    }
};

TEST(UtlogSlots, PayloadFillsSlotsAndMarkersChainThem) {
    struct Case {
        uint32_t payload, slots;
    } cases[] = {{0, 1}, {30, 1}, {31, 2}, {100, 2}, {101, 3}};
    // A slot has 72 bytes: a marker at each end and 70 bytes between them, of which the record
    // header takes the first 40. So a payload of 30 fills one slot and 31 spills into a second;
    // 100 makes 140 bytes, two full slots, and 101 needs a third.
    for (const Case& c : cases) {
        Buffer b(10 * UTLOG_SLOT_SIZE);
        ASSERT_TRUE(b.Put(c.payload));
        EXPECT_EQ(b.status.writeOffset, c.slots * UTLOG_SLOT_SIZE) << c.payload;
        EXPECT_EQ(b.Slot(0)[0], 'o');
        for (uint32_t i = 1; i < c.slots; ++i) EXPECT_EQ(b.Slot(i)[0], 'p');
        // 'q' closes a slot whose record goes on in the next one, 'r' closes the last slot of a
        // record.
        for (uint32_t i = 0; i + 1 < c.slots; ++i) EXPECT_EQ(b.Slot(i)[71], 'q');
        EXPECT_EQ(b.Slot(c.slots - 1)[71], 'r');
        Utlog_RecordHeader h;
        std::memcpy(&h, b.Slot(0) + 1, sizeof h);
        EXPECT_EQ(h.length1, c.payload);
        EXPECT_EQ(h.sequence, 1u);
    }
}

TEST(UtlogSlots, ARecordLargerThanTheBufferIsDroppedAndNothingMoves) {
    Buffer b(3 * UTLOG_SLOT_SIZE);
    ASSERT_TRUE(b.Put(10));
    // 40 + 171 bytes need 4 slots; with their 8 marker bytes they exceed 216.
    EXPECT_FALSE(b.Put(171));
    EXPECT_EQ(b.status.writeOffset, 72u);
    EXPECT_EQ(b.status.recordCounter, 1u);
    // Written from offset 72, it takes slots 1 and 2 and then slot 0 again: a record may fill the
    // whole buffer and overwrite older ones.
    EXPECT_TRUE(b.Put(134));  // 174 + 6 = 180 fits
    Buffer c(2 * UTLOG_SLOT_SIZE);
    EXPECT_FALSE(c.Put(0xFFFF + 1));
    EXPECT_EQ(c.status.writeOffset, 0u);
    EXPECT_EQ(c.status.recordCounter, 0u);
}

TEST(UtlogSlots, TheBufferWrapsAtItsEndAndARecordRunsOnAtTheStart) {
    Buffer b(UTLOG_MEGABYTE);
    // 14,000 slots of 72 bytes are exactly the 1,008,000 of UTLOG_MEGABYTE. The offset then rests
    // at the end; it returns to the start, and the wrapped flag is set, only when the next slot is
    // written.
    for (int i = 0; i < 14000; ++i) ASSERT_TRUE(b.Put(1));
    EXPECT_EQ(b.status.writeOffset, UTLOG_MEGABYTE);
    EXPECT_EQ(b.status.wrapped, 0u);
    ASSERT_TRUE(b.Put(1));  // the 14,001st slot
    EXPECT_EQ(b.status.writeOffset, 72u);
    EXPECT_EQ(b.status.wrapped, 1u);

    Buffer c(4 * UTLOG_SLOT_SIZE);
    ASSERT_TRUE(c.Put(1));
    ASSERT_TRUE(c.Put(1));
    ASSERT_TRUE(c.Put(1));
    ASSERT_TRUE(c.Put(31));  // header in the last slot, continued at offset 0
    EXPECT_EQ(c.Slot(3)[0], 'o');
    EXPECT_EQ(c.Slot(3)[71], 'q');
    EXPECT_EQ(c.Slot(0)[0], 'p');
    EXPECT_EQ(c.Slot(0)[71], 'r');
    // Saved oldest first: the slots from the write offset on, then the start.
    const utlogdump::TrcFile f = c.Saved();
    EXPECT_EQ(f.skippedSlots, 0u);
    // Slots 1, 2, 3 and then 0 hold records 2, 3 and 4, the last one joined across the end. Record
    // 1 was overwritten.
    ASSERT_EQ(f.records.size(), 3u);
    EXPECT_EQ(f.records[0].sequence, 2u);
    EXPECT_EQ(f.records[2].sequence, 4u);
    EXPECT_EQ(f.records[2].data1.size(), 31u);
    // Two more records overwrite the first slot of record 4: the reader
    // skips the continuation slot that is left at the oldest position.
    ASSERT_TRUE(c.Put(80));
    ASSERT_TRUE(c.Put(1));
    const utlogdump::TrcFile g = c.Saved();
    EXPECT_EQ(g.skippedSlots, 1u);
    ASSERT_EQ(g.records.size(), 2u);
    EXPECT_EQ(g.records[0].sequence, 5u);
    EXPECT_EQ(g.records[1].sequence, 6u);
}

TEST(UtlogSlots, SequenceNumbersRunModuloFourThousandMillion) {
    Buffer b(10 * UTLOG_SLOT_SIZE);
    // The counter holds the number used last, so the next record gets 4,000,000,000 modulo
    // 4,000,000,000 = 0.
    b.status.recordCounter = 3999999999u;
    ASSERT_TRUE(b.Put(1));
    ASSERT_TRUE(b.Put(1));
    const utlogdump::TrcFile f = b.Saved();
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].sequence, 0u);
    EXPECT_EQ(f.records[1].sequence, 1u);
}

TEST(UtlogSave, SnapshotSizeFollowsTheWrappedFlag) {
    Buffer b(UTLOG_MEGABYTE);
    for (int i = 0; i < 3; ++i) b.Put(1);
    char16_t header[UTLOG_NAME_CHARS] = {};
    // Behind the 512-byte header come the bytes up to the write offset, 3 x 72 = 216, or the whole
    // buffer once it has wrapped.
    EXPECT_EQ(SnapshotBuffer(header, b.bytes.data(), UTLOG_MEGABYTE, b.status.writeOffset, 0).size(), 512u + 216u);
    EXPECT_EQ(SnapshotBuffer(header, b.bytes.data(), UTLOG_MEGABYTE, b.status.writeOffset, 1).size(), 1008512u);
    // An offset off a slot boundary is not trusted.
    EXPECT_EQ(SnapshotBuffer(header, b.bytes.data(), UTLOG_MEGABYTE, 100, 0).size(), 512u);
}

TEST(UtlogContinuousSave, TheDiskRuleOfFixedAndOtherDrives) {
    // A fixed drive needs more free space than a tenth of the disk less one buffer: 10,000,000,000
    // - 1,008,000 = 9,998,992,000, so that value itself is refused. With 5,000,000 bytes in total
    // the tenth is smaller than the buffer, and an unsigned subtraction would wrap. Other drives
    // need more than one buffer free.
    struct Case {
        uint64_t available, total;
        bool fixed;
        bool allowed;
    } cases[] = {
        {9998992001ull, 100000000000ull, true, true},
        {9998992000ull, 100000000000ull, true, false},
        {UINT64_MAX / 2, 5000000ull, true, false},  // smaller than ten buffers: never
        {1008001ull, 100000000000ull, false, true},
        {1008000ull, 100000000000ull, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskAllowsSave(c.available, c.total, c.fixed, UTLOG_MEGABYTE), c.allowed) << c.available;
    uint64_t a, t;
    bool fixed;
    EXPECT_FALSE(QueryDisk(u"\\\\server\\share\\", a, t, fixed));
    EXPECT_FALSE(QueryDisk(u"relative\\", a, t, fixed));
}

TEST(UtlogTriggerRules, AmountsAndTheWayPendingActionsAdvance) {
    EXPECT_EQ(TriggerAmount(UTLOG_MEGABYTE, 50), 504000u);
    // Shares above 95 percent are cut to 95; one percent of this buffer is 10,080 bytes.
    EXPECT_EQ(TriggerAmount(UTLOG_MEGABYTE, 200), 95u * 10080u);
    EXPECT_EQ(TriggerAmount(UTLOG_MEGABYTE, 0), 0u);
    CPendingAction p;
    p.lastOffset = 1000;
    p.amount = 500;
    EXPECT_FALSE(AdvancePending(p, 1200, 2000));
    EXPECT_TRUE(AdvancePending(p, 200, 2000));  // wrapped: 800 + 200 more
    EXPECT_EQ(p.written, 1200u);

    TriggerList list(2);
    ASSERT_FALSE(MakeStopTrigger(u"MESSAGE HAS \"x\"", 0, 3, 0, u"", list[0]));
    ASSERT_FALSE(MakeStopTrigger(u"MESSAGE HAS (", 0, 1, 0, u"", list[0]));
    ASSERT_TRUE(MakeStopTrigger(u"DN BEGINS \"555\" AND EVENT EQUAL \"\"", 0, 1, 0, u"", list[0]));
    ASSERT_TRUE(MakeStopTrigger(u"APPID EQUAL \"4000000000\"", 1, 2, 10, u"D:\\x\\", list[1]));
    // The DN 4441 fails the first filter, so the second trigger is found. Its application id
    // exceeds the signed 32-bit range and has to be compared unsigned. A null DN matches no BEGINS
    // term.
    EXPECT_EQ(FirstMatch(list, 1, "5551", nullptr, "t"), &list[0]);
    EXPECT_EQ(FirstMatch(list, 4000000000u, "4441", nullptr, "t"), &list[1]);
    EXPECT_EQ(FirstMatch(list, 1, nullptr, nullptr, "t"), nullptr);
}

TEST(UtlogTrcReader, DamagedSlotsAreCountedAndTheRestIsRead) {
    Buffer b(8 * UTLOG_SLOT_SIZE);
    ASSERT_TRUE(b.Put(1));
    ASSERT_TRUE(b.Put(101));  // 3 slots
    ASSERT_TRUE(b.Put(1));
    // The end marker of the record's middle slot. The whole record is given up, so all three of
    // its slots count as damaged, and reading goes on with record 3.
    b.bytes[UTLOG_SLOT_SIZE * 2 + 71] = 'x';  // the 3-slot record's chain is broken
    const utlogdump::TrcFile f = b.Saved();
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[1].sequence, 3u);
    EXPECT_EQ(f.damagedSlots, 3u);
    utlogdump::TrcFile g;
    std::string error;
    const uint8_t tiny[10] = {};
    EXPECT_FALSE(utlogdump::ParseTrc(tiny, sizeof tiny, g, error));
}

}  // namespace
