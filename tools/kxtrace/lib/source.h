#pragma once
// Where a follower reads one line's records: the counters of the control
// block and the buffer mapped in this process.
#include <cstdint>

#include "tracecore.h"

class CMemoryFile;

namespace kxtrace {

struct Counters {
    uint32_t capacity = 0;
    uint32_t writeCount = 0;
    bool wrapped = false;
    bool operator==(const Counters&) const = default;
};

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual uint32_t Line() const = 0;
    // The line's counters; false when the line cannot be administered now
    // (no control block, or the line is above the highest line).
    virtual bool ReadCounters(Counters& out) = 0;
    // The line's buffer as mapped in this process and the slots that
    // mapping really holds; null when the line has no buffer. `epoch`
    // changes whenever the buffers were replaced (a resize), so what was
    // read before says nothing about the new ones.
    virtual const Kxsle_TraceLogRecord* Map(uint32_t& slots, uint64_t& epoch) = 0;
};

// A line of the trace core, read in place. It never creates a buffer that
// does not exist yet (a line whose capacity is 0 has none), and follows a
// resize made by another process by mapping the new buffers here.
class LiveLineSource : public LineSource {
public:
    explicit LiveLineSource(uint32_t line);
    ~LiveLineSource() override;
    uint32_t Line() const override { return m_line; }
    bool ReadCounters(Counters& out) override;
    const Kxsle_TraceLogRecord* Map(uint32_t& slots, uint64_t& epoch) override;

private:
    uint32_t m_line;
};

// The generation number that names the current line buffers (every resize
// starts a new one); false when it cannot be read.
bool ReadGeneration(int32_t& out);

}  // namespace kxtrace
