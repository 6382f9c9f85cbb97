// A line buffer as an XML Spreadsheet 2003 document: one worksheet, seven
// columns, a header row and one row per stored record, oldest first.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "state.h"
#include "tracecore.h"
#include "tracetext/timefmt.h"
#include "tracetext/xmltext.h"

namespace tracecore {
namespace {

constexpr const char* kEol = "\r\n";  // the document's line breaks, as text-mode streams write them

void NumberCell(std::string& out, long long v) {
    out += "    <Cell><Data ss:Type=\"Number\">";
    out += std::to_string(v);
    out += "</Data></Cell>";
    out += kEol;
}

void StringCell(std::string& out, const char* s, std::size_t size) {
    out += "    <Cell><Data ss:Type=\"String\">";
    tracetext::AppendXmlText(out, s, size);
    out += "</Data></Cell>";
    out += kEol;
}

}  // namespace

}  // namespace tracecore

using namespace tracecore;

extern "C" int Kxsle_SaveXMLBuffer(int32_t lineArg, FILE* stream) {
    const uint32_t line = static_cast<uint32_t>(lineArg) & 0xFF;
    // No record is stored while the buffer is read.
    uint8_t mask = 0;
    const uint8_t wasOn = Kxsle_Get_Trace_Mode(line, &mask);
    Kxsle_Set_Trace_Mode(line, 0, mask);

    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);
    const bool valid = capacity > 0 && State().control && line <= State().control->highestLine;
    if (valid) Kxsle_Get_Buffer(line);
    // The mapping stays in place while it is read, even if another thread
    // of this process releases or reopens the buffers meanwhile.
    LineUse use(State().lines[line]);
    const Kxsle_TraceLogRecord* base = valid ? use.base() : nullptr;
    const uint32_t slots = base ? use.slots() : 0;
    // Never read beyond what is mapped here, whatever the counters say.
    if (capacity > slots) capacity = slots;
    if (writeCount > capacity) writeCount = capacity;
    uint32_t count = 0, first = 0;
    if (base && capacity > 0) {
        if (wrapped) {
            count = capacity;
            first = writeCount % capacity;
        } else {
            count = writeCount;
        }
    }

    std::string out;
    out.reserve(4096);
    // One line of the document, with its line break.
    auto emit = [&out](const std::string& text) {
        out += text;
        out += kEol;
    };
    emit("<?xml version=\"1.0\"?>");
    emit("<?mso-application progid=\"Excel.Sheet\"?>");
    emit("<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    emit(" xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
    emit(" xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
    emit(" xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
    emit(" xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
    emit(" <Worksheet ss:Name=\"Line" + std::to_string(static_cast<int16_t>(lineArg)) + "\">");
    emit("  <Table ss:ExpandedColumnCount=\"7\" ss:ExpandedRowCount=\"" + std::to_string(count + 1ull) +
         "\" x:FullColumns=\"1\" x:FullRows=\"1\">");
    for (int i = 0; i < 7; ++i)
        emit("   <Column ss:Index=\"" + std::to_string(i + 1) + "\" ss:AutoFitWidth=\"0\" ss:Width=\"" +
             std::to_string(kKxsleRecordColumns[kKxsleSpreadsheetColumns[i]].width) + "\"/>");
    emit("   <Row>");
    for (int i = 0; i < 7; ++i) {
        const char* name = kKxsleRecordColumns[kKxsleSpreadsheetColumns[i]].name;
        StringCell(out, name, std::strlen(name));
    }
    emit("   </Row>");
    std::fwrite(out.data(), 1, out.size(), stream);

    // Local time of this process, month first, as the viewer shows it.
    tracetext::TimeTexts times;
    char stamp[32];
    for (uint32_t k = 0; k < count; ++k) {
        const Kxsle_TraceLogRecord& r = base[(first + k) % capacity];
        out.clear();
        emit("   <Row>");
        NumberCell(out, r.gamId);
        const char* stampEnd = times.Local(stamp, r.timeStamp.time, r.timeStamp.millitm);
        StringCell(out, stamp, static_cast<std::size_t>(stampEnd - stamp));
        NumberCell(out, r.heapSize);
        NumberCell(out, r.appId);
        StringCell(out, r.calledDn, sizeof r.calledDn);
        StringCell(out, r.callingDn, sizeof r.callingDn);
        StringCell(out, r.message, sizeof r.message);
        emit("   </Row>");
        std::fwrite(out.data(), 1, out.size(), stream);
    }
    out.clear();
    emit("  </Table>");
    emit(" </Worksheet>");
    out += "</Workbook>";  // the last line has no line break
    std::fwrite(out.data(), 1, out.size(), stream);

    return Kxsle_Set_Trace_Mode(line, wasOn, mask);
}
