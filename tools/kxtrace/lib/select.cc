/*
 * Compiles filter text into a matcher and decides, record by record, what is printed. Parse errors
 * arrive as exceptions and leave as a null filter with a one-line message that names the column.
 * The compiled filter is then held by the selector, which tests the start time before it runs the
 * filter.
 */
#include "select.h"

#include <charconv>
#include <cstdio>

#include "format.h"
#include "timefmt.h"

namespace kxtrace {
namespace {

// The offending character for a one-line message: a whole UTF-8 character
// where one starts there, control characters and stray bytes as \xNN.
std::string SymbolText(std::string_view text, int32_t position, char16_t symbol) {
    if (position >= 0 && static_cast<std::size_t>(position) < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[position]);
        if (c >= 0x80) {
            OutBuffer b;
            // Four bytes are the longest UTF-8 character, so the one starting here is passed on
            // whole.
            AppendSafeText(b, text.substr(position, 4));
            // Keep only the first character of what was written.
            std::string_view s = b.view();
            std::size_t len = 1;
            while (len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
            return std::string(s.substr(0, len));
        }
    }
    // Past this test only printable ASCII is left, so the cast to char below loses nothing; a tab
    // comes out as \x09.
    if (symbol < 0x20 || symbol == 0x7F || symbol >= 0x80) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(symbol & 0xFF));
        return hex;
    }
    return std::string(1, static_cast<char>(symbol));
}

}  // namespace

FilterPtr CompileFilter(std::string_view text, bool allowEvent, std::string& message) {
    message.clear();
    try {
        // The filter is built first, so an error thrown here is reported before the search for
        // EVENT begins.
        auto f = boost::make_shared<filter::narrow::CManualFilter>(text);
        if (!allowEvent) {
            // Where records are displayed there is no event: refuse the word
            // EVENT as the log window's wizard does, pointing just after it.
            const filter::narrow::StringView view(text);
            std::size_t pos = 0;
            while (true) {
                while (pos < view.size() && view[pos] == ' ') ++pos;
                if (pos >= view.size()) break;
                const filter::LexResult lex = filter::narrow::NextToken(view, pos);
                if (lex.token == filter::kTokenEvent)
                    throw filter::CUnknownSymbol{filter::basic::ToPosition(lex.position),
                                                 filter::basic::SymbolAt(view, lex.position)};
                // After a string token the scan goes on one place past the reported position;
                // after other tokens it goes on right at it.
                pos = lex.token == filter::kTokenString ? lex.position + 1 : lex.position;
                if (lex.token == filter::kTokenUnknown) break;
            }
        }
        return f;
    } catch (const filter::CBracketsMismatch& e) {
        // Position 4 is shown as column 5, widened first so that adding 1 cannot overflow; the
        // other two errors print their position unchanged.
        message = "Column " + std::to_string(int64_t(e.position) + 1) + ": Brackets mismatch";
    } catch (const filter::CUnexpectedIdentifier& e) {
        message = "Column " + std::to_string(e.position) + ": Unexpected symbol \"" +
                  (e.token == filter::kTokenString ? std::string("<string>") : std::string(filter::TokenText(e.token))) +
                  "\" found!";
    } catch (const filter::CUnknownSymbol& e) {
        message = "Column " + std::to_string(e.position);
        // A symbol of 0 stands for the end of the text, where there is no character to show.
        if (e.symbol != 0)
            message += ": Unknown identifier \"" + SymbolText(text, e.position, e.symbol) + "\" found!";
        else
            message += ": Unexpected end of string found!";
    }
    // Reached only from the handlers, so a null filter comes with a message, while success leaves
    // the message empty.
    return {};
}

bool RecordSelector::Accept(const Kxsle_TraceLogRecord& r) const {
    // The start time is inclusive: with 1000, a record at 999 is dropped and one at 1000 goes on
    // to the filter.
    if (m_hasSince && RecordTimeMs(r.timeStamp) < m_since) return false;
    if (!m_filter) return true;
    char appId[16];
    // An id of -1 becomes 4294967295, whose ten digits fit the buffer. No terminator is written,
    // so the length comes from the end pointer.
    const char* end = std::to_chars(appId, appId + sizeof appId, static_cast<uint32_t>(r.appId)).ptr;
    return m_filter->Match(std::string_view(appId, static_cast<std::size_t>(end - appId)), FieldView(r.calledDn),
                           FieldView(r.callingDn), FieldView(r.message), std::string_view());
}

}  // namespace kxtrace
