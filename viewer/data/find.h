#pragma once
// Text search in a line's records, as both find commands do it: the
// message text only, letters A to Z matched without regard to case.
#include <cstdint>
#include <string>
#include <string_view>

#include "tracereader/source.h"

namespace traceview {

// The longest text the find dialogs take.
constexpr int kFindTextMax = 39;

// Searches the records of `source` oldest first (in a wrapped buffer the
// oldest is the one in slot count % size) and returns the 1-based position
// of the first record after the first `passOver` whose message contains
// `text`; 0 when there is none or the source has no records. An empty text
// is found in the first record compared.
uint32_t SearchBuffer(tracereader::CLineBufferSource& source, std::string_view text, uint32_t passOver);

// Copies the record at 1-based `position` (as SearchBuffer counts) and
// the number of records the buffer holds; false when there is no such
// record.
bool BufferRecordAt(tracereader::CLineBufferSource& source, uint32_t position, Kxsle_TraceLogRecord& out,
                    uint32_t& records);

// `text` with A..Z made a..z (nothing else changes).
std::string FoldAscii(std::string_view text);

}  // namespace traceview
