#pragma once
// Reading .trc files: the 512-byte header text, then 72-byte slots in time
// order. Leading continuation slots (of a record whose first slot was
// overwritten before the save) are skipped; a slot that does not fit the
// record it claims to belong to is counted as damaged and reading goes on at
// the next slot, so one bad record never hides the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utlog_layout.h"

namespace utlogdump {

struct TrcRecord {
    uint32_t sequence = 0;
    uint32_t kind = 0;
    uint32_t tag1 = 0;
    uint16_t tag2 = 0;
    uint8_t tag3 = 0;
    uint8_t tag4 = 0;
    uint32_t appId = 0;
    Utlog_TimeB time{};
    std::string data1, data2, dn, clid;
    uint64_t fileOffset = 0;  // of the record's first slot

    // A text record's text: data part 1 up to its zero byte.
    std::string Text() const;
    // Written with an application id or numbers (the Ex calls).
    bool Extended() const { return appId != 0 || !dn.empty() || !clid.empty(); }
};

struct TrcFile {
    std::u16string header;
    std::vector<TrcRecord> records;
    uint32_t skippedSlots = 0;   // leading continuation slots
    uint32_t damagedSlots = 0;   // slots that belong to no complete record
    uint32_t trailingBytes = 0;  // bytes after the last whole slot
};

// False (with a message) only when the data cannot be a trace file at all.
bool ParseTrc(const uint8_t* data, std::size_t size, TrcFile& out, std::string& error);
bool ReadTrcFile(const std::string& path, TrcFile& out, std::string& error);

// One record as a line: readable text, or a JSON object (no newline).
std::string FormatText(const TrcRecord& r);
std::string FormatJson(const TrcRecord& r);
// A JSON string literal for UTF-8 text (invalid bytes become U+FFFD).
std::string JsonString(const std::string& text);

}  // namespace utlogdump
