/*
 * Appends a trace log to a string as an XML workbook with one worksheet of seven columns. Head
 * opens the document and must be told the number of records beforehand, then Record adds one row
 * per record, and Tail closes the tags Head left open. Text cells go through AppendXmlText, with
 * m_cr choosing how carriage returns are written.
 */
#include "tracetext/spreadsheet.h"

#include <cstring>

namespace tracetext {
namespace {

constexpr const char* kEol = "\r\n";  // the document's line breaks, as text-mode streams write them

// One line of the document, with its line break.
void Emit(std::string& out, const std::string& text) {
    out += text;
    out += kEol;
}

}  // namespace

void SpreadsheetWriter::NumberCell(std::string& out, long long v) {
    out += "    <Cell><Data ss:Type=\"Number\">";
    out += std::to_string(v);
    out += "</Data></Cell>";
    out += kEol;
}

void SpreadsheetWriter::StringCell(std::string& out, const char* s, std::size_t size) {
    out += "    <Cell><Data ss:Type=\"String\">";
    AppendXmlText(out, s, size, m_cr);
    out += "</Data></Cell>";
    out += kEol;
}

void SpreadsheetWriter::Head(std::string& out, long long line, uint64_t records) {
    Emit(out, "<?xml version=\"1.0\"?>");
    Emit(out, "<?mso-application progid=\"Excel.Sheet\"?>");
    Emit(out, "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    Emit(out, " xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
    Emit(out, " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
    Emit(out, " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    Emit(out, " xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
    Emit(out, " <Worksheet ss:Name=\"Line" + std::to_string(line) + "\">");
    // The row count includes the heading row written below: 10 records give 11.
    Emit(out, "  <Table ss:ExpandedColumnCount=\"7\" ss:ExpandedRowCount=\"" + std::to_string(records + 1) +
                  "\" x:FullColumns=\"1\" x:FullRows=\"1\">");
    // kKxsleSpreadsheetColumns picks the record column for each sheet position; i starts at 0,
    // ss:Index at 1.
    for (int i = 0; i < 7; ++i)
        Emit(out, "   <Column ss:Index=\"" + std::to_string(i + 1) + "\" ss:AutoFitWidth=\"0\" ss:Width=\"" +
                      std::to_string(kKxsleRecordColumns[kKxsleSpreadsheetColumns[i]].width) + "\"/>");
    Emit(out, "   <Row>");
    for (int i = 0; i < 7; ++i) {
        const char* name = kKxsleRecordColumns[kKxsleSpreadsheetColumns[i]].name;
        StringCell(out, name, std::strlen(name));
    }
    Emit(out, "   </Row>");
}

// The cell order is fixed here, whereas Head takes its headings from kKxsleSpreadsheetColumns, so
// a change of columns has to be made in both places.
void SpreadsheetWriter::Record(std::string& out, const Kxsle_TraceLogRecord& r) {
    char stamp[32];
    Emit(out, "   <Row>");
    NumberCell(out, r.gamId);
    // Local writes no terminating zero; the length comes from the end pointer it returns.
    const char* stampEnd = m_times.Local(stamp, r.timeStamp.time, r.timeStamp.millitm);
    StringCell(out, stamp, static_cast<std::size_t>(stampEnd - stamp));
    NumberCell(out, r.heapSize);
    NumberCell(out, r.appId);
    // The array size is only an upper bound: AppendXmlText stops at the first zero, and a
    // completely filled field needs none.
    StringCell(out, r.calledDn, sizeof r.calledDn);
    StringCell(out, r.callingDn, sizeof r.callingDn);
    StringCell(out, r.message, sizeof r.message);
    Emit(out, "   </Row>");
}

void SpreadsheetWriter::Tail(std::string& out) {
    Emit(out, "  </Table>");
    Emit(out, " </Worksheet>");
    out += "</Workbook>";
}

}  // namespace tracetext
