#pragma once
// Trace records as text: aligned lines for people, JSON Lines and CSV for
// programs, and the fixed-width text file that log windows save.
//
// Record texts come from another process and may hold anything: every
// field is read only up to its terminator or its fixed size. JSON output is
// always valid JSON (control characters escaped, invalid UTF-8 replaced by
// U+FFFD); text for people never passes control characters on to the
// terminal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tracetext/gamnames.h"
#include "tracetext/outbuf.h"
#include "tracetext/timefmt.h"
#include "tracecore.h"

namespace tracetext {

// TextFile: the records of the fixed-width text file (see TextFileWriter).
enum class OutputFormat { Text, Jsonl, Csv, TextFile };

// Length of a fixed-size text field: up to its terminator or its size.
inline std::size_t FieldLength(const char* field, std::size_t size) {
    const void* nul = std::memchr(field, 0, size);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : size;
}
template <std::size_t N>
inline std::string_view FieldView(const char (&field)[N]) {
    return {field, FieldLength(field, N)};
}

// Room each escaping writer may need for `n` input bytes.
constexpr std::size_t EscapedRoom(std::size_t n) { return 6 * n + 2; }

// A JSON string literal, quotes included.
char* WriteJsonString(char* p, std::string_view s);
// A CSV field, quoted when it holds a comma, a quote, a line break or
// leading or trailing blanks; invalid UTF-8 becomes U+FFFD.
char* WriteCsvField(char* p, std::string_view s);
// Text for a terminal: control characters become '?', invalid UTF-8 U+FFFD.
char* WriteSafeText(char* p, std::string_view s);

// Convenience forms for output that is not on a hot path.
void AppendJsonString(OutBuffer& out, std::string_view s);
void AppendCsvField(OutBuffer& out, std::string_view s);
void AppendSafeText(OutBuffer& out, std::string_view s);

struct RecordFormat {
    OutputFormat format = OutputFormat::Text;
    bool rawTime = false;  // text: seconds.milliseconds instead of local time
    bool color = false;    // text: ANSI colours (only for a terminal)
};

class RecordFormatter {
public:
    // GAM ids are shown by the names of `names` (the built-in table unless
    // another is given; it must outlive the formatter).
    explicit RecordFormatter(RecordFormat f, const CGamNameTable* names = &CGamNameTable::BuiltIn())
        : m_format(f), m_names(names) {}

    // What goes before the first record (the CSV heading; nothing otherwise).
    void Header(OutBuffer& out) const;
    // One record and its line end.
    void Append(OutBuffer& out, uint32_t line, const Kxsle_TraceLogRecord& r);

    // Upper bound of one formatted record.
    static constexpr std::size_t kMaxRecordText = 2048;
    // GAM names are written up to this many bytes (the dialog takes 6).
    static constexpr std::size_t kMaxGamName = 64;

private:
    char* WriteGam(char* p, int32_t gamId) const;

    RecordFormat m_format;
    const CGamNameTable* m_names;
    TimeTexts m_time;
};

// The fixed-width text file of a log window: "Line number N", an empty
// line, the heading, one line per record (GAM name or id, local time, heap
// size, App ID, called DN, calling DN, message; written by RecordFormatter
// with OutputFormat::TextFile), an empty line. Every field is followed by
// spaces up to its width and "|"; line ends are CR LF; texts are written as
// stored.
struct TextFileWriter {
    static void Begin(OutBuffer& out, uint32_t line);
    static void End(OutBuffer& out);
};

}  // namespace tracetext
