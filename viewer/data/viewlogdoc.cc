/*
 * Keeps a copy of a line's newest records and the list of rows that pass the filter. Records carry
 * running numbers: m_base is the number of the first one kept, the others follow without gaps, and
 * a row points to its record by number. An update runs in a fixed order: Fetch polls and plans,
 * PublishDrop removes the old, PublishAppend adds the new. The split lets a caller announce each
 * change before it happens; AppendNewRecords does all three at once. LineTextFile stands apart and
 * renders a source's records as text.
 */
#include "viewlogdoc.h"

#include <algorithm>
#include <cstring>

namespace traceview {

CViewlogDoc::CViewlogDoc(std::unique_ptr<tracereader::CLineBufferSource> source)
    : m_source(source ? std::move(source) : std::make_unique<tracereader::CLiveLineSource>(0)) {
    Forget();
}

void CViewlogDoc::Forget() {
    // A new follower, so that no reading position is carried over from the earlier line or
    // contents.
    m_follower = std::make_unique<tracereader::LineFollower>(*m_source, true);
    m_records.clear();
    m_rows.clear();
    m_base = 0;
    m_capacity = 0;
    // This flag also makes m_prevTime void, which is why that field needs no reset.
    m_hasPrevious = false;
    m_prevHeap = 0;
    m_pending.clear();
    m_plan = {};
}

void CViewlogDoc::SetLine(uint32_t line) {
    // The source must change first, as Forget builds the new follower on it.
    m_source->SetLine(line);
    Forget();
}

bool CViewlogDoc::Passes(const Kxsle_TraceLogRecord& r) const {
    if (!m_filterOn || !m_filter) return true;
    return m_display.Accept(r);
}

CViewlogDoc::Plan CViewlogDoc::Fetch() {
    m_pending.clear();
    m_plan = {};
    const tracereader::PollResult r = m_follower->Poll(m_pending, m_all);
    m_lost += r.lost;
    // When the buffer is not available, the last known capacity stays in force.
    if (r.available) m_capacity = r.capacity;
    // Keep one buffer's worth: what goes is the oldest of kept and new.
    const uint64_t total = m_base + m_records.size() + m_pending.size();
    // While no capacity is known, everything is kept.
    const uint64_t keep = m_capacity ? m_capacity : total - m_base;
    // With base 100, 50 records kept, 200 pending and capacity 60, total is 350 and the new base
    // 290. The pending ones start at 150, so 140 of them are skipped and 60 stay.
    m_newBase = std::max<uint64_t>(m_base, total > keep ? total - keep : 0);
    const uint64_t pendingFirst = m_base + m_records.size();
    m_pendingSkip = m_newBase > pendingFirst ? static_cast<std::size_t>(m_newBase - pendingFirst) : 0;

    // Rows are in ascending record order, so a binary search finds the first to stay. It may lie
    // beyond m_newBase when the filter hid that record.
    auto firstKept = std::lower_bound(m_rows.begin(), m_rows.end(), m_newBase,
                                      [](const ShownRow& row, uint64_t n) { return row.record < n; });
    m_plan.dropRows = static_cast<std::size_t>(firstKept - m_rows.begin());
    for (std::size_t i = m_pendingSkip; i < m_pending.size(); ++i)
        if (Passes(m_pending[i])) ++m_plan.newRows;
    return m_plan;
}

void CViewlogDoc::PublishDrop() {
    m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(m_plan.dropRows));
    // The new base can lie past all kept records when pending ones are skipped; only those really
    // held can be erased.
    const uint64_t dropRecords = std::min<uint64_t>(m_newBase - m_base, m_records.size());
    m_records.erase(m_records.begin(), m_records.begin() + static_cast<std::ptrdiff_t>(dropRecords));
    m_base = m_newBase;
    m_plan.dropRows = 0;
}

void CViewlogDoc::AppendRow(uint64_t number, const Kxsle_TraceLogRecord& r) {
    ShownRow row{number, 0, r.heapSize};
    if (m_hasPrevious) {
        // Milliseconds since the row before: from 10 s 950 ms to 12 s 50 ms is 2 * 1000 + (50 -
        // 950) = 1100. The 64-bit operands keep the differences from overflowing.
        row.timeDelta = (int64_t(r.timeStamp.time) - int64_t(m_prevTime.time)) * 1000 +
                        (int64_t(r.timeStamp.millitm) - int64_t(m_prevTime.millitm));
        row.heapDelta = int64_t(r.heapSize) - int64_t(m_prevHeap);
    }
    m_rows.push_back(row);
    // Runs only for records that get a row, so deltas are between shown rows, not between
    // neighbours in the buffer.
    m_prevTime = r.timeStamp;
    m_prevHeap = r.heapSize;
    m_hasPrevious = true;
}

void CViewlogDoc::PublishAppend() {
    // PublishDrop moved m_base past the records that go, the skipped new
    // ones included, so the first new record kept gets the next number.
    uint64_t number = m_base + m_records.size();
    for (std::size_t i = m_pendingSkip; i < m_pending.size(); ++i) {
        m_records.push_back(m_pending[i]);
        if (Passes(m_pending[i])) AppendRow(number, m_pending[i]);
        // Counts rejected records as well, to keep numbers in step with positions in m_records.
        ++number;
    }
    m_pending.clear();
    m_pendingSkip = 0;
    m_plan = {};
}

CViewlogDoc::Plan CViewlogDoc::AppendNewRecords() {
    const Plan p = Fetch();
    PublishDrop();
    PublishAppend();
    return p;
}

long CViewlogDoc::RowOfBufferRecord(uint32_t position, uint32_t records, const Kxsle_TraceLogRecord& record) const {
    if (m_records.empty() || position == 0 || position > records) return -1;
    const auto same = [&record](const Kxsle_TraceLogRecord& r) { return std::memcmp(&r, &record, sizeof r) == 0; };
    // Counting from the newest end works even if the document holds fewer records than the buffer:
    // position 98 of 100 is the third from the end in both.
    const uint64_t back = records - position;  // records after it in the buffer
    uint64_t number = 0;
    bool found = false;
    if (back < m_records.size() && same(m_records[m_records.size() - 1 - back])) {
        number = m_base + m_records.size() - 1 - back;
        found = true;
    } else {
        // The two ends differ when records arrived since the last fetch. The search then runs from
        // the newest back, so the latest of several equal records is taken.
        for (std::size_t i = m_records.size(); i-- > 0;)
            if (same(m_records[i])) {
                number = m_base + i;
                found = true;
                break;
            }
    }
    if (!found) return -1;
    auto it = std::lower_bound(m_rows.begin(), m_rows.end(), number,
                               [](const ShownRow& row, uint64_t n) { return row.record < n; });
    // The record is held but has no row, because the filter rejected it.
    if (it == m_rows.end() || it->record != number) return -1;
    return static_cast<long>(it - m_rows.begin());
}

bool CViewlogDoc::ClearBuffer() {
    const bool ok = Kxsle_Empty_Buffer(GetLine()) != 0;
    // Done whether or not the buffer was emptied; the result only tells the caller.
    Forget();
    return ok;
}

void CViewlogDoc::RebuildRows() {
    m_rows.clear();
    // The first row shown gets zero deltas again, and the rest are worked out anew between the
    // rows now passing.
    m_hasPrevious = false;
    m_prevHeap = 0;
    uint64_t number = m_base;
    for (const Kxsle_TraceLogRecord& r : m_records) {
        if (Passes(r)) AppendRow(number, r);
        ++number;
    }
}

}  // namespace traceview

#include "tracetext/record_format.h"

namespace traceview {

std::string LineTextFile(tracereader::CLineBufferSource& source, const tracetext::CGamNameTable& names) {
    // Has a follower of its own, so an open document's reading position is not moved.
    tracereader::LineFollower follower(source, true);
    tracereader::RecordSelector all;
    std::vector<Kxsle_TraceLogRecord> records;
    follower.Poll(records, all);
    tracetext::OutBuffer out;
    tracetext::TextFileWriter::Begin(out, source.GetLine());
    tracetext::RecordFormatter format({tracetext::OutputFormat::TextFile, false, false}, &names);
    for (const Kxsle_TraceLogRecord& r : records) format.Append(out, source.GetLine(), r);
    tracetext::TextFileWriter::End(out);
    return std::string(out.view());
}

}  // namespace traceview
