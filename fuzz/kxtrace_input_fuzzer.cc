// What reaches kxtrace from outside: trace records written by another
// process (any bytes at all) and the values a user types (times, line
// lists, level masks, filter expressions). Beyond not crashing: JSON Lines
// stay valid JSON, text for a terminal carries no control character, a
// record never outgrows its room, and a filter message is one line of UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "args.h"
#include "tracetext/filter_messages.h"
#include "tracetext/gamnames.h"
#include "tracetext/record_format.h"
#include "tracetext/timefmt.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool ValidUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// One JSON object on one line: only JSON's escapes, no raw control
// character, strings closed.
bool ValidJsonLine(std::string_view s) {
    if (s.size() < 3 || s.front() != '{' || s.substr(s.size() - 2) != "}\n" || !ValidUtf8(s)) return false;
    bool inString = false;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20) return false;
        if (!inString) {
            inString = c == '"';
        } else if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            const char e = s[++i];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k) {
                    const char h = s[++i];
                    if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'))) return false;
                }
            } else if (!std::strchr("\"\\bfnrt", e)) {
                return false;
            }
        }
    }
    return !inString;
}

void Records(const uint8_t* data, std::size_t size) {
    Kxsle_TraceLogRecord r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(&r, data, size < sizeof r ? size : sizeof r);
    const uint32_t line = size > sizeof r ? data[sizeof r] : 0;
    for (tracetext::OutputFormat f : {tracetext::OutputFormat::Jsonl, tracetext::OutputFormat::Csv,
                                    tracetext::OutputFormat::Text, tracetext::OutputFormat::TextFile}) {
        tracetext::RecordFormatter formatter({f, (line & 1) != 0, false});
        tracetext::OutBuffer out;
        formatter.Append(out, line, r);
        Check(out.size() <= tracetext::RecordFormatter::kMaxRecordText);
        const std::string_view text = out.view();
        if (f == tracetext::OutputFormat::Jsonl) Check(ValidJsonLine(text));
        if (f == tracetext::OutputFormat::Csv) Check(ValidUtf8(text));
        if (f == tracetext::OutputFormat::Text) {
            Check(ValidUtf8(text) && text.back() == '\n');
            for (std::size_t i = 0; i + 1 < text.size(); ++i)
                Check(static_cast<unsigned char>(text[i]) >= 0x20 && text[i] != 0x7F);
        }
    }
}

void Typed(std::string_view text, uint8_t selector) {
    std::string message;
    switch (selector % 5) {
    case 0: {
        int64_t ms = 0;
        tracetext::ParseTimePoint(text, 1173099789045, ms);
        break;
    }
    case 1: {
        std::vector<std::string> args;
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t space = text.find(' ', start);
            args.emplace_back(text.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
            if (space == std::string_view::npos) break;
            start = space + 1;
        }
        std::vector<uint32_t> lines;
        if (kxtrace::ParseLines(args, selector, lines, message))
            for (uint32_t l : lines) Check(l <= selector);
        break;
    }
    case 2: {
        uint8_t mask = 0;
        if (kxtrace::ParseMask(text, mask, message)) Check(mask != 0);
        break;
    }
    case 3: {
        const tracetext::FilterPtr f = tracetext::CompileFilter(text, (selector & 4) != 0, message);
        Check((f != nullptr) == message.empty());
        Check(message.find('\n') == std::string::npos && ValidUtf8(message));
        break;
    }
    case 4: {
        // A names file: refused, or read into a table whose file reads back
        // as the same table (a file may spell a length in a longer form than
        // the writer uses, so the bytes themselves need not come back).
        tracetext::CGamNameTable table;
        if (tracetext::CGamNameTable::Parse(text, table, message)) {
            const std::string written = table.Serialize();
            tracetext::CGamNameTable again;
            Check(tracetext::CGamNameTable::Parse(written, again, message) && again.Serialize() == written);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 0x80)
        Records(data + 1, size - 1);
    else
        Typed(std::string_view(reinterpret_cast<const char*>(data) + 2 * (size > 1), size - 1 - (size > 1)),
              size > 1 ? data[1] : 0);
    return 0;
}
