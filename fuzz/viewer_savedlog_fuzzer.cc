// A saved log as it comes from a file: any bytes through the reader (with
// small limits, so deep or long inputs reach them), and what it accepts
// written again and read back to the same records.
#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "savedlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const tracetext::CGamNameTable& names = tracetext::CGamNameTable::BuiltIn();
    QBuffer in;
    in.setData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    in.open(QIODevice::ReadOnly);
    traceview::SavedLogLimits limits;
    limits.maxRecords = 1000;
    traceview::SavedLog log;
    if (!traceview::ReadSavedLog(in, names, log, limits)) {
        if (!log.records.empty()) std::abort();
        return 0;
    }
    if (log.records.empty() || log.line < 1) std::abort();
    // Written in the export's form and read again: the same records (the
    // message and DNs as read, the times as the local time gives them).
    const std::string again = traceview::SavedLogXml(log.line, log.records);
    QBuffer second;
    second.setData(again.data(), static_cast<qsizetype>(again.size()));
    second.open(QIODevice::ReadOnly);
    traceview::SavedLog back;
    if (!traceview::ReadSavedLog(second, names, back, limits)) std::abort();
    if (back.line != log.line || back.records.size() != log.records.size()) std::abort();
    for (std::size_t i = 0; i < log.records.size(); ++i)
        if (std::strcmp(back.records[i].message, log.records[i].message) != 0 ||
            std::strcmp(back.records[i].calledDn, log.records[i].calledDn) != 0 ||
            back.records[i].gamId != log.records[i].gamId || back.records[i].appId != log.records[i].appId)
            std::abort();
    return 0;
}
