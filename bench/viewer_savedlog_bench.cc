// Opening a saved log of 100,000 records (reading the file into records and
// showing them in a window's document and list model) against a plain
// parse of the same file with the same parser (every token read, nothing
// kept).
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <cstdio>
#include <cstring>

#include "logmodel.h"
#include "ratio_reporter.h"
#include "savedlog.h"
#include "viewlogdoc.h"

namespace {

constexpr int kRecords = 100000;

// Builds the file on the first call and returns the same path afterwards, so both benchmarks read
// identical bytes. The static directory removes itself at program exit, which keeps the file in
// place for the whole run.
const QString& SavedFile() {
    static QTemporaryDir dir;
    static QString path;
    if (path.isEmpty()) {
        std::vector<Kxsle_TraceLogRecord> records(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            Kxsle_TraceLogRecord& r = records[static_cast<std::size_t>(i)];
            r.gamId = 15023;
            // A hundred records share each second and the milliseconds follow the index, so time
            // never runs backwards: record 999 is at +9 s 999 ms, record 1000 at +10 s 0 ms.
            r.timeStamp.time = 1173099789 + i / 100;
            r.timeStamp.millitm = static_cast<uint16_t>(i % 1000);
            r.heapSize = 1024 * i;
            r.appId = 4711;
            std::snprintf(r.calledDn, sizeof r.calledDn, "0612345%d", i % 1000);
            std::snprintf(r.callingDn, sizeof r.callingDn, "0698765%d", i % 100);
            // The angle brackets and quotes have a meaning in XML, so parsing covers such
            // characters as well as plain text.
            std::snprintf(r.message, sizeof r.message, "Media buffer %d queued for channel 7 <prompt \"main_menu.vox\">",
                          i);
        }
        const std::string xml = traceview::SavedLogXml(12, records);
        path = dir.filePath("line12.xml");
        // Leaving this block destroys f, which flushes and closes the file before a benchmark
        // opens it.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(xml.data(), static_cast<qint64>(xml.size()));
    }
    return path;
}

void BM_PlainParse(benchmark::State& state) {
    // Fetched ahead of the loop so that generating the file is not timed.
    const QString& path = SavedFile();
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        QXmlStreamReader xml(&f);
        xml.setNamespaceProcessing(false);
        qint64 tokens = 0;
        // atEnd() also turns true on a parse error, so a malformed file ends the loop and
        // hasError() has to tell the two apart.
        while (!xml.atEnd()) {
            xml.readNext();
            ++tokens;
        }
        if (xml.hasError()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(tokens);
    }
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenSavedLog(benchmark::State& state) {
    const QString& path = SavedFile();
    const tracetext::CGamNameTable& names = tracetext::CGamNameTable::BuiltIn();
    for (auto _ : state) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        traceview::SavedLog log;
        // The count is checked here because the records are moved into the document's source
        // below.
        if (!traceview::ReadSavedLog(f, names, log) || log.records.size() != kRecords)
            state.SkipWithError("refused");
        // Declared before the model, so it is destroyed after the model built on it.
        traceview::CViewlogDoc doc(std::make_unique<tracereader::CSavedLineSource>(log.line, std::move(log.records)));
        traceview::CLogTableModel model(doc, names);
        model.Refresh();
        if (model.rowCount() != kRecords) state.SkipWithError("rows missing");
        for (int row = 0; row < 40; ++row) benchmark::DoNotOptimize(model.CellText(row, 8));
    }
}
// UseRealTime() appends "/real_time" to the registered name, and the table in main looks the
// result up with that suffix.
BENCHMARK(BM_OpenSavedLog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return kxbench::RunWithRatios(
        argc, argv,
        {
            {"opening a saved log of 100k records, ms", "BM_OpenSavedLog/real_time", "", 1000.0, false, false},
            {"  ...against a plain parse of the file", "BM_OpenSavedLog/real_time", "BM_PlainParse/real_time", 2.0,
             false, false},
        },
        3);
}
