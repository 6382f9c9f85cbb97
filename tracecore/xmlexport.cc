// A line buffer as an XML Spreadsheet 2003 document: one worksheet, seven
// columns, a header row and one row per stored record, oldest first.
#include <cstdio>
#include <string>

#include "state.h"
#include "tracecore.h"
#include "tracetext/spreadsheet.h"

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

    tracetext::SpreadsheetWriter sheet;
    std::string out;
    out.reserve(4096);
    sheet.Head(out, static_cast<int16_t>(lineArg), count);
    std::fwrite(out.data(), 1, out.size(), stream);
    for (uint32_t k = 0; k < count; ++k) {
        out.clear();
        sheet.Record(out, base[(first + k) % capacity]);
        std::fwrite(out.data(), 1, out.size(), stream);
    }
    out.clear();
    tracetext::SpreadsheetWriter::Tail(out);
    std::fwrite(out.data(), 1, out.size(), stream);

    return Kxsle_Set_Trace_Mode(line, wasOn, mask);
}
