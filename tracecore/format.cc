#include "format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The hot path: literal runs of the format and plain %s/%S texts are copied a
// block at a time, integers written with the digit count known first.
//
// Blocks are written whole when the field has room for the whole block: the
// bytes past the run stay inside the field and are overwritten by what follows
// or lie after the terminating NUL.
//
// Blocks are read whole too, possibly past a text's terminator. That is safe
// only while the block stays inside one page (4 KiB, the smallest there is),
// which is checked before every block load; near a page end the code takes
// one unit at a time instead.
#ifdef __SSE2__
inline bool BlockInPage(const void* p) {
    return (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16;
}

// The deliberate over-read is invisible to the address sanitizer's model of
// the text, so this one load is not instrumented (and not inlined into code
// that is).
__attribute__((no_sanitize_address)) inline __m128i LoadBlock(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
#endif

// Copies the ASCII units at `s` to `p` until a NUL, a unit >= 0x80, a '%'
// when `kFormat`, or the end of the field; returns where it stopped.
template <bool kFormat>
inline const char16_t* AsciiRun(char*& pIo, char* const end, const char16_t* s) {
    char* p = pIo;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i percent = _mm_set1_epi8('%');
#endif
    for (;;) {
#ifdef __SSE2__
        if (end - p >= 8 && BlockInPage(s)) {
            // Packing saturates units above 0xFF to 0xFF, so each byte's top
            // bit marks a unit >= 0x80 and no wide unit can pose as '%' or NUL.
            const __m128i bytes = _mm_packus_epi16(LoadBlock(s), zero);
            __m128i stop = _mm_or_si128(bytes, _mm_cmpeq_epi8(bytes, zero));
            if (kFormat) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, percent));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop)) & 0xFF;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
            if (!mask) {
                p += 8;
                s += 8;
                continue;
            }
            const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
            p += k;
            s += k;
            break;
        }
#endif
        const char16_t c = *s;
        if (p == end || c == 0 || c >= 0x80 || (kFormat && c == u'%')) break;
        *p++ = static_cast<char>(c);
        ++s;
    }
    pIo = p;
    return s;
}

// Copies the narrow text `s` to `p` until its NUL, a '%' when `kFormat`, or
// the end of the field; returns where it stopped.
template <bool kFormat = false>
inline const char* NarrowRun(char*& pIo, char* const end, const char* s) {
    char* p = pIo;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i percent = _mm_set1_epi8('%');
#endif
    for (;;) {
#ifdef __SSE2__
        if (end - p >= 16 && BlockInPage(s)) {
            const __m128i bytes = LoadBlock(s);
            __m128i stop = _mm_cmpeq_epi8(bytes, zero);
            if (kFormat) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(bytes, percent));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
            if (!mask) {
                p += 16;
                s += 16;
                continue;
            }
            p += __builtin_ctz(mask);
            s += __builtin_ctz(mask);
            break;
        }
#endif
        const char c = *s;
        if (p == end || c == 0 || (kFormat && c == '%')) break;
        *p++ = c;
        ++s;
    }
    pIo = p;
    return s;
}

// One 16-bit unit >= 0x80 at s (a surrogate pair counts as one); returns the
// code point and moves s past it. Unpaired surrogates are U+FFFD.
inline char32_t WideCodePoint(const char16_t*& s) {
    char32_t c = *s++;
    if (c >= 0xD800 && c <= 0xDBFF && *s >= 0xDC00 && *s <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (*s++ - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
        c = 0xFFFD;
    return c;
}

// The plain conversions below return whether the field ran out (some output
// was dropped).

// %s without flags, width or precision: one pass, no length first.
inline bool PlainWideText(char*& p, char* const end, const char16_t* s) {
    if (!s) s = u"(null)";
    for (;;) {
        s = AsciiRun<false>(p, end, s);
        if (!*s) return false;
        if (p == end) return true;
        Out out{p, end};
        out.CodePoint(WideCodePoint(s));
        p = out.p;
        if (out.full) return true;
    }
}

// %S without flags, width or precision.
inline bool PlainNarrowText(char*& p, char* const end, const char* s) {
    if (!s) s = "(null)";
    return *NarrowRun(p, end, s) != 0;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline unsigned DecimalDigits(uint32_t v) {
    static constexpr uint32_t kPow10[] = {1,      10,      100,      1000,      10000,
                                          100000, 1000000, 10000000, 100000000, 1000000000};
    // bits * log10(2), then one compare settles the rounding; v | 1 gives 0
    // its one digit.
    const unsigned bits = 32 - static_cast<unsigned>(__builtin_clz(v | 1));
    const unsigned t = (bits * 1233) >> 12;
    return t + 1 - ((v | 1) < kPow10[t]);
}

// Writes the decimal digits of v so that they end just before `e`.
inline void PutDecimal(char* e, uint32_t v) {
    while (v >= 100) {
        const uint32_t r = v % 100;
        v /= 100;
        e -= 2;
        std::memcpy(e, kDigitPairs + 2 * r, 2);
    }
    if (v >= 10) {
        std::memcpy(e - 2, kDigitPairs + 2 * v, 2);
    } else {
        e[-1] = static_cast<char>('0' + v);
    }
}

inline void PutHex(char* e, uint32_t v) {
    do {
        *--e = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v);
}

// A plain %d, %i, %u or %x, written whole when it fits.
inline bool PlainInteger(char*& p, char* const end, uint32_t magnitude, bool negative, bool hex) {
    const std::size_t nd = hex ? (32 - static_cast<unsigned>(__builtin_clz(magnitude | 1)) + 3) / 4
                               : DecimalDigits(magnitude);
    const std::size_t len = nd + negative;
    char buf[12];
    const bool fits = static_cast<std::size_t>(end - p) >= len;
    char* const q = fits ? p : buf;
    if (negative) q[0] = '-';
    if (hex)
        PutHex(q + len, magnitude);
    else
        PutDecimal(q + len, magnitude);
    if (fits) {
        p += len;
        return false;
    }
    Out out{p, end};
    out.Bytes(buf, len);
    p = out.p;
    return true;
}

enum Size { kDefault, kShort, kChar, kLong, kLongLong, kSizeT, kIntMax, kPtrDiff, kLongDouble, kWide, kI32, kI64 };

// Whether a text or character argument is 16-bit. The small letter (%s, %c)
// takes a text of the format's own width and the capital one of the other
// width; h forces narrow, l and w force 16-bit.
template <typename CharT>
bool WideArgument(bool smallLetter, Size size) {
    if (size == kShort) return false;
    if (size == kLong || size == kWide) return true;
    return std::is_same_v<CharT, char16_t> ? smallLetter : !smallLetter;
}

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

void NarrowText(Out& out, const Conversion& cv, const char* s, bool utf8Output) {
    if (!s) s = "(null)";
    std::size_t n = 0;
    const std::size_t limit = cv.precision >= 0 ? static_cast<std::size_t>(cv.precision) : SIZE_MAX;
    while (n < limit && s[n]) ++n;
    // A precision counts bytes; one that ends inside a character leaves
    // that character out rather than half of it in the message.
    if (n == limit && utf8Output) n = platform::Utf8BoundaryPrefix(s, n);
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

// Everything but the plain conversions: flags, width, precision, sizes and
// the rarer conversions. `start` is the '%', `f` the unit after it; returns
// where the format goes on (at its NUL when the conversion is cut short).
template <typename CharT>
const CharT* GenericConversion(Out& out, const CharT* start, const CharT* f, va_list& args) {
    constexpr bool kNarrowFormat = std::is_same_v<CharT, char>;
    Conversion cv;
    for (;; ++f) {
        if (*f == '-') cv.left = true;
        else if (*f == '+') cv.plus = true;
        else if (*f == ' ') cv.space = true;
        else if (*f == '#') cv.alt = true;
        else if (*f == '0') cv.zero = true;
        else break;
    }
    if (*f == '*') {
        int w = va_arg(args, int);
        if (w < 0) {
            cv.left = true;
            w = (w == INT32_MIN) ? INT32_MAX : -w;
        }
        cv.width = w;
        ++f;
    } else {
        while (*f >= '0' && *f <= '9') {
            if (cv.width < 100000) cv.width = cv.width * 10 + (*f - '0');
            ++f;
        }
    }
    if (*f == '.') {
        ++f;
        cv.precision = 0;
        if (*f == '*') {
            int p = va_arg(args, int);
            cv.precision = p < 0 ? -1 : p;
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') {
                if (cv.precision < 100000) cv.precision = cv.precision * 10 + (*f - '0');
                ++f;
            }
        }
    }
    switch (*f) {
        case 'h':
            ++f;
            if (*f == 'h') {
                cv.size = kChar;
                ++f;
            } else {
                cv.size = kShort;
            }
            break;
        case 'l':
            ++f;
            if (*f == 'l') {
                cv.size = kLongLong;
                ++f;
            } else {
                cv.size = kLong;
            }
            break;
        case 'w': cv.size = kWide; ++f; break;
        case 'L': cv.size = kLongDouble; ++f; break;
        case 'j': cv.size = kIntMax; ++f; break;
        case 'z': cv.size = kSizeT; ++f; break;
        case 't': cv.size = kPtrDiff; ++f; break;
        case 'I':
            if (f[1] == '3' && f[2] == '2') {
                cv.size = kI32;
                f += 3;
            } else if (f[1] == '6' && f[2] == '4') {
                cv.size = kI64;
                f += 3;
            } else {
                cv.size = kSizeT;
                ++f;
            }
            break;
        default: break;
    }
    const CharT conv = *f;
    if (!conv) return f;
    ++f;
    switch (conv) {
        case 'd':
        case 'i': {
            int64_t v = SignedArg(cv.size, args);
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            Integer(out, cv, mag, v < 0, 10, false, true);
            break;
        }
        case 'u': Integer(out, cv, UnsignedArg(cv.size, args), false, 10, false, false); break;
        case 'o': Integer(out, cv, UnsignedArg(cv.size, args), false, 8, false, false); break;
        case 'x': Integer(out, cv, UnsignedArg(cv.size, args), false, 16, false, false); break;
        case 'X': Integer(out, cv, UnsignedArg(cv.size, args), false, 16, true, false); break;
        case 'p': {
            Conversion p = cv;
            p.precision = 16;
            p.alt = false;
            Integer(out, p, reinterpret_cast<uintptr_t>(va_arg(args, void*)), false, 16, true, false);
            break;
        }
        case 's':
        case 'S': {
            if (WideArgument<CharT>(conv == 's', cv.size))
                WideText(out, cv, va_arg(args, const char16_t*));
            else
                NarrowText(out, cv, va_arg(args, const char*), !kNarrowFormat);
            break;
        }
        case 'c':
        case 'C': {
            const bool wide = WideArgument<CharT>(conv == 'c', cv.size);
            int v = va_arg(args, int);
            char16_t one[2] = {wide ? static_cast<char16_t>(v) : static_cast<char16_t>(static_cast<unsigned char>(v)), 0};
            Conversion c = cv;
            c.precision = -1;
            if (kNarrowFormat && !wide && static_cast<unsigned char>(v) >= 0x80) {
                // A narrow format's bytes are copied as they are.
                const long pad = c.width - 1;
                if (!c.left) out.Repeat(' ', pad);
                out.Byte(static_cast<char>(v));
                if (c.left) out.Repeat(' ', pad);
            } else if (!wide && static_cast<unsigned char>(v) >= 0x80) {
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
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double v = cv.size == kLongDouble ? static_cast<double>(va_arg(args, long double))
                                                : va_arg(args, double);
            Floating(out, cv, static_cast<char>(conv), v);
            break;
        }
        case 'n':
            // Writing through a caller's pointer from a trace format is
            // never wanted; the argument is consumed and nothing happens.
            (void)va_arg(args, void*);
            break;
        default:
            // Not a conversion: the text is written as it stands.
            for (const CharT* q = start; q < f && !out.full; ++q) {
                if (kNarrowFormat)
                    out.Byte(static_cast<char>(*q));
                else
                    out.CodePoint(*q < 0x80 ? static_cast<char32_t>(*q) : 0xFFFD);
            }
            break;
    }
    return f;
}

}  // namespace

namespace {

// The formatter for both widths of format. A 16-bit format's output is UTF-8
// and a cut output ends on a character boundary; a narrow format's bytes and
// narrow texts are copied as they are and a cut output ends exactly at the
// field's end, as the C library's bounded formatting does.
template <typename CharT>
std::size_t Format(char* dst, std::size_t maxBytes, const CharT* format, va_list* argsIn) {
    constexpr bool kNarrowFormat = std::is_same_v<CharT, char>;
    if (!format) {
        *dst = '\0';
        return 0;
    }
    // The caller's list is read in place: copying it costs more than the
    // rest of a short message.
    va_list& args = *argsIn;
    char* p = dst;
    char* const end = dst + maxBytes;
    bool full = false;  // some output did not fit
    const CharT* f = format;
    for (;;) {
        // A literal run: up to the next '%', the format's end, a unit of a
        // 16-bit format above ASCII, or the end of the field.
        if constexpr (kNarrowFormat)
            f = NarrowRun<true>(p, end, f);
        else
            f = AsciiRun<true>(p, end, f);
        if (*f != '%') {
            if (*f == 0) break;
            if (p == end) {
                full = true;
                break;
            }
            if constexpr (!kNarrowFormat) {
                Out out{p, end};
                out.CodePoint(WideCodePoint(f));
                p = out.p;
                full = out.full;
                if (full) break;
            }
            continue;
        }
        // The plain conversions that most trace statements use, without flags,
        // width, precision or size, take the short way.
        // Tested in order of use rather than through a jump table: the
        // indirect jump mispredicts more than a few compares cost.
        const CharT conv = f[1];
        if (conv == (kNarrowFormat ? 'S' : 's')) {
            full = PlainWideText(p, end, va_arg(args, const char16_t*));
        } else if (conv == 'd' || conv == 'i') {
            const int v = va_arg(args, int);
            full = PlainInteger(p, end, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), v < 0, false);
        } else if (conv == (kNarrowFormat ? 's' : 'S')) {
            full = PlainNarrowText(p, end, va_arg(args, const char*));
        } else if (conv == 'u' || conv == 'x') {
            full = PlainInteger(p, end, va_arg(args, unsigned), false, conv == 'x');
        } else if (conv == '%') {
            if (p == end)
                full = true;
            else
                *p++ = '%';
        } else {
            Out out{p, end};
            f = GenericConversion(out, f, f + 1, args);
            p = out.p;
            full = out.full;
            if (full) break;
            continue;
        }
        if (full) break;
        f += 2;
        // Many formats end with a conversion.
        if (*f == 0) break;
    }
    std::size_t n = static_cast<std::size_t>(p - dst);
    if (full && !kNarrowFormat) n = platform::Utf8BoundaryPrefix(dst, n);
    dst[n] = '\0';
    return n;
}

}  // namespace

std::size_t FormatMessage(char* dst, std::size_t maxBytes, const char16_t* format, va_list* args) {
    return Format(dst, maxBytes, format, args);
}

std::size_t FormatNarrowMessage(char* dst, std::size_t maxBytes, const char* format, va_list* args) {
    return Format(dst, maxBytes, format, args);
}

std::size_t FormatMessageV(char* dst, std::size_t maxBytes, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::size_t n = FormatMessage(dst, maxBytes, format, &args);
    va_end(args);
    return n;
}

}  // namespace tracecore
