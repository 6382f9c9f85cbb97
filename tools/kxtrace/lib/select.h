#pragma once
// Which records a command prints: a filter expression and a start time.
#include <cstdint>
#include <string>
#include <string_view>

#include "filter.h"
#include "tracecore.h"

namespace kxtrace {

using FilterPtr = filter::narrow::FilterPtr;

// Compiles a filter expression. `allowEvent` is false where records are
// displayed (the EVENT field has no value there) and true for triggers. On
// a parse error returns null and sets `message` to the text the viewer
// shows, e.g. "Column 5: Unknown identifier \" \" found!".
FilterPtr CompileFilter(std::string_view text, bool allowEvent, std::string& message);

class RecordSelector {
public:
    void SetFilter(FilterPtr f) { m_filter = std::move(f); }
    void SetSince(int64_t ms) {
        m_since = ms;
        m_hasSince = true;
    }
    bool Selective() const { return m_filter || m_hasSince; }

    // The filter sees the record as the log window passes it: App ID as
    // unsigned decimal text, DN = called DN, CLID = calling DN, the message,
    // and an empty event.
    bool Accept(const Kxsle_TraceLogRecord& r) const;

private:
    FilterPtr m_filter;
    int64_t m_since = 0;
    bool m_hasSince = false;
};

}  // namespace kxtrace
