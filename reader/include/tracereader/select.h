#pragma once
// Which records a reader takes: a filter expression and a start time.
#include <cstdint>

#include "filter.h"
#include "tracecore.h"

namespace tracereader {

using FilterPtr = filter::narrow::FilterPtr;

class RecordSelector {
public:
    void SetFilter(FilterPtr f) { m_filter = std::move(f); }
    void SetSince(int64_t ms) {
        m_since = ms;
        m_hasSince = true;
    }

    // The filter sees the record as the log window passes it: App ID as
    // unsigned decimal text, DN = called DN, CLID = calling DN, the message,
    // and an empty event.
    bool Accept(const Kxsle_TraceLogRecord& r) const;
    // Whether every record is accepted (no filter, no time limit).
    bool AcceptsAll() const { return !m_filter && !m_hasSince; }

private:
    FilterPtr m_filter;
    int64_t m_since = 0;
    bool m_hasSince = false;
};

}  // namespace tracereader
