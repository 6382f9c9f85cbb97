/*
 * Accepts a trace record when it is no older than an optional start time and also matches an
 * optional filter.
 */
#include "tracereader/select.h"

#include <charconv>

#include "tracetext/record_format.h"
#include "tracetext/timefmt.h"

namespace tracereader {

bool RecordSelector::Accept(const Kxsle_TraceLogRecord& r) const {
    if (m_hasSince && tracetext::RecordTimeMs(r.timeStamp) < m_since) return false;
    if (!m_filter) return true;
    char appId[16];
    // As unsigned 32-bit the number needs at most ten digits, so 16 bytes suffice; -1 becomes
    // "4294967295".
    const char* end = std::to_chars(appId, appId + sizeof appId, static_cast<uint32_t>(r.appId)).ptr;
    using tracetext::FieldView;
    return m_filter->Match(std::string_view(appId, static_cast<std::size_t>(end - appId)), FieldView(r.calledDn),
                           FieldView(r.callingDn), FieldView(r.message), std::string_view());
}

}  // namespace tracereader
