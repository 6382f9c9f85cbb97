/*
 * Formats trace records as JSON Lines, CSV, terminal text or the fixed-width text file.
 * RecordFormatter::Append reserves room for a whole record once, passes a bare pointer through the
 * writers, each of which returns the new end, and commits the final position. The escaping writers
 * share CopyMultiByte for anything outside ASCII. TextFileWriter supplies what surrounds the
 * records of the text file, and its headings have to agree in order and width with the TextFile
 * case of Append.
 */
#include "tracetext/record_format.h"

#include <algorithm>
#include <cstring>

#include "tracetext/gamnames.h"
#include "platform/text.h"

namespace tracetext {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Copies the multi-byte character at s[i] (or U+FFFD for a byte that does
// not start a well-formed one) and advances i. `c1AsQuestion`: C1 control
// characters become '?'.
inline char* CopyMultiByte(char* p, const unsigned char* s, std::size_t n, std::size_t& i, bool c1AsQuestion) {
    std::size_t next = i;
    const char32_t c = platform::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(s), n), next);
    // DecodeUtf8 is expected to move by a single byte when the sequence is malformed. Replacing
    // just that byte lets decoding resume at the next one, so a damaged character does not swallow
    // good text after it.
    if (next == i + 1) {  // a lone byte of 0x80 or above is never a character
        std::memcpy(p, kReplacement, 3);
        ++i;
        return p + 3;
    }
    // Decoded values from 0x80 to 0x9F are control characters that some terminals act on: C2 85
    // becomes one '?'. JSON and CSV pass false and keep them.
    if (c1AsQuestion && c < 0xA0) {
        *p++ = '?';
    } else {
        std::memcpy(p, s + i, next - i);
        p += next - i;
    }
    i = next;
    return p;
}

constexpr char kHex[] = "0123456789abcdef";

template <std::size_t N>
char* Put(char* p, const char (&lit)[N]) {
    // N counts the literal's terminator, which is not copied.
    std::memcpy(p, lit, N - 1);
    return p + N - 1;
}

char* PadTo(char* p, const char* start, std::size_t width) {
    // Pads but never cuts: text that already reaches the width gets no blanks and pushes the
    // following columns to the right. The width is compared with a count of bytes.
    for (std::size_t n = static_cast<std::size_t>(p - start); n < width; ++n) *p++ = ' ';
    return p;
}

// A field of the text file: the text in full, spaces up to the width, "|".
char* Field(char* p, std::string_view text, std::size_t width) {
    std::memcpy(p, text.data(), text.size());
    char* end = p + text.size();
    end = PadTo(end, p, width);
    *end++ = '|';
    return end;
}

// Widths in characters, from the record column table.
constexpr std::size_t Width(int column) { return static_cast<std::size_t>(kKxsleRecordColumns[column].characters); }
// The numbers are positions in kKxsleRecordColumns, so a change to the order of that table has to
// be followed here.
constexpr std::size_t kWidthTime = Width(0), kWidthGam = Width(2), kWidthHeap = Width(3), kWidthApp = Width(5),
                      kWidthCalled = Width(6), kWidthCalling = Width(7), kWidthMessage = Width(8);

}  // namespace

// Whether any of the 8 bytes of `w` needs more than a copy in a JSON
// string: a control character, a quote, a backslash, or a byte of a
// multi-byte character (which must be checked).
inline bool NeedsJsonCare(uint64_t w) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // Subtracting 0x20 sets a byte's top bit when the byte is below 0x20. A borrow can spill into
    // the next byte, but only from a byte that is itself a hit, so the answer for the whole word
    // stays right.
    const uint64_t below20 = (w - ones * 0x20) & ~w;
    const uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    // XOR turns a matching byte into 0, and 0 - 1 sets its top bit: a quote gives 22 ^ 22 = 00,
    // then FF. The letter A gives 41 ^ 22 = 63, then 62, whose top bit is clear.
    const uint64_t zeroQuote = (quote - ones) & ~quote, zeroBackslash = (backslash - ones) & ~backslash;
    return ((below20 | zeroQuote | zeroBackslash) & highs) != 0 || (w & highs) != 0;
}

char* WriteJsonString(char* p, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    *p++ = '"';
    std::size_t i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        if (n - i >= 8) {
            uint64_t w;
            // memcpy because s + i need not be aligned for a 64-bit read. Byte order does not
            // matter, as all eight bytes are tested alike and copied back unchanged.
            std::memcpy(&w, s + i, 8);
            if (!NeedsJsonCare(w)) {
                std::memcpy(p, &w, 8);
                p += 8;
                i += 8;
                continue;
            }
        }
        // Handles a single character, after which the loop tries eight bytes again; the last few
        // bytes of the text also come through here.
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x80) {
            if (c == '"' || c == '\\') *p++ = '\\';
            *p++ = static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            *p++ = '\\';
            switch (c) {
            case '\n': *p++ = 'n'; break;
            case '\r': *p++ = 'r'; break;
            case '\t': *p++ = 't'; break;
            case '\b': *p++ = 'b'; break;
            case '\f': *p++ = 'f'; break;
            default:
                p = Put(p, "u00");
                *p++ = kHex[c >> 4];
                *p++ = kHex[c & 15];
            }
            ++i;
        } else {
            p = CopyMultiByte(p, s, n, i, false);
        }
    }
    *p++ = '"';
    return p;
}

char* WriteCsvField(char* p, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The test of n keeps s[0] and s[n - 1] from being read in an empty field, which is written as
    // nothing at all.
    bool quote = n > 0 && (s[0] == ' ' || s[n - 1] == ' ');
    for (std::size_t i = 0; i < n && !quote; ++i)
        quote = s[i] == ',' || s[i] == '"' || s[i] == '\n' || s[i] == '\r';
    if (quote) *p++ = '"';
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            // A quote in the text has already set `quote`, so doubling happens only inside a
            // quoted field: a"b becomes "a""b".
            if (c == '"') *p++ = '"';
            *p++ = static_cast<char>(c);
            ++i;
        } else {
            p = CopyMultiByte(p, s, n, i, false);
        }
    }
    if (quote) *p++ = '"';
    return p;
}

// Line breaks become '?' as well, which keeps a record on one terminal line. The output is at most
// three bytes for each input byte, when stray bytes turn into U+FFFD.
char* WriteSafeText(char* p, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            *p++ = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
            ++i;
        } else {
            p = CopyMultiByte(p, s, n, i, true);
        }
    }
    return p;
}

// In these three forms `s` must not point into `out`: Reserve may move the buffer before the text
// is read.
void AppendJsonString(OutBuffer& out, std::string_view s) { out.Commit(WriteJsonString(out.Reserve(EscapedRoom(s.size())), s)); }
void AppendCsvField(OutBuffer& out, std::string_view s) { out.Commit(WriteCsvField(out.Reserve(EscapedRoom(s.size())), s)); }
void AppendSafeText(OutBuffer& out, std::string_view s) { out.Commit(WriteSafeText(out.Reserve(EscapedRoom(s.size())), s)); }

// The GAM name, or the id in decimal. Names longer than a record's room
// are cut (a name from the names file may be of any length).
char* RecordFormatter::WriteGam(char* p, int32_t gamId) const {
    if (const std::string* name = m_names->FindGamName(gamId)) {
        const std::size_t n = std::min<std::size_t>(name->size(), kMaxGamName);
        std::memcpy(p, name->data(), n);
        return p + n;
    }
    return WriteSigned(p, gamId);
}

void RecordFormatter::Header(OutBuffer& out) const {
    // The order of these names must match the order of the fields in the Csv case of Append.
    if (m_format.format == OutputFormat::Csv)
        out.Append("line,time,gamId,gam,heapSize,appId,calledDn,callingDn,message\n");
}

void RecordFormatter::Append(OutBuffer& out, uint32_t line, const Kxsle_TraceLogRecord& r) {
    // This is the only reservation for the record and the writes below do not check it, so
    // whatever is added to a format must still fit in kMaxRecordText.
    char* const start = out.Reserve(kMaxRecordText);
    char* p = start;
    // The views point into `r` and end at the terminator or at the field's full size, so an
    // unterminated field is not read past its end.
    const std::string_view called = FieldView(r.calledDn), calling = FieldView(r.callingDn),
                           message = FieldView(r.message);
    switch (m_format.format) {
    case OutputFormat::Jsonl: {
        p = Put(p, "{\"line\":");
        p = WriteUnsigned(p, line);
        p = Put(p, ",\"time\":\"");
        p = m_time.IsoUtc(p, r.timeStamp.time, r.timeStamp.millitm);
        p = Put(p, "\",\"gamId\":");
        p = WriteSigned(p, r.gamId);
        p = Put(p, ",\"gam\":");
        if (const std::string* name = m_names->FindGamName(r.gamId)) {
            // The cut counts bytes and may split a character; WriteJsonString then writes U+FFFD
            // for the remains, so the line stays valid JSON.
            p = WriteJsonString(p, std::string_view(*name).substr(0, kMaxGamName));
        } else {
            p = Put(p, "null");
        }
        p = Put(p, ",\"heapSize\":");
        p = WriteSigned(p, r.heapSize);
        p = Put(p, ",\"appId\":");
        p = WriteSigned(p, r.appId);
        p = Put(p, ",\"calledDn\":");
        p = WriteJsonString(p, called);
        p = Put(p, ",\"callingDn\":");
        p = WriteJsonString(p, calling);
        p = Put(p, ",\"message\":");
        p = WriteJsonString(p, message);
        p = Put(p, "}\n");
        break;
    }
    case OutputFormat::Csv: {
        p = WriteUnsigned(p, line);
        *p++ = ',';
        p = m_time.IsoUtc(p, r.timeStamp.time, r.timeStamp.millitm);
        *p++ = ',';
        p = WriteSigned(p, r.gamId);
        *p++ = ',';
        // An id without a name leaves this field empty, where JSON Lines writes null; the number
        // itself is in the field before it.
        if (const std::string* name = m_names->FindGamName(r.gamId))
            p = WriteCsvField(p, std::string_view(*name).substr(0, kMaxGamName));
        *p++ = ',';
        p = WriteSigned(p, r.heapSize);
        *p++ = ',';
        p = WriteSigned(p, r.appId);
        *p++ = ',';
        p = WriteCsvField(p, called);
        *p++ = ',';
        p = WriteCsvField(p, calling);
        *p++ = ',';
        p = WriteCsvField(p, message);
        *p++ = '\n';
        break;
    }
    case OutputFormat::TextFile: {
        char num[32];
        p = Field(p, std::string_view(num, static_cast<std::size_t>(WriteGam(num, r.gamId) - num)), kWidthGam);
        char time[40];
        const char* timeEnd = m_time.Local(time, r.timeStamp.time, r.timeStamp.millitm);
        p = Field(p, std::string_view(time, static_cast<std::size_t>(timeEnd - time)), kWidthTime);
        // `num` can be used again at once because Field has already copied the previous text.
        p = Field(p, std::string_view(num, static_cast<std::size_t>(WriteSigned(num, r.heapSize) - num)), kWidthHeap);
        p = Field(p, std::string_view(num, static_cast<std::size_t>(WriteSigned(num, r.appId) - num)), kWidthApp);
        p = Field(p, called, kWidthCalled);
        p = Field(p, calling, kWidthCalling);
        p = Field(p, message, kWidthMessage);
        p = Put(p, "\r\n");
        break;
    }
    case OutputFormat::Text: {
        const bool color = m_format.color;
        if (color) p = Put(p, "\x1b[36m");
        char num[16];
        const std::size_t digits = static_cast<std::size_t>(WriteUnsigned(num, line) - num);
        // Line numbers are aligned to three places, so 7 gets two blanks; longer numbers are
        // written in full.
        for (std::size_t k = digits; k < 3; ++k) *p++ = ' ';
        std::memcpy(p, num, digits);
        p += digits;
        char* f;
        if (color) p = Put(p, "\x1b[0m\x1b[2m");
        *p++ = ' ';
        // Taken after the colour codes, so that PadTo counts only visible text and the columns
        // line up with and without colour.
        f = p;
        p = m_format.rawTime ? TimeTexts::Raw(p, r.timeStamp.time, r.timeStamp.millitm)
                             : m_time.Local(p, r.timeStamp.time, r.timeStamp.millitm);
        // 23 is the length of the local form. The raw form is shorter, 14 characters for
        // 1173099789.045, and gets 9 blanks, so the next column starts at the same place.
        p = PadTo(p, f, 23);
        if (color) p = Put(p, "\x1b[0m\x1b[33m");
        *p++ = ' ';
        f = p;
        p = WriteGam(p, r.gamId);
        p = PadTo(p, f, kWidthGam);
        if (color) p = Put(p, "\x1b[0m");
        *p++ = ' ';
        f = p;
        p = WriteSigned(p, r.appId);
        p = PadTo(p, f, kWidthApp);
        *p++ = ' ';
        f = p;
        p = WriteSafeText(p, called);
        p = PadTo(p, f, kWidthCalled);
        *p++ = ' ';
        f = p;
        p = WriteSafeText(p, calling);
        p = PadTo(p, f, kWidthCalling);
        *p++ = ' ';
        // The last column needs no padding, so lines carry no added trailing blanks.
        p = WriteSafeText(p, message);
        *p++ = '\n';
        break;
    }
    }
    // Nothing counts as written until here; an exception before this point leaves the size of
    // `out` unchanged.
    out.Commit(p);
}

// ---- The fixed-width text file ---------------------------------------------

void TextFileWriter::Begin(OutBuffer& out, uint32_t line) {
    // One reservation covers the whole heading, so the column names and widths together must fit
    // in it.
    char* p = out.Reserve(1024);
    p = Put(p, "Line number ");
    p = WriteUnsigned(p, line);
    p = Put(p, "\r\n\r\n");
    // The same seven columns as the spreadsheet, in its order.
    for (int column : kKxsleSpreadsheetColumns) p = Field(p, kKxsleRecordColumns[column].name, Width(column));
    p = Put(p, "\r\n");
    out.Commit(p);
}

// The last record has already ended its own line, so this one line end produces the closing empty
// line.
void TextFileWriter::End(OutBuffer& out) { out.Append("\r\n"); }

}  // namespace tracetext
