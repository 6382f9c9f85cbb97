#pragma once
// The spreadsheet file of a line's records (SpreadsheetML), written in parts
// so that a writer can stream it: the head with the headings row, one part
// per record, the tail.
#include <cstdint>
#include <string>

#include "tracecore.h"
#include "tracetext/timefmt.h"
#include "tracetext/xmltext.h"

namespace tracetext {

class SpreadsheetWriter {
public:
    explicit SpreadsheetWriter(CarriageReturn cr = CarriageReturn::Bare) : m_cr(cr) {}
    // The document's head: worksheet "Line<line>" of `records` records, its
    // columns and the headings row.
    void Head(std::string& out, long long line, uint64_t records);
    // One record's row; time stamps in this process's local time, month first.
    void Record(std::string& out, const Kxsle_TraceLogRecord& r);
    // The end of the document (its last line has no line break).
    static void Tail(std::string& out);

private:
    void NumberCell(std::string& out, long long v);
    void StringCell(std::string& out, const char* s, std::size_t size);

    CarriageReturn m_cr;
    TimeTexts m_times;
};

}  // namespace tracetext
