#pragma once
// Saved logs: a line's buffer as the spreadsheet document the trace core
// exports, read back into records, and written again from records.
//
// The reader takes what it needs from the document and checks the rest is
// well-formed XML: the root's first "Worksheet" child names the line
// ("Line" and a number of at least 1 from the fifth character on), its
// first "Table" child gives the number of records (ss:ExpandedRowCount less
// the heading row, at least 1), and the Table's "Row" children 1..count
// hold one record each in their first seven "Cell" children: GAM (a name
// of the GAM table or a number), time stamp (month/day/year local time
// with milliseconds, or seconds since 1970), heap size, App ID, called DN,
// calling DN, message. A cell's value is all its text.
//
// The file comes from outside: it is read as a stream, never whole, and a
// document type declaration, nesting deeper than a spreadsheet has, a cell
// longer than any record field's text could be written as, or more
// records than a buffer can hold refuse the file, as does anything that is
// not well-formed.
#include <QIODevice>
#include <cstdint>
#include <string>
#include <vector>

#include "tracecore.h"
#include "tracetext/gamnames.h"

namespace traceview {

struct SavedLogLimits {
    uint64_t maxRecords = 1u << 20;  // 1,048,576 records, 228 MB
    int maxDepth = 32;               // a spreadsheet nests 6 deep
    qsizetype maxCellChars = 8192;   // a message is 127 bytes, a cell's markup little more
};

struct SavedLog {
    bool lineKnown = false;  // the worksheet's line was read (even when a later check failed)
    uint32_t line = 0;
    std::vector<Kxsle_TraceLogRecord> records;
    bool convertTime = false;  // a time stamp was written as local time
};

// Reads a saved log; false when the document is refused (`out.records` is
// then empty).
bool ReadSavedLog(QIODevice& in, const tracetext::CGamNameTable& names, SavedLog& out,
                  const SavedLogLimits& limits = {});

// The spreadsheet document of records held in memory, in the trace core's
// export form (worksheet "Line" and the line).
std::string SavedLogXml(uint32_t line, const std::vector<Kxsle_TraceLogRecord>& records);

}  // namespace traceview
