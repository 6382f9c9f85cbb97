/*
 * Appends a fixed-size or zero-terminated text to an XML document, escaping markup and putting
 * U+FFFD in place of what XML cannot carry. ASCII is handled byte by byte, the rest is decoded one
 * character at a time.
 */
#include "tracetext/xmltext.h"

#include <string_view>

#include "platform/text.h"

namespace tracetext {

// XML readers turn a bare carriage return into a line feed; only the reference form preserves it.
void AppendXmlText(std::string& out, const char* s, std::size_t size, CarriageReturn cr) {
    std::size_t n = 0;
    while (n < size && s[n]) ++n;
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == '&')
                out += "&amp;";
            else if (b == '<')
                out += "&lt;";
            else if (b == '>')
                out += "&gt;";
            else if (b == '\r' && cr == CarriageReturn::Reference)
                out += "&#13;";
            else if (b < 0x20 && b != '\t' && b != '\r' && b != '\n')
                out += "\xEF\xBF\xBD";
            else
                out += static_cast<char>(b);
            ++i;
            continue;
        }
        const std::size_t from = i;
        // Decoding moves i past the character. The view ends at n, so a sequence cut off by the
        // field's end is not read beyond it.
        const char32_t cp = platform::DecodeUtf8(std::string_view(s, n), i);
        // Bytes that are not UTF-8 decode as U+FFFD; U+FFFE and U+FFFF are
        // not XML characters either.
        if (cp >= 0xFFFD && cp <= 0xFFFF)
            out += "\xEF\xBF\xBD";
        else
            out.append(s + from, i - from);
    }
}

}  // namespace tracetext
