#include "format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace tracecore {
namespace {

struct Out {
    char* p;
    char* end;  // one past the last byte that may be written
    bool full = false;

    void Byte(char c) {
        if (p < end)
            *p++ = c;
        else
            full = true;
    }
    void Bytes(const char* s, std::size_t n) {
        std::size_t room = static_cast<std::size_t>(end - p);
        if (n > room) {
            n = room;
            full = true;
        }
        std::memcpy(p, s, n);
        p += n;
    }
    void Repeat(char c, long n) {
        while (n-- > 0 && !full) Byte(c);
    }
    // One code point as UTF-8, only when it fits whole.
    void CodePoint(char32_t c) {
        if (c < 0x80) {
            Byte(static_cast<char>(c));
            return;
        }
        char buf[4];
        std::size_t n;
        if (c < 0x800) {
            buf[0] = char(0xC0 | (c >> 6));
            buf[1] = char(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            buf[0] = char(0xE0 | (c >> 12));
            buf[1] = char(0x80 | ((c >> 6) & 0x3F));
            buf[2] = char(0x80 | (c & 0x3F));
            n = 3;
        } else {
            buf[0] = char(0xF0 | (c >> 18));
            buf[1] = char(0x80 | ((c >> 12) & 0x3F));
            buf[2] = char(0x80 | ((c >> 6) & 0x3F));
            buf[3] = char(0x80 | (c & 0x3F));
            n = 4;
        }
        if (static_cast<std::size_t>(end - p) < n) {
            full = true;
            return;
        }
        std::memcpy(p, buf, n);
        p += n;
    }
};

enum Size { kDefault, kShort, kChar, kLong, kLongLong, kSizeT, kIntMax, kPtrDiff, kLongDouble, kWide, kI32, kI64 };

struct Conversion {
    bool left = false, plus = false, space = false, alt = false, zero = false;
    long width = 0;
    long precision = -1;
    Size size = kDefault;
};

// A 16-bit text: code points from UTF-16, unpaired surrogates as U+FFFD.
void WideText(Out& out, const Conversion& cv, const char16_t* s) {
    static const char16_t kNull[] = u"(null)";
    if (!s) s = kNull;
    std::size_t units = 0;
    const std::size_t limit = cv.precision >= 0 ? static_cast<std::size_t>(cv.precision) : SIZE_MAX;
    while (units < limit && s[units]) ++units;
    long pad = cv.width - static_cast<long>(units);
    if (!cv.left) out.Repeat(' ', pad);
    for (std::size_t i = 0; i < units && !out.full;) {
        if (s[i] < 0x80) {
            char* p = out.p;
            char* const end = out.end;
            while (i < units && p < end && s[i] < 0x80) *p++ = static_cast<char>(s[i++]);
            out.p = p;
            if (p == end && i < units) out.full = true;
            continue;
        }
        char32_t c = s[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < units && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        out.CodePoint(c);
    }
    if (cv.left) out.Repeat(' ', pad);
}

void NarrowText(Out& out, const Conversion& cv, const char* s) {
    if (!s) s = "(null)";
    std::size_t n = 0;
    const std::size_t limit = cv.precision >= 0 ? static_cast<std::size_t>(cv.precision) : SIZE_MAX;
    while (n < limit && s[n]) ++n;
    long pad = cv.width - static_cast<long>(n);
    if (!cv.left) out.Repeat(' ', pad);
    out.Bytes(s, n);
    if (cv.left) out.Repeat(' ', pad);
}

void Integer(Out& out, const Conversion& cv, uint64_t magnitude, bool negative, unsigned base, bool upper,
             bool isSigned) {
    char digits[24];
    int nd = 0;
    if (base == 10) {
        // The common case; a constant divisor becomes a multiplication.
        while (magnitude) {
            digits[nd++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        }
    } else {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        const unsigned shift = base == 16 ? 4 : 3;
        while (magnitude) {
            digits[nd++] = set[magnitude & (base - 1)];
            magnitude >>= shift;
        }
    }
    long zeros = 0;
    if (cv.precision >= 0) {
        zeros = cv.precision - nd;
    } else if (nd == 0) {
        zeros = 1;  // "0"
    }
    if (zeros < 0) zeros = 0;
    if (cv.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
    char prefix[2];
    int np = 0;
    if (isSigned) {
        if (negative)
            prefix[np++] = '-';
        else if (cv.plus)
            prefix[np++] = '+';
        else if (cv.space)
            prefix[np++] = ' ';
    } else if (cv.alt && base == 16 && nd > 0) {
        prefix[np++] = '0';
        prefix[np++] = upper ? 'X' : 'x';
    }
    long len = np + zeros + nd;
    long pad = cv.width - len;
    if (cv.zero && !cv.left && cv.precision < 0 && pad > 0) {
        zeros += pad;
        pad = 0;
    }
    if (!cv.left) out.Repeat(' ', pad);
    out.Bytes(prefix, static_cast<std::size_t>(np));
    out.Repeat('0', zeros);
    while (nd > 0 && !out.full) out.Byte(digits[--nd]);
    if (cv.left) out.Repeat(' ', pad);
}

void Floating(Out& out, const Conversion& cv, char conv, double value) {
    // Floating point is rare in trace statements; the C library's narrow
    // formatting of one double is exact and safe here.
    char fmt[32];
    int n = 0;
    fmt[n++] = '%';
    if (cv.left) fmt[n++] = '-';
    if (cv.plus) fmt[n++] = '+';
    if (cv.space) fmt[n++] = ' ';
    if (cv.alt) fmt[n++] = '#';
    if (cv.zero) fmt[n++] = '0';
    fmt[n++] = '*';
    fmt[n++] = '.';
    fmt[n++] = '*';
    fmt[n++] = conv;
    fmt[n] = '\0';
    char buf[160];
    long width = cv.width > 150 ? 150 : cv.width;
    long precision = cv.precision < 0 ? 6 : (cv.precision > 100 ? 100 : cv.precision);
    int len = std::snprintf(buf, sizeof buf, fmt, static_cast<int>(width), static_cast<int>(precision), value);
    if (len < 0) return;
    out.Bytes(buf, static_cast<std::size_t>(len) < sizeof buf ? static_cast<std::size_t>(len) : sizeof buf - 1);
}

int64_t SignedArg(Size size, va_list& args) {
    switch (size) {
        case kLong: return va_arg(args, long);
        case kLongLong:
        case kI64: return va_arg(args, long long);
        case kSizeT:
        case kPtrDiff: return static_cast<int64_t>(va_arg(args, intptr_t));
        case kIntMax: return va_arg(args, intmax_t);
        case kShort: return static_cast<short>(va_arg(args, int));
        case kChar: return static_cast<signed char>(va_arg(args, int));
        default: return va_arg(args, int);
    }
}

uint64_t UnsignedArg(Size size, va_list& args) {
    switch (size) {
        case kLong: return va_arg(args, unsigned long);
        case kLongLong:
        case kI64: return va_arg(args, unsigned long long);
        case kSizeT:
        case kPtrDiff: return va_arg(args, uintptr_t);
        case kIntMax: return va_arg(args, uintmax_t);
        case kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
        case kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
        default: return va_arg(args, unsigned);
    }
}

}  // namespace

std::size_t FormatMessage(char* dst, std::size_t maxBytes, const char16_t* format, va_list* argsIn) {
    Out out{dst, dst + maxBytes};
    if (!format) {
        *dst = '\0';
        return 0;
    }
    // The caller's list is read in place: copying it costs more than the
    // rest of a short message.
    va_list& args = *argsIn;
    const char16_t* f = format;
    while (*f && !out.full) {
        // Runs of plain ASCII go straight through, a unit per byte.
        if (*f != u'%' && *f < 0x80) {
            char* p = out.p;
            char* const end = out.end;
            while (p < end && *f && *f != u'%' && *f < 0x80) *p++ = static_cast<char>(*f++);
            out.p = p;
            if (p == end && *f) out.full = true;
            continue;
        }
        if (*f != u'%') {
            char16_t c = *f++;
            if (c < 0x80) {
                out.Byte(static_cast<char>(c));
            } else {
                char32_t cp = c;
                if (c >= 0xD800 && c <= 0xDBFF && *f >= 0xDC00 && *f <= 0xDFFF)
                    cp = 0x10000 + ((c - 0xD800) << 10) + (*f++ - 0xDC00);
                else if (c >= 0xD800 && c <= 0xDFFF)
                    cp = 0xFFFD;
                out.CodePoint(cp);
            }
            continue;
        }
        const char16_t* start = f++;
        // The plain conversions that most trace statements use, without flags,
        // width, precision or size, take the short way.
        switch (*f) {
            case u'%':
                out.Byte('%');
                ++f;
                continue;
            case u'd':
            case u'i': {
                const int v = va_arg(args, int);
                char buf[12];
                char* const e = buf + sizeof buf;
                char* q = e;
                uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
                do {
                    *--q = static_cast<char>('0' + mag % 10);
                    mag /= 10;
                } while (mag);
                if (v < 0) *--q = '-';
                const std::size_t len = static_cast<std::size_t>(e - q);
                if (static_cast<std::size_t>(out.end - out.p) < len) {
                    out.Bytes(q, len);
                } else {
                    for (std::size_t k = 0; k < len; ++k) out.p[k] = q[k];
                    out.p += len;
                }
                ++f;
                continue;
            }
            case u's':
                ++f;
                WideText(out, Conversion(), va_arg(args, const char16_t*));
                continue;
            case u'S':
                ++f;
                NarrowText(out, Conversion(), va_arg(args, const char*));
                continue;
            default:
                break;
        }
        Conversion cv;
        for (;; ++f) {
            if (*f == u'-') cv.left = true;
            else if (*f == u'+') cv.plus = true;
            else if (*f == u' ') cv.space = true;
            else if (*f == u'#') cv.alt = true;
            else if (*f == u'0') cv.zero = true;
            else break;
        }
        if (*f == u'*') {
            int w = va_arg(args, int);
            if (w < 0) {
                cv.left = true;
                w = (w == INT32_MIN) ? INT32_MAX : -w;
            }
            cv.width = w;
            ++f;
        } else {
            while (*f >= u'0' && *f <= u'9') {
                if (cv.width < 100000) cv.width = cv.width * 10 + (*f - u'0');
                ++f;
            }
        }
        if (*f == u'.') {
            ++f;
            cv.precision = 0;
            if (*f == u'*') {
                int p = va_arg(args, int);
                cv.precision = p < 0 ? -1 : p;
                ++f;
            } else {
                while (*f >= u'0' && *f <= u'9') {
                    if (cv.precision < 100000) cv.precision = cv.precision * 10 + (*f - u'0');
                    ++f;
                }
            }
        }
        switch (*f) {
            case u'h':
                ++f;
                if (*f == u'h') {
                    cv.size = kChar;
                    ++f;
                } else {
                    cv.size = kShort;
                }
                break;
            case u'l':
                ++f;
                if (*f == u'l') {
                    cv.size = kLongLong;
                    ++f;
                } else {
                    cv.size = kLong;
                }
                break;
            case u'w': cv.size = kWide; ++f; break;
            case u'L': cv.size = kLongDouble; ++f; break;
            case u'j': cv.size = kIntMax; ++f; break;
            case u'z': cv.size = kSizeT; ++f; break;
            case u't': cv.size = kPtrDiff; ++f; break;
            case u'I':
                if (f[1] == u'3' && f[2] == u'2') {
                    cv.size = kI32;
                    f += 3;
                } else if (f[1] == u'6' && f[2] == u'4') {
                    cv.size = kI64;
                    f += 3;
                } else {
                    cv.size = kSizeT;
                    ++f;
                }
                break;
            default: break;
        }
        const char16_t conv = *f;
        if (!conv) break;
        ++f;
        switch (conv) {
            case u'd':
            case u'i': {
                int64_t v = SignedArg(cv.size, args);
                uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                Integer(out, cv, mag, v < 0, 10, false, true);
                break;
            }
            case u'u': Integer(out, cv, UnsignedArg(cv.size, args), false, 10, false, false); break;
            case u'o': Integer(out, cv, UnsignedArg(cv.size, args), false, 8, false, false); break;
            case u'x': Integer(out, cv, UnsignedArg(cv.size, args), false, 16, false, false); break;
            case u'X': Integer(out, cv, UnsignedArg(cv.size, args), false, 16, true, false); break;
            case u'p': {
                Conversion p = cv;
                p.precision = 16;
                p.alt = false;
                Integer(out, p, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true, false);
                break;
            }
            case u's':
            case u'S': {
                // In a 16-bit format %s is a 16-bit text and %S a narrow one;
                // h forces narrow, l and w force 16-bit.
                bool wide = (conv == u's');
                if (cv.size == kShort) wide = false;
                if (cv.size == kLong || cv.size == kWide) wide = true;
                if (wide)
                    WideText(out, cv, va_arg(args, const char16_t*));
                else
                    NarrowText(out, cv, va_arg(args, const char*));
                break;
            }
            case u'c':
            case u'C': {
                bool wide = (conv == u'c');
                if (cv.size == kShort) wide = false;
                if (cv.size == kLong || cv.size == kWide) wide = true;
                int v = va_arg(args, int);
                char16_t one[2] = {wide ? static_cast<char16_t>(v) : static_cast<char16_t>(static_cast<unsigned char>(v)), 0};
                Conversion c = cv;
                c.precision = -1;
                if (!wide && static_cast<unsigned char>(v) >= 0x80) {
                    // A single narrow byte above ASCII cannot stand alone in
                    // UTF-8; it is taken as a Latin-1 character.
                    WideText(out, c, one);
                } else if (one[0] == 0) {
                    long pad = c.width - 1;
                    if (!c.left) out.Repeat(' ', pad);
                    if (c.left) out.Repeat(' ', pad);
                } else {
                    WideText(out, c, one);
                }
                break;
            }
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                double v = cv.size == kLongDouble ? static_cast<double>(va_arg(args, long double))
                                                    : va_arg(args, double);
                Floating(out, cv, static_cast<char>(conv), v);
                break;
            }
            case u'n':
                // Writing through a caller's pointer from a trace format is
                // never wanted; the argument is consumed and nothing happens.
                (void)va_arg(args, void*);
                break;
            default:
                // Not a conversion: the text is written as it stands.
                for (const char16_t* q = start; q < f && !out.full; ++q) out.CodePoint(*q < 0x80 ? *q : 0xFFFD);
                break;
        }
    }
    std::size_t n = static_cast<std::size_t>(out.p - dst);
    if (out.full) n = platform::Utf8BoundaryPrefix(dst, n);
    dst[n] = '\0';
    return n;
}

std::size_t FormatMessageV(char* dst, std::size_t maxBytes, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::size_t n = FormatMessage(dst, maxBytes, format, &args);
    va_end(args);
    return n;
}

}  // namespace tracecore
