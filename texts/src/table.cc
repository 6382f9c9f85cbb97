/*
 * Writes rows of cells as JSON lines, as CSV or, for other formats, as a text table with aligned
 * columns. The first two go out row by row straight from the cell values; the text table takes two
 * passes, one to clean and measure the cells and one to pad and write them. Each row must have at
 * least as many cells as there are columns, since cells are indexed by column without a check.
 */
#include "tracetext/table.h"

#include <algorithm>
#include <string_view>

namespace tracetext {
namespace {

// Characters (not bytes) of a UTF-8 text, for alignment.
std::size_t Characters(std::string_view s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte "é"
    // counts as 1.
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

void PrintTable(OutBuffer& out, OutputFormat format, const std::vector<Column>& cols,
                const std::vector<std::vector<Cell>>& rows) {
    switch (format) {
    case OutputFormat::Jsonl:
        for (const auto& row : rows) {
            out.Append('{');
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (i) out.Append(',');
                AppendJsonString(out, cols[i].key);
                out.Append(':');
                // Only Text is quoted. Kinds other than Null go out as they are, so their value
                // must already be valid JSON, such as 42.
                if (row[i].kind == Cell::Text)
                    AppendJsonString(out, row[i].value);
                else if (row[i].kind == Cell::Null)
                    out.Append("null");
                else
                    out.Append(row[i].value);
            }
            out.Append("}\n");
        }
        return;
    case OutputFormat::Csv:
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) out.Append(',');
            out.Append(cols[i].key);
        }
        out.Append('\n');
        for (const auto& row : rows) {
            for (std::size_t i = 0; i < cols.size(); ++i) {
                if (i) out.Append(',');
                // A Null cell leaves its field empty but keeps the comma: a, null, c becomes a,,c.
                if (row[i].kind != Cell::Null) AppendCsvField(out, row[i].value);
            }
            out.Append('\n');
        }
        return;
    default:
        break;
    }
    // Cells are made safe for a terminal first, then measured.
    std::vector<std::vector<std::string>> texts;
    std::vector<std::size_t> widths(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) widths[i] = Characters(cols[i].title);
    for (const auto& row : rows) {
        std::vector<std::string> line;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            OutBuffer b;
            // The shown form serves this table alone and gives way to value when it is empty.
            AppendSafeText(b, row[i].shown.empty() ? row[i].value : row[i].shown);
            line.emplace_back(b.view());
            widths[i] = std::max(widths[i], Characters(line.back()));
        }
        texts.push_back(std::move(line));
    }
    auto emit = [&](const std::vector<std::string_view>& cells) {
        std::string line;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // This cannot fall below zero, as widths holds the largest count among the column's
            // title and cells.
            const std::size_t pad = widths[i] - Characters(cells[i]);
            if (i) line += "  ";
            if (cols[i].right) line.append(pad, ' ');
            line += cells[i];
            if (!cols[i].right) line.append(pad, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.Append(line);
        out.Append('\n');
    };
    std::vector<std::string_view> cells;
    for (const Column& c : cols) cells.push_back(c.title);
    emit(cells);
    for (const auto& line : texts) {
        cells.assign(line.begin(), line.end());
        emit(cells);
    }
}

}  // namespace tracetext
