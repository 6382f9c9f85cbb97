#pragma once
// Record texts as XML character data, as the spreadsheet files hold them.
#include <cstddef>
#include <string>

namespace tracetext {

// How a carriage return is written: bare (the export's bytes), or as a
// character reference, which a parser reads back as a carriage return
// rather than a line feed.
enum class CarriageReturn { Bare, Reference };

// Appends a fixed-width text field (at most `size` bytes, up to its NUL) as
// XML character data. Markup characters become entities. Bytes that would
// make the document unreadable to every XML parser (control characters other
// than tab, CR and LF, and byte sequences that are not UTF-8) are written as
// U+FFFD, so the file always parses.
void AppendXmlText(std::string& out, const char* s, std::size_t size, CarriageReturn cr = CarriageReturn::Bare);

}  // namespace tracetext
