#pragma once
// The document of a log window, without widgets: which line it shows, the
// records it has taken from the line's buffer, and which of them are shown
// as rows.
//
// Records are taken through the reader's LineFollower, so a refresh hands
// each record over at most once and in order, whether the writer wrapped,
// the buffer was emptied or resized by another process in between. The
// document keeps at most one buffer's worth of records (the oldest go once
// the line has wrapped past them), and the rows are the kept records that
// pass the display filter. A refresh is staged first (Fetch) and published
// afterwards in two steps, so a list model can announce the rows that go
// and the rows that come before they change.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tracecore.h"
#include "tracereader/follow.h"
#include "tracereader/select.h"
#include "tracereader/source.h"

namespace traceview {

// One shown row: the record it shows (by its number among the records the
// document ever took) and the differences to the row shown before it.
struct ShownRow {
    uint64_t record;
    int64_t timeDelta;  // milliseconds since the previous row
    int64_t heapDelta;  // heap size minus that of the previous row
};

class CViewlogDoc {
public:
    // A live document reads the trace core's line; tests and saved logs
    // hand in another source.
    explicit CViewlogDoc(std::unique_ptr<tracereader::CLineBufferSource> source = {});
    virtual ~CViewlogDoc() = default;

    // Shows another line: everything taken so far is forgotten and the next
    // refresh takes the whole buffer.
    virtual void SetLine(uint32_t line);
    uint32_t GetLine() const { return m_source->GetLine(); }
    tracereader::CLineBufferSource& Source() { return *m_source; }
    const tracereader::CLineBufferSource& Source() const { return *m_source; }

    // What a staged refresh will change.
    struct Plan {
        std::size_t dropRows = 0;  // rows that go from the top
        std::size_t newRows = 0;   // rows appended at the end
    };
    // Takes the records written since the last refresh (nothing changes
    // yet); returns what publishing them will do.
    Plan Fetch();
    // Publishing, in this order: the rows that go, then the rows that come.
    void PublishDrop();
    void PublishAppend();
    // Fetch and publish at once (no model to tell).
    Plan AppendNewRecords();

    // Empties the line's buffer in the trace core and forgets every record:
    // the next refresh shows only what is written after it. False when the
    // trace core refused (no buffer); the rows are dropped all the same.
    bool ClearBuffer();

    // The display filter. Changing it, or switching it on or off, rebuilds
    // the rows from the kept records (RebuildRows).
    void SetFilter(tracereader::FilterPtr filter) {
        m_display.SetFilter(filter);
        m_filter = std::move(filter);
    }
    const tracereader::FilterPtr& Filter() const { return m_filter; }
    void SetFilterOn(bool on) { m_filterOn = on; }
    bool FilterOn() const { return m_filterOn; }
    void RebuildRows();

    std::size_t RowCount() const { return m_rows.size(); }
    const ShownRow& Row(std::size_t i) const { return m_rows[i]; }
    const Kxsle_TraceLogRecord& RowRecord(std::size_t i) const { return m_records[m_rows[i].record - m_base]; }
    std::size_t KeptRecords() const { return m_records.size(); }
    // The row that shows the record at 1-based `position` among the
    // `records` records its buffer holds now (`record` is its copy); -1
    // when that record is not shown: hidden by the filter or no longer
    // kept. The records taken by the last refresh end with the buffer's
    // newest, so the position counts back from there; a record that is
    // not where it should be is looked for among the kept ones.
    long RowOfBufferRecord(uint32_t position, uint32_t records, const Kxsle_TraceLogRecord& record) const;
    // Records that were overwritten before a refresh could take them.
    uint64_t LostRecords() const { return m_lost; }

private:
    bool Passes(const Kxsle_TraceLogRecord& r) const;
    void AppendRow(uint64_t number, const Kxsle_TraceLogRecord& r);
    void Forget();

    std::unique_ptr<tracereader::CLineBufferSource> m_source;
    std::unique_ptr<tracereader::LineFollower> m_follower;
    tracereader::RecordSelector m_all;
    tracereader::RecordSelector m_display;
    tracereader::FilterPtr m_filter;
    bool m_filterOn = false;

    std::deque<Kxsle_TraceLogRecord> m_records;  // kept records, oldest first
    uint64_t m_base = 0;                         // number of m_records.front()
    uint32_t m_capacity = 0;                     // the buffer's size at the last refresh
    std::deque<ShownRow> m_rows;
    bool m_hasPrevious = false;  // the differences' reference: the last row shown
    Kxsle_TimeB m_prevTime{};
    int32_t m_prevHeap = 0;
    uint64_t m_lost = 0;

    // The staged refresh.
    std::vector<Kxsle_TraceLogRecord> m_pending;
    uint64_t m_newBase = 0;
    std::size_t m_pendingSkip = 0;
    Plan m_plan;
};

}  // namespace traceview

namespace tracetext {
class CGamNameTable;
}

namespace traceview {

// The fixed-width text file of a line ("Save All"): the records in the
// line's buffer now, oldest first, whatever the window's filter and
// columns.
std::string LineTextFile(tracereader::CLineBufferSource& source, const tracetext::CGamNameTable& names);

}  // namespace traceview
