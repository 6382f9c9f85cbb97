#include "find.h"

#include <cstring>

namespace traceview {

std::string FoldAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

uint32_t SearchBuffer(tracereader::CLineBufferSource& source, std::string_view text, uint32_t passOver) {
    // The ring clamps the counters to the slots really mapped here, so a
    // buffer resized elsewhere is never read past its end.
    const tracereader::Ring ring = source.GetRing();
    if (!ring.Readable()) return 0;
    const uint32_t records = ring.wrapped ? ring.slots : ring.count;
    if (records == 0) return 0;
    const uint32_t first = ring.wrapped ? ring.count % ring.slots : 0;
    const std::string needle = FoldAscii(text);
    constexpr std::size_t kMessage = sizeof(Kxsle_TraceLogRecord::message);
    char message[kMessage];
    for (uint32_t position = passOver + 1; position <= records && position != 0; ++position) {
        const uint32_t slot = static_cast<uint32_t>((uint64_t(first) + position - 1) % ring.slots);
        // Another process may write the slot while we read it: copy first,
        // and never trust its terminator.
        std::memcpy(message, ring.base[slot].message, kMessage);
        const void* end = std::memchr(message, '\0', kMessage);
        const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - message) : kMessage;
        for (std::size_t i = 0; i < length; ++i)
            if (message[i] >= 'A' && message[i] <= 'Z') message[i] = static_cast<char>(message[i] - 'A' + 'a');
        if (std::string_view(message, length).find(needle) != std::string_view::npos) return position;
    }
    return 0;
}

bool BufferRecordAt(tracereader::CLineBufferSource& source, uint32_t position, Kxsle_TraceLogRecord& out,
                    uint32_t& records) {
    const tracereader::Ring ring = source.GetRing();
    if (!ring.Readable()) return false;
    records = ring.wrapped ? ring.slots : ring.count;
    if (position == 0 || position > records) return false;
    const uint32_t first = ring.wrapped ? ring.count % ring.slots : 0;
    std::memcpy(&out, &ring.base[(uint64_t(first) + position - 1) % ring.slots], sizeof out);
    return true;
}

}  // namespace traceview
