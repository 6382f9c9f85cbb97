#pragma once
// A table of values printed three ways: aligned columns for people, JSON
// Lines or CSV for programs. Every command-line tool of the toolkit prints
// its lists through it, so that the same keys name the same things.
#include <cstdint>
#include <string>
#include <vector>

#include "tracetext/outbuf.h"
#include "tracetext/record_format.h"

namespace tracetext {

struct Cell {
    enum Kind { Number, Bool, Text, Null } kind;
    std::string value;  // digits, "true"/"false", or the text
    std::string shown;  // for people; empty: the value
};
inline Cell Num(int64_t v) { return {Cell::Number, std::to_string(v), ""}; }
inline Cell Bool(bool v, const char* yes, const char* no) { return {Cell::Bool, v ? "true" : "false", v ? yes : no}; }
inline Cell Txt(std::string v) { return {Cell::Text, std::move(v), ""}; }
inline Cell NullCell(std::string shown = "-") { return {Cell::Null, "", std::move(shown)}; }
inline Cell Shown(Cell c, std::string shown) {
    c.shown = std::move(shown);
    return c;
}

struct Column {
    const char* title;  // for people: "PRIORITY NAME"
    const char* key;    // for programs, in lower camel case: "priorityName"
    bool right = false;
};

// Text: a heading line of titles, then one line per row, columns two blanks
// apart and cells made safe for a terminal. JSON Lines: an object per row
// keyed by `key`. CSV: a heading of keys, then the rows.
void PrintTable(OutBuffer& out, OutputFormat format, const std::vector<Column>& cols,
                const std::vector<std::vector<Cell>>& rows);

}  // namespace tracetext
