/*
 * Compiles a filter expression and turns the three kinds of parse error it catches into one-line
 * messages. CompileFilter drives the rest: it builds the filter, has RefuseEvent scan the text
 * when events are not allowed, and hands a caught exception to the matching FilterErrorText.
 * SymbolText gives the printable form of the offending character.
 */
#include "tracetext/filter_messages.h"

#include <cstdio>

#include "tracetext/record_format.h"

namespace tracetext {
namespace {

// The offending character for a one-line message: a whole UTF-8 character
// where one starts there, control characters and stray bytes as \xNN.
std::string SymbolText(std::string_view text, int32_t position, char16_t symbol) {
    if (position >= 0 && static_cast<std::size_t>(position) < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        if (c >= 0x80) {
            OutBuffer b;
            // Four bytes are the longest UTF-8 character. AppendSafeText may write several
            // characters from them, or U+FFFD for a stray byte, so the loop below keeps the first
            // byte and the continuation bytes after it: C3 A9 20 gives C3 A9.
            AppendSafeText(b, text.substr(position, 4));
            // Keep only the first character of what was written.
            std::string_view s = b.view();
            std::size_t len = 1;
            while (len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
            return std::string(s.substr(0, len));
        }
    }
    if (symbol < 0x20 || symbol == 0x7F || symbol >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(symbol & 0xFF));
        return hex;
    }
    return std::string(1, static_cast<char>(symbol));
}

}  // namespace

std::string FilterErrorText(const filter::CBracketsMismatch& e, FilterSetup setup) {
    // The position is raised by one here, in 64 bits so that the sum cannot overflow; the other
    // two overloads print theirs unchanged.
    return (setup == FilterSetup::Wizard ? "Row " : "Column ") + std::to_string(int64_t(e.position) + 1) +
           ": Brackets mismatch";
}

std::string FilterErrorText(const filter::CUnexpectedIdentifier& e) {
    return "Column " + std::to_string(e.position) + ": Unexpected symbol \"" +
           (e.token == filter::kTokenString ? std::string("<string>") : std::string(filter::TokenText(e.token))) +
           "\" found!";
}

std::string FilterErrorText(const filter::CUnknownSymbol& e, std::string_view text) {
    std::string message = "Column " + std::to_string(e.position);
    // Symbol 0 stands for the end of the text, where there is no character to show.
    if (e.symbol != 0)
        message += ": Unknown identifier \"" + SymbolText(text, e.position, e.symbol) + "\" found!";
    else
        message += ": Unexpected end of string found!";
    return message;
}

void RefuseEvent(std::string_view text) {
    const filter::narrow::StringView view(text);
    std::size_t pos = 0;
    while (true) {
        while (pos < view.size() && view[pos] == ' ') ++pos;
        if (pos >= view.size()) break;
        const filter::LexResult lex = filter::narrow::NextToken(view, pos);
        if (lex.token == filter::kTokenEvent)
            throw filter::CUnknownSymbol{filter::basic::ToPosition(lex.position),
                                         filter::basic::SymbolAt(view, lex.position)};
        pos = lex.token == filter::kTokenString ? lex.position + 1 : lex.position;
        if (lex.token == filter::kTokenUnknown) break;
    }
}

FilterPtr CompileFilter(std::string_view text, bool allowEvent, std::string& message) {
    message.clear();
    try {
        auto f = boost::make_shared<filter::narrow::CManualFilter>(text);
        // Runs after the constructor, so a text that does not compile reports that error first.
        // What RefuseEvent throws is caught by the handlers below.
        if (!allowEvent) RefuseEvent(text);
        return f;
    } catch (const filter::CBracketsMismatch& e) {
        message = FilterErrorText(e, FilterSetup::Manual);
    } catch (const filter::CUnexpectedIdentifier& e) {
        message = FilterErrorText(e);
    } catch (const filter::CUnknownSymbol& e) {
        message = FilterErrorText(e, text);
    }
    return {};
}

}  // namespace tracetext
