#pragma once
// 16-bit (UTF-16, char16_t) and single-byte (UTF-8, char) texts.
//
// Fixed-width fields are cut at a character boundary, so a field never ends
// inside a multi-byte sequence; unpaired surrogates become U+FFFD.
#include "platform/api.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

KXPLATFORM_API std::string ToUtf8(std::u16string_view text);
KXPLATFORM_API std::u16string ToUtf16(std::string_view text);

// The UTF-16LE bytes of `text` (as the registry and the trigger values keep
// 16-bit texts), followed by a zero unit when `terminate` is set.
KXPLATFORM_API std::vector<uint8_t> ToUtf16LeBytes(std::u16string_view text, bool terminate = true);
// The 16-bit units of UTF-16LE bytes; an odd last byte is left out. With
// `stopAtZero` the text ends before its first zero unit.
KXPLATFORM_API std::u16string FromUtf16LeBytes(const uint8_t* data, std::size_t size, bool stopAtZero = false);
inline std::u16string FromUtf16LeBytes(const std::vector<uint8_t>& data, bool stopAtZero = false) {
    return FromUtf16LeBytes(data.data(), data.size(), stopAtZero);
}

// Length of a NUL-terminated 16-bit text; 0 for null.
KXPLATFORM_API std::size_t Utf16Length(const char16_t* text);

// Writes UTF-8 for `text` into `dst`, at most `maxBytes` bytes, cut at a
// character boundary, then a NUL (so `dst` must hold maxBytes + 1 bytes).
// Returns the number of bytes written before the NUL.
KXPLATFORM_API std::size_t Utf16ToUtf8Field(char* dst, std::size_t maxBytes, std::u16string_view text);

// Copies at most `maxBytes` bytes of the UTF-8 `text` into `dst`, cut at a
// character boundary, and terminates it when `terminate` is set (dst then
// holds maxBytes + 1 bytes). Bytes after the copy up to the field end are
// left alone. Returns bytes copied.
KXPLATFORM_API std::size_t CopyUtf8Field(char* dst, std::size_t maxBytes, const char* text, bool terminate = true);

// Length of the longest prefix of s[0..n) that ends on a UTF-8 character
// boundary. Inline: the trace call cuts every full message with it.
inline std::size_t Utf8BoundaryPrefix(const char* s, std::size_t n) {
    if (n == 0) return 0;
    // Step back over continuation bytes to the lead byte of the last character
    // and keep it only when the whole sequence fits.
    std::size_t i = n;
    std::size_t back = 0;
    while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (i == 0) return n;  // no lead byte in reach: not UTF-8, keep bytes as they are
    const unsigned char lead = static_cast<unsigned char>(s[i - 1]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need == 1) return n;
    return (back + 1 >= need) ? n : i - 1;
}

// Decodes one code point of UTF-8 at s[i] and moves i past it. A byte that
// does not start a well-formed sequence (overlong, surrogate, beyond U+10FFFF,
// cut short) gives U+FFFD and moves i by one.
inline char32_t DecodeUtf8(std::string_view s, std::size_t& i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    const std::size_t len = (b >= 0xF0 && b <= 0xF4) ? 4 : (b >= 0xE0 && b < 0xF0) ? 3 : (b >= 0xC2 && b < 0xE0) ? 2 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t c = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF))) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return c;
}

// ASCII-only case folding, as the C locale does.
inline char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
KXPLATFORM_API bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
KXPLATFORM_API bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace platform
