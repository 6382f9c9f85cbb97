// What a log window does with records another process wrote and with what a
// user types: records as raw bytes go through a document and its list
// model (every cell, both time forms, a display filter typed from the same
// input), and the input's text through the command-line option scan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "appcore.h"
#include "logmodel.h"
#include "tracetext/filter_messages.h"
#include "viewlogdoc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte says how much of the rest is filter text.
    const std::size_t filterLen = std::min<std::size_t>(data[0], size - 1);
    const std::string filterText(reinterpret_cast<const char*>(data + 1), filterLen);
    const uint8_t* body = data + 1 + filterLen;
    const std::size_t bodySize = size - 1 - filterLen;

    std::vector<Kxsle_TraceLogRecord> records(bodySize / sizeof(Kxsle_TraceLogRecord));
    if (!records.empty()) std::memcpy(records.data(), body, records.size() * sizeof(Kxsle_TraceLogRecord));
    traceview::CViewlogDoc doc(std::make_unique<tracereader::CSavedLineSource>(1, std::move(records)));
    static const tracetext::CGamNameTable& names = tracetext::CGamNameTable::BuiltIn();
    traceview::CLogTableModel model(doc, names);
    model.SetColumnSet(0x1FF);
    model.Refresh();
    std::string message;
    doc.SetFilter(tracetext::CompileFilter(filterText, false, message));
    doc.SetFilterOn(true);
    model.ResetView();
    for (bool convert : {true, false}) {
        model.SetConvertTime(convert);
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < 9; ++c) (void)model.CellText(r, c);
    }
    (void)traceview::ParseSizeEntryMode(filterText);
    (void)traceview::AppendMessageLine(filterText, "01/02/2007 10:00:00: ", filterText, true);
    return 0;
}
