/*
 * Turns the bytes of a trace file into records and renders a record as a text line or a JSON
 * object. ReadTrcFile loads the whole file and hands it to ParseTrc, which walks the slots after
 * the header, checks the marks at both ends of a record's slots and joins their payloads. The
 * formatters need only a finished TrcRecord and keep no state between calls. They pass record
 * bytes through Printable, JsonString or Hex, so a line break inside the data cannot split the
 * output line.
 */
#include "trcread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/text.h"

namespace utlogdump {

std::string TrcRecord::Text() const {
    // The zero byte is optional: without one the whole of data1 is the text.
    const std::size_t zero = data1.find('\0');
    return zero == std::string::npos ? data1 : data1.substr(0, zero);
}

bool ParseTrc(const uint8_t* data, std::size_t size, TrcFile& out, std::string& error) {
    // Cleared before the size check, so a caller that reuses the object never sees an earlier
    // file's records, even on failure.
    out = TrcFile{};
    if (size < UTLOG_FILE_HEADER_SIZE) {
        error = "too short for a trace file (" + std::to_string(size) + " bytes, the header alone is 512)";
        return false;
    }
    // The header is UTF-16 with the low byte first, put together byte by byte so the host's byte
    // order and alignment do not matter. It ends at the first zero unit or at the end of the
    // header area.
    for (std::size_t i = 0; i + 1 < UTLOG_FILE_HEADER_SIZE; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        out.header.push_back(c);
    }
    // A partial slot at the end is counted but not parsed: 1000 bytes leave 488 after the header,
    // which is 6 slots and 56 trailing bytes.
    const std::size_t slots = (size - UTLOG_FILE_HEADER_SIZE) / UTLOG_SLOT_SIZE;
    out.trailingBytes = static_cast<uint32_t>((size - UTLOG_FILE_HEADER_SIZE) % UTLOG_SLOT_SIZE);
    auto slotAt = [&](std::size_t i) { return data + UTLOG_FILE_HEADER_SIZE + i * UTLOG_SLOT_SIZE; };

    std::size_t i = 0;
    // Only the run of continuation slots at the very start counts as skipped; one met later
    // without its first slot counts as damaged.
    while (i < slots && slotAt(i)[0] == UTLOG_MARK_NEXT) {
        ++out.skippedSlots;
        ++i;
    }
    while (i < slots) {
        const uint8_t* first = slotAt(i);
        if (first[0] != UTLOG_MARK_FIRST) {
            ++out.damagedSlots;
            ++i;
            continue;
        }
        Utlog_RecordHeader h;
        // Copied out because the header starts one byte into the slot, after the mark, where it
        // may not be aligned.
        std::memcpy(&h, first + 1, sizeof h);
        const std::size_t payload = std::size_t(h.length1) + h.length2 + h.dnLength + h.clidLength;
        // Rounded up to whole slots. The record header takes part of the first slot's payload, so
        // it is added to the data, and even a record without data needs a slot.
        const std::size_t need = (sizeof h + payload + UTLOG_SLOT_PAYLOAD - 1) / UTLOG_SLOT_PAYLOAD;
        // The lengths come from the file, so this bound must be checked before the loop touches
        // slots i to i + need - 1.
        bool whole = i + need <= slots;
        for (std::size_t k = 0; whole && k < need; ++k) {
            const uint8_t* s = slotAt(i + k);
            whole = (k == 0 || s[0] == UTLOG_MARK_NEXT) &&
                    s[UTLOG_SLOT_SIZE - 1] == (k + 1 == need ? UTLOG_MARK_LAST : UTLOG_MARK_MORE);
        }
        // Moves on by one slot, not by need: the claimed length may be wrong, and a good record
        // may start inside the range it covers.
        if (!whole) {
            ++out.damagedSlots;
            ++i;
            continue;
        }
        std::string bytes;
        bytes.reserve(payload);
        for (std::size_t k = 0; k < need; ++k) {
            const uint8_t* s = slotAt(i + k);
            const std::size_t from = k == 0 ? 1 + sizeof h : 1;
            const std::size_t room = k == 0 ? UTLOG_FIRST_SLOT_PAYLOAD : UTLOG_SLOT_PAYLOAD;
            // The last slot is usually only partly filled; taking no more than what is left of the
            // payload keeps its padding out of the data.
            const std::size_t take = payload - bytes.size() < room ? payload - bytes.size() : room;
            bytes.append(reinterpret_cast<const char*>(s + from), take);
        }
        TrcRecord r;
        r.sequence = h.sequence;
        r.kind = h.kind;
        r.tag1 = h.tag1;
        r.tag2 = h.tag2;
        r.tag3 = h.tag3;
        r.tag4 = h.tag4;
        r.appId = h.appId;
        r.time = h.time;
        // The four parts lie back to back in the order data1, data2, dn, clid, with nothing but
        // the header's lengths to separate them.
        std::size_t at = 0;
        r.data1 = bytes.substr(at, h.length1);
        at += h.length1;
        r.data2 = bytes.substr(at, h.length2);
        at += h.length2;
        r.dn = bytes.substr(at, h.dnLength);
        at += h.dnLength;
        r.clid = bytes.substr(at, h.clidLength);
        r.fileOffset = UTLOG_FILE_HEADER_SIZE + uint64_t(i) * UTLOG_SLOT_SIZE;
        out.records.push_back(std::move(r));
        i += need;
    }
    return true;
}

// Puts the path in front of every error, so callers can print the message as it is. When the file
// cannot be opened, out is left untouched.
bool ReadTrcFile(const std::string& path, TrcFile& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = path + ": read failed";
        return false;
    }
    if (!ParseTrc(data.data(), data.size(), out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

namespace {

// The writer's local time with its offset, ISO 8601 style.
std::string TimeText(const Utlog_TimeB& t) {
    // The timezone counts minutes west of UTC, and daylight saving moves the clock an hour east.
    // With timezone -60 and dstflag set this gives -120, so local is the UTC time plus 7200
    // seconds and the suffix is +02:00.
    const int32_t westMinutes = t.timezone - (t.dstflag ? 60 : 0);
    const int64_t local = int64_t(t.time) - int64_t(westMinutes) * 60;
    std::time_t tt = static_cast<std::time_t>(local);
    std::tm tm{};
    // The seconds are already shifted to the writer's zone, so the UTC conversion is used and the
    // zone of the machine running the dump has no influence.
    gmtime_r(&tt, &tm);
    const int east = -westMinutes;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03u%c%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(t.millitm % 1000), east < 0 ? '-' : '+',
                  (east < 0 ? -east : east) / 60, (east < 0 ? -east : east) % 60);
    return buf;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, since a byte of 0x80 or more could otherwise become a negative index into digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Printable text: control characters shown as \xNN, invalid UTF-8 as U+FFFD.
std::string Printable(const std::string& text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = platform::DecodeUtf8(text, i);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c));
            out += buf;
        } else {
            // Characters above U+FFFF go through a surrogate pair: U+1F600 less 0x10000 is 0xF600,
            // which gives 0xD83D and 0xDE00.
            out += platform::ToUtf8(c <= 0xFFFF ? std::u16string(1, char16_t(c))
                                                : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                                 char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))});
        }
    }
    return out;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = platform::DecodeUtf8(text, i);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
                    out += buf;
                } else if (c <= 0xFFFF) {
                    out += platform::ToUtf8(std::u16string(1, char16_t(c)));
                } else {
                    out += platform::ToUtf8(std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                           char16_t(0xDC00 + ((c - 0x10000) & 0x3FF))});
                }
        }
    }
    return out + "\"";
}

std::string FormatText(const TrcRecord& r) {
    char head[160];
    // The sequence is padded to ten places, the width of the largest 32-bit value, so the columns
    // line up.
    std::snprintf(head, sizeof head, "%10u %s %s tags %u/%u/%u/%u", r.sequence, TimeText(r.time).c_str(),
                  r.kind == UTLOG_KIND_TEXT ? "text" : r.kind == UTLOG_KIND_BINARY ? "binary" : "kind?", r.tag1,
                  unsigned(r.tag2), unsigned(r.tag3), unsigned(r.tag4));
    std::string line = head;
    if (r.Extended())
        line += " app " + std::to_string(r.appId) + " dn " + Printable(r.dn) + " clid " + Printable(r.clid);
    if (r.kind == UTLOG_KIND_TEXT)
        line += " | " + Printable(r.Text());
    else
        line += " | " + Hex(r.data1) + (r.data2.empty() ? "" : " " + Hex(r.data2));
    return line;
}

std::string FormatJson(const TrcRecord& r) {
    // An unknown kind is written as a bare number, so readers of this field must accept a string
    // or a number.
    std::string j = "{\"seq\":" + std::to_string(r.sequence) + ",\"time\":" + JsonString(TimeText(r.time)) +
                    ",\"kind\":" + (r.kind == UTLOG_KIND_TEXT ? "\"text\"" : r.kind == UTLOG_KIND_BINARY ? "\"binary\"" : std::to_string(r.kind)) +
                    ",\"tag1\":" + std::to_string(r.tag1) + ",\"tag2\":" + std::to_string(r.tag2) +
                    ",\"tag3\":" + std::to_string(r.tag3) + ",\"tag4\":" + std::to_string(r.tag4) +
                    ",\"appId\":" + std::to_string(r.appId) + ",\"dn\":" + JsonString(r.dn) +
                    ",\"clid\":" + JsonString(r.clid);
    if (r.kind == UTLOG_KIND_TEXT)
        j += ",\"text\":" + JsonString(r.Text());
    else
        j += ",\"data1\":\"" + Hex(r.data1) + "\",\"data2\":\"" + Hex(r.data2) + "\"";
    return j + "}";
}

}  // namespace utlogdump
