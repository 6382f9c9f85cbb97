/*
 * Converts text between UTF-8, UTF-16 and little-endian UTF-16 bytes, fills fixed-size fields and
 * compares without regard to case. UTF-16 input is decoded one code point at a time by Next16 and
 * written by Encode8, so a field is cut only between whole characters.
 */
#include "platform/text.h"

#include <cstring>

namespace platform {
namespace {

// Decodes one code point from UTF-16 at s[i]; unpaired surrogates give U+FFFD.
char32_t Next16(std::u16string_view s, std::size_t& i) {
    char32_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
            char32_t lo = s[i++];
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
            return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        }
        // Only the high surrogate is consumed; the unit after it is decoded on its own in the next
        // call.
        return 0xFFFD;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return 0xFFFD;
    return c;
}

// `out` needs room for 4 bytes. U+20AC takes the three-byte branch and gives E2 82 AC.
std::size_t Encode8(char32_t c, char* out) {
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[4];
    for (std::size_t i = 0; i < text.size();) out.append(buf, Encode8(Next16(text, i), buf));
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = DecodeUtf8(text, i);
        if (c >= 0x10000) {
            // Splits the 20 bits left after the subtraction: U+1F600 becomes 0xF600, giving D83D
            // and DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::size_t Utf16Length(const char16_t* text) {
    if (!text) return 0;
    const char16_t* p = text;
    while (*p) ++p;
    return static_cast<std::size_t>(p - text);
}

// `dst` must hold maxBytes + 1 bytes, as the closing zero is not counted.
std::size_t Utf16ToUtf8Field(char* dst, std::size_t maxBytes, std::u16string_view text) {
    std::size_t n = 0;
    char buf[4];
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = Encode8(Next16(text, i), buf);
        // With maxBytes 5, two 3-byte characters stop after the first, leaving 3 bytes instead of
        // a broken second character.
        if (n + len > maxBytes) break;
        std::memcpy(dst + n, buf, len);
        n += len;
    }
    dst[n] = '\0';
    return n;
}

std::vector<uint8_t> ToUtf16LeBytes(std::u16string_view text, bool terminate) {
    std::vector<uint8_t> bytes;
    bytes.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
        // Shifting the bytes out gives low byte first on any host: 0x20AC becomes AC 20.
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminate) bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

std::u16string FromUtf16LeBytes(const uint8_t* data, std::size_t size, bool stopAtZero) {
    std::u16string units;
    units.reserve(size / 2);
    // An odd last byte is ignored, since it cannot form a unit.
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (stopAtZero && c == 0) break;
        units.push_back(c);
    }
    return units;
}

// Null text counts as empty. With `terminate`, `dst` needs maxBytes + 1 bytes; without it, a full
// field has no closing zero.
std::size_t CopyUtf8Field(char* dst, std::size_t maxBytes, const char* text, bool terminate) {
    std::size_t n = 0;
    if (text)
        while (n < maxBytes && text[n]) ++n;
    // Reading text[n] is valid because no zero came before it. Only text that really continues
    // past the limit has its cut adjusted.
    if (text && n == maxBytes && text[n]) n = Utf8BoundaryPrefix(text, n);
    if (n) std::memcpy(dst, text, n);
    if (terminate) dst[n] = '\0';
    return n;
}

// Lengths can be compared first because folding works unit by unit and never changes the count.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace platform
