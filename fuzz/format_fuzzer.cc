// Random 16-bit formats against a fixed list of safe arguments. The input is
// read as 16-bit units; each '%' starts a conversion whose letter is chosen
// to fit the argument it will read (va_arg with the wrong type is undefined),
// so only %d %i %u %x %c %s %S %% with flags, width and precision reach the
// formatter, never '*', size prefixes or %n/%p/floats.
//
// Whatever the format, the message is UTF-8 of at most 127 bytes, the
// returned length is its length, and nothing past the NUL slot is written.
// The same format goes through the narrow form too, with the same checks
// but UTF-8 (its bytes are copied as they are).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "format.h"

namespace {

bool ValidUtf8(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t c;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b < 0xE0) {
            len = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            len = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cb = static_cast<unsigned char>(s[i + k]);
            if ((cb & 0xC0) != 0x80) return false;
            c = (c << 6) | (cb & 0x3F);
        }
        if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

// Argument slots repeat int, 16-bit text, narrow text.
constexpr int kSlots = 24;
const int kInts[] = {0, -1, INT_MIN, INT_MAX, 1234567, 0xD800, 0xE9, 0x1F600};
const char16_t* const kWide[] = {u"", u"ringing", u"\u00e9t\u00e9", u"\U0001F600x", u"\xd800", u"\xdc00z",
                                 u"0123456789abcdefghijklmnopqrstuvwxyzABCD", nullptr};
// Narrow texts are valid UTF-8: the formatter passes narrow bytes through.
const char* const kNarrow[] = {"", "5551234", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "\xe2\x82\xac",
                               "0123456789abcdefghijklmnopqrstuvwxyzABCD", nullptr, "x"};

std::size_t NarrowV(char* dst, std::size_t maxBytes, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::size_t n = tracecore::FormatNarrowMessage(dst, maxBytes, format, &args);
    va_end(args);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | (data[i + 1] << 8)));

    std::u16string format;
    // The same format in the narrow form: each unit's low byte (any byte
    // but NUL), with the text conversions' letters swapped so that each
    // still reads the argument of its slot.
    std::string narrow;
    auto narrowOf = [](const std::u16string& part) {
        std::string out;
        for (char16_t u : part) {
            const char b = static_cast<char>(u & 0xFF);
            out.push_back(u == u's' ? 'S' : u == u'S' ? 's' : b ? b : '?');
        }
        return out;
    };
    int slot = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t c = units[i];
        if (c == 0) continue;
        if (c != u'%') {
            format.push_back(c);
            narrow.push_back(static_cast<char>(c & 0xFF) == '%' || (c & 0xFF) == 0 ? '?' : static_cast<char>(c & 0xFF));
            continue;
        }
        if (i + 1 < units.size() && units[i + 1] == u'%') {
            format += u"%%";
            narrow += "%%";
            ++i;
            continue;
        }
        if (slot == kSlots) continue;
        // Flags, width, then an optional precision, in that order: anything
        // else would end the conversion early and shift the arguments.
        std::u16string conversion = u"%";
        auto take = [&](auto accept) {
            while (i + 1 < units.size() && accept(units[i + 1])) conversion.push_back(units[++i]);
        };
        auto digit = [](char16_t n) { return n >= u'0' && n <= u'9'; };
        take([](char16_t n) { return n == u'-' || n == u'+' || n == u' ' || n == u'#' || n == u'0'; });
        take(digit);
        const bool dot = i + 1 < units.size() && units[i + 1] == u'.';
        if (dot) {
            conversion.push_back(units[++i]);
            take(digit);
        }
        const unsigned pick = i + 1 < units.size() ? units[++i] : 0;
        switch (slot % 3) {
            case 0: conversion.push_back(u"diuxc"[pick % 5]); break;
            case 1: conversion.push_back(u's'); break;
            default:
                // A precision counts narrow bytes; the formatter never ends
                // the copy inside a character.
                conversion.push_back(u'S');
                break;
        }
        format += conversion;
        narrow += narrowOf(conversion);
        ++slot;
    }

    char buf[128 + 16];
    std::memset(buf, 0x5A, sizeof buf);
#define KX_SLOTS(k) kInts[(k) % 8], kWide[(k) % 8], kNarrow[(k) % 8]
    const std::size_t n = tracecore::FormatMessageV(buf, 127, format.c_str(), KX_SLOTS(0), KX_SLOTS(1), KX_SLOTS(2),
                                                    KX_SLOTS(3), KX_SLOTS(4), KX_SLOTS(5), KX_SLOTS(6), KX_SLOTS(7));
#undef KX_SLOTS
    if (n > 127 || buf[n] != '\0' || std::strlen(buf) != n || !ValidUtf8(buf, n)) std::abort();
    for (std::size_t i = 128; i < sizeof buf; ++i)
        if (buf[i] != 0x5A) std::abort();

    std::memset(buf, 0x5A, sizeof buf);
#define KX_SLOTS(k) kInts[(k) % 8], kWide[(k) % 8], kNarrow[(k) % 8]
    const std::size_t m = NarrowV(buf, 127, narrow.c_str(), KX_SLOTS(0), KX_SLOTS(1), KX_SLOTS(2), KX_SLOTS(3),
                                  KX_SLOTS(4), KX_SLOTS(5), KX_SLOTS(6), KX_SLOTS(7));
#undef KX_SLOTS
    if (m > 127 || buf[m] != '\0' || std::strlen(buf) != m) std::abort();
    for (std::size_t i = 128; i < sizeof buf; ++i)
        if (buf[i] != 0x5A) std::abort();
    return 0;
}
