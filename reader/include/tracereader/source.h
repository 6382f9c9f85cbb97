#pragma once
// Where a reader finds one line's records.
//
// A line buffer is a ring of `size` record slots. `count` runs 1..size and
// starts again at 1 once the buffer has wrapped; the next record goes to
// slot count % size, over the oldest one. Another process writes it while
// we read, and the control block's counters and our mapping of the buffer
// may disagree for a moment (a resize elsewhere, not yet followed here), so
// a reader never walks the records by the counters alone: it takes a Ring,
// whose every position is clamped to the slots really mapped.
#include <cstdint>
#include <vector>

#include "tracecore.h"

namespace tracereader {

// A consistent look at a line's ring: the mapped records, the counters
// clamped to them, and the epoch of the records (it changes whenever the
// buffer was replaced, so positions read before say nothing about it).
struct Ring {
    const Kxsle_TraceLogRecord* base = nullptr;
    uint32_t slots = 0;   // min(capacity, slots mapped); 0 = nothing to read
    uint32_t count = 0;   // 0..slots
    bool wrapped = false;
    uint64_t epoch = 0;

    bool Readable() const { return base != nullptr && slots != 0; }
    // The record at an absolute position (positions count records ever
    // stored since the buffer's start; slot = position % slots).
    const Kxsle_TraceLogRecord& At(uint64_t position) const { return base[position % slots]; }
    // Absolute position of the next record the writer stores.
    uint64_t Head() const { return wrapped ? uint64_t(slots) + count : count; }
    // Absolute position of the oldest record the ring holds.
    uint64_t Oldest() const { return Head() - (Head() < slots ? Head() : slots); }
};

// One line's records, as the viewer's documents and kxtrace read them.
class CLineBufferSource {
public:
    virtual ~CLineBufferSource() = default;

    uint32_t GetLine() const { return m_line; }
    virtual void SetLine(uint32_t line) { m_line = line; }

    // The buffer's capacity in records, the write counter and the wrapped
    // flag; false when the line cannot be read now.
    virtual bool GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) = 0;
    // The address of record 0, or null when the line has no buffer here.
    virtual const Kxsle_TraceLogRecord* GetBuffer() = 0;
    // How many slots GetBuffer()'s array really holds.
    virtual uint32_t GetMappedSlots() = 0;
    // Changes whenever the records were replaced wholesale.
    virtual uint64_t GetEpoch() = 0;
    // Whether the records come from a live line's one writer, so in time
    // order (records saved or made by hand may be in any order).
    virtual bool InTimeOrder() const { return false; }

    // The one accessor every reader goes through: counters and records
    // taken together and clamped to what is mapped. Not readable when the
    // line has no buffer or its counters cannot be read.
    Ring GetRing();

protected:
    explicit CLineBufferSource(uint32_t line) : m_line(line) {}

private:
    uint32_t m_line;
};

// A line of the trace core, read in place in shared memory. It never
// creates a buffer that does not exist yet (a line whose capacity is 0 has
// none), and follows a resize made by another process by mapping the new
// buffers here.
class CLiveLineSource : public CLineBufferSource {
public:
    explicit CLiveLineSource(uint32_t line);
    bool GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) override;
    const Kxsle_TraceLogRecord* GetBuffer() override;
    uint32_t GetMappedSlots() override;
    uint64_t GetEpoch() override;
    bool InTimeOrder() const override { return true; }

private:
    const Kxsle_TraceLogRecord* m_populated = nullptr;  // the mapping last made resident here
};

// Records held in memory (loaded from a saved file, or copied): a buffer
// filled once, never wrapped.
class CSavedLineSource : public CLineBufferSource {
public:
    explicit CSavedLineSource(uint32_t line, std::vector<Kxsle_TraceLogRecord> records = {});
    void SetRecords(std::vector<Kxsle_TraceLogRecord> records);
    const std::vector<Kxsle_TraceLogRecord>& Records() const { return m_records; }

    bool GetBufferSize(uint32_t& size, uint32_t& count, bool& wrapped) override;
    const Kxsle_TraceLogRecord* GetBuffer() override;
    uint32_t GetMappedSlots() override;
    uint64_t GetEpoch() override { return m_epoch; }

private:
    std::vector<Kxsle_TraceLogRecord> m_records;
    uint64_t m_epoch = 0;
};

// The generation number that names the current line buffers (every resize
// starts a new one); false when it cannot be read.
bool ReadGeneration(int32_t& out);

// Tells the live sources that this process made the current generation
// itself (a resize here): its mappings already are the new buffers. Renewing
// them would let go of buffers that no other process may hold yet, and a
// buffer nobody holds is gone. ResizeAllBuffers calls it.
void NoteOwnGeneration();

// Whether a record slot holds a record: every stored record has a time
// stamp, and a slot no writer has reached yet is all zero.
inline bool HoldsRecord(const Kxsle_TraceLogRecord& r) { return r.timeStamp.time != 0 || r.timeStamp.millitm != 0; }

}  // namespace tracereader
