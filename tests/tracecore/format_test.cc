#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"
#include "platform/text.h"

using tracecore::FormatMessageV;

namespace {

std::string Fmt(const char16_t* format, ...) {
    char buf[128];
    va_list args;
    va_start(args, format);
    tracecore::FormatMessage(buf, 127, format, &args);
    va_end(args);
    return buf;
}

TEST(Formatter, ConversionsFollowTheWideConventions) {
    const char16_t* wide = u"w\u00e9";
    const char* narrow = "n\xc3\xa9";
    struct Case {
        std::string got, want;
    } cases[] = {
        {Fmt(u"call %d from %S state %s", 42, "5551234", u"ringing"), "call 42 from 5551234 state ringing"},
        {Fmt(u"%s|%S|%ls|%ws|%hs|%hS", wide, narrow, wide, wide, narrow, narrow), "w\xc3\xa9|n\xc3\xa9|w\xc3\xa9|w\xc3\xa9|n\xc3\xa9|n\xc3\xa9"},
        {Fmt(u"%c%C%lc%hc", u'\u00e9', 'x', u'y', 'z'), "\xc3\xa9xyz"},
        {Fmt(u"[%5d][%-5d][%05d][%+d][% d][%.3d]", 42, 42, 42, 42, 42, 7), "[   42][42   ][00042][+42][ 42][007]"},
        {Fmt(u"[%*d][%-*d][%.*s]", 4, 1, 3, 2, 2, u"abcdef"), "[   1][2  ][ab]"},
        {Fmt(u"%u %x %X %#x %o %#o", 4294967295u, 255u, 255u, 255u, 8u, 8u), "4294967295 ff FF 0xff 10 010"},
        {Fmt(u"%I64d %lld %I32d %ld %hd %hhd", -5000000000LL, 5000000000LL, -7, -8L, (short)-9, (signed char)-10),
         "-5000000000 5000000000 -7 -8 -9 -10"},
        {Fmt(u"%d %d", INT_MIN, INT_MAX), "-2147483648 2147483647"},
        {Fmt(u"%s %S", (const char16_t*)nullptr, (const char*)nullptr), "(null) (null)"},
        {Fmt(u"%.2f %e", 3.14159, 1000.0), "3.14 1.000000e+03"},
        {Fmt(u"100%% %q"), "100% %q"},
        {Fmt(u"%p", (void*)0x1234), "0000000000001234"},
        {Fmt(u"%s", u"\xd800x"), "\xef\xbf\xbdx"},  // unpaired surrogate
        {Fmt(u"%s", u"\U0001F600"), "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, WritesNothingThroughPercentN) {
    int target = 7;
    EXPECT_EQ(Fmt(u"a%nb", &target), "ab");
    EXPECT_EQ(target, 7);
}

TEST(Formatter, CutsAt127BytesOnACharacterBoundary) {
    std::u16string longText(300, u'x');
    EXPECT_EQ(Fmt(u"%s", longText.c_str()), std::string(127, 'x'));
    // 126 ASCII bytes then a two-byte character: it does not fit and is dropped whole.
    std::u16string edge = std::u16string(126, u'a') + u"\u00e9";
    EXPECT_EQ(Fmt(u"%s", edge.c_str()), std::string(126, 'a'));
    // The same through a narrow text, cut after the fact.
    std::string narrow = std::string(126, 'a') + "\xc3\xa9";
    EXPECT_EQ(Fmt(u"%S", narrow.c_str()), std::string(126, 'a'));
    // Huge widths stop at the field's end.
    EXPECT_EQ(Fmt(u"%99999d", 1).size(), 127u);
    // A narrow precision counts bytes and never ends the copy inside a
    // character, even before more text (the array need not be terminated).
    const char unterminated[4] = {'a', '\xc3', '\xa9', 'b'};
    EXPECT_EQ(Fmt(u"[%.2S]", unterminated), "[a]");
    EXPECT_EQ(Fmt(u"[%.3S]", unterminated), "[a\xc3\xa9]");
    EXPECT_EQ(Fmt(u"[%.2hs|%.1S]", "\xe2\x82\xac", "\xc3\xa9"), "[|]");
}

// The formatter copies texts in blocks and stores whole blocks into the
// field, so the cases below put every kind of character at every position
// of a block and the field's end at every offset into the text, and check
// that nothing outside the field and its NUL changes.

// `text` (valid UTF-8) cut to the whole characters that fit in maxBytes.
std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    std::size_t n = 0;
    while (n < text.size()) {
        const unsigned char b = static_cast<unsigned char>(text[n]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (n + len > maxBytes) break;
        n += len;
    }
    return text.substr(0, n);
}

constexpr unsigned char kGuard = 0xA5;

// Formats into a field with guard bytes on both sides; a write outside the
// field and its NUL slot, or a length that disagrees with the text, fails.
std::string FmtGuarded(std::size_t maxBytes, const char16_t* format, ...) {
    unsigned char buf[32 + 128 + 32];
    std::memset(buf, kGuard, sizeof buf);
    char* const dst = reinterpret_cast<char*>(buf + 32);
    va_list args;
    va_start(args, format);
    const std::size_t n = tracecore::FormatMessage(dst, maxBytes, format, &args);
    va_end(args);
    for (std::size_t i = 0; i < sizeof buf; ++i)
        if ((i < 32 || i > 32 + maxBytes) && buf[i] != kGuard) {
            ADD_FAILURE() << "byte " << static_cast<long>(i) - 32 << " outside a field of " << maxBytes << " written";
            break;
        }
    EXPECT_EQ(n, std::strlen(dst));
    return dst;
}

std::string Show(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 0x20 && c < 0x7F ? "%c" : "\\u%04x", static_cast<unsigned>(c));
        out += hex;
    }
    return out;
}

TEST(Formatter, TextsCutAtEveryBlockPositionMatchCharacterByCharacter) {
    // One special unit (or pair) per text, at every position: two-, three-
    // and four-byte characters and both kinds of unpaired surrogate.
    const std::u16string specials[] = {u"", u"\u00e9", u"\u20ac", u"\U0001F600", u"\xd800", u"\xdc00", u"\x7f"};
    enum Mode { kLiteral, kWide, kNarrow };
    for (std::size_t len = 0; len <= 40; ++len) {
        for (const std::u16string& special : specials) {
            for (std::size_t pos = 0; pos < (special.empty() ? 1 : len); ++pos) {
                std::u16string text;
                for (std::size_t i = 0; i < len; ++i) text += char16_t(u'a' + i % 26);
                if (!special.empty()) text.replace(pos, 1, special);
                const std::string utf8 = platform::ToUtf8(text);
                for (Mode mode : {kLiteral, kWide, kNarrow}) {
                    // The text uncut at the field's start, then the field's end
                    // before, at every offset inside, and after the text.
                    std::vector<std::size_t> starts = {0};
                    for (std::size_t s = utf8.size() + 2 > 127 ? 1 : 127 - utf8.size() - 2; s <= 127; ++s)
                        starts.push_back(s);
                    for (std::size_t start : starts) {
                        const std::u16string format = std::u16string(start, u'p') +
                                                      (mode == kLiteral ? text : mode == kWide ? u"%s" : u"%S") + u"|";
                        const std::string got = mode == kLiteral ? FmtGuarded(127, format.c_str())
                                                : mode == kWide  ? FmtGuarded(127, format.c_str(), text.c_str())
                                                                 : FmtGuarded(127, format.c_str(), utf8.c_str());
                        const std::string want = CutUtf8(std::string(start, 'p') + utf8 + "|", 127);
                        if (got != want) {
                            ADD_FAILURE() << "mode " << mode << " start " << start << " text " << Show(text)
                                          << "\n got  " << got << "\n want " << want;
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST(Formatter, PlainIntegersMatchTheCLibraryAtEveryDigitCountAndCut) {
    std::vector<uint32_t> values = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0xABCDEFu};
    for (uint32_t p = 1; p <= 1000000000u; p *= 10)
        for (uint32_t v : {p - 1, p, 0u - p}) values.push_back(v);
    for (unsigned shift = 4; shift < 32; shift += 4)
        for (uint32_t v : {(1u << shift) - 1, 1u << shift}) values.push_back(v);
    struct Conv {
        const char16_t* format;
        const char* narrow;
    } convs[] = {{u"%d|", "%d|"}, {u"%i|", "%i|"}, {u"%u|", "%u|"}, {u"%x|", "%x|"}};
    for (uint32_t v : values) {
        for (const Conv& c : convs) {
            char text[16];
            if (c.format[1] == u'd' || c.format[1] == u'i')
                std::snprintf(text, sizeof text, c.narrow, static_cast<int>(v));
            else
                std::snprintf(text, sizeof text, c.narrow, v);
            for (std::size_t start : {0, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127}) {
                const std::u16string format = std::u16string(start, u'p') + c.format;
                const std::string got = c.format[1] == u'd' || c.format[1] == u'i'
                                            ? FmtGuarded(127, format.c_str(), static_cast<int>(v))
                                            : FmtGuarded(127, format.c_str(), v);
                EXPECT_EQ(got, (std::string(start, 'p') + text).substr(0, 127)) << c.narrow << " " << v;
            }
        }
    }
}

TEST(Formatter, SmallFieldsAreNeverWrittenPastTheirEnd) {
    const std::u16string wide(40, u'w');
    const std::string narrow(40, 'n');
    const std::string all = "lit " + std::string(40, 'w') + " " + std::string(40, 'n') + " 1234567 \xe2\x82\xac";
    for (std::size_t maxBytes = 0; maxBytes <= 100; ++maxBytes)
        EXPECT_EQ(FmtGuarded(maxBytes, u"lit %s %S %d \u20ac", wide.c_str(), narrow.c_str(), 1234567),
                  CutUtf8(all, maxBytes));
}

// Two pages, the second inaccessible: a text placed so that its terminator is
// the last unit of the first page shows that no read crosses into the second.
class PageEnd {
public:
    PageEnd() : m_page(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap");
        m_base = static_cast<char*>(p);
        if (mprotect(m_base + m_page, m_page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    }
    ~PageEnd() { munmap(m_base, 2 * m_page); }
    PageEnd(const PageEnd&) = delete;
    PageEnd& operator=(const PageEnd&) = delete;

    template <class C>
    const C* Place(const std::basic_string<C>& text) {
        C* at = reinterpret_cast<C*>(m_base + m_page) - (text.size() + 1);
        std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(C));
        return at;
    }

private:
    std::size_t m_page;
    char* m_base;
};

TEST(Formatter, ReadsNoFurtherThanTheTerminatorAtAPageEnd) {
    PageEnd page;
    for (std::size_t len = 0; len <= 40; ++len) {
        for (const std::u16string& tail : {std::u16string(), std::u16string(u"\u00e9"), std::u16string(u"\xd800")}) {
            std::u16string text;
            for (std::size_t i = 0; i < len; ++i) text += char16_t(u'A' + i % 26);
            text += tail;
            const std::string utf8 = platform::ToUtf8(text);
            EXPECT_EQ(FmtGuarded(127, page.Place(text)), utf8);
            EXPECT_EQ(FmtGuarded(127, u"<%s>", page.Place(text)), "<" + utf8 + ">");
            EXPECT_EQ(FmtGuarded(127, u"<%S>", page.Place(utf8)), "<" + utf8 + ">");
            EXPECT_EQ(FmtGuarded(127, page.Place(u"%d " + text), 42), "42 " + utf8);
        }
    }
}

// ---- The narrow form -----------------------------------------------------------

std::string NarrowGuarded(std::size_t maxBytes, const char* format, ...) {
    unsigned char buf[32 + 128 + 32];
    std::memset(buf, kGuard, sizeof buf);
    char* const dst = reinterpret_cast<char*>(buf + 32);
    va_list args;
    va_start(args, format);
    const std::size_t n = tracecore::FormatNarrowMessage(dst, maxBytes, format, &args);
    va_end(args);
    for (std::size_t i = 0; i < sizeof buf; ++i)
        if ((i < 32 || i > 32 + maxBytes) && buf[i] != kGuard) {
            ADD_FAILURE() << "byte " << static_cast<long>(i) - 32 << " outside a field of " << maxBytes << " written";
            break;
        }
    EXPECT_EQ(n, std::strlen(dst));
    return dst;
}

// Wherever the C library reads a narrow format the same way (no wide texts),
// the output is the C library's, cut at exactly every field size.
TEST(NarrowFormatter, MatchesTheCLibraryCutAtEveryFieldSize) {
    const std::string longText(150, 'L');
    const char* high = "caf\xc3\xa9 \xff\xfe";  // copied byte for byte, whatever the encoding
    for (std::size_t maxBytes = 0; maxBytes <= 127; ++maxBytes) {
        char want[160];
#define CHECK_SAME(...)                                                                  \
    do {                                                                                 \
        std::snprintf(want, maxBytes + 1, __VA_ARGS__);                                  \
        EXPECT_EQ(NarrowGuarded(maxBytes, __VA_ARGS__), std::string(want)) << maxBytes; \
    } while (0)
        CHECK_SAME("call %d from %s state %s", 42, "5551234", "ringing");
        CHECK_SAME("[%5d][%-5d][%05d][%+d][% d][%.3d][%*d][%-*d]", 42, 42, 42, 42, 42, 7, 4, 1, 3, 2);
        CHECK_SAME("%u %x %X %#x %o %#o %i", 4294967295u, 255u, 255u, 255u, 8u, 8u, -17);
        CHECK_SAME("%lld %ld %hd %hhd %zu %d %d", 5000000000LL, -8L, (short)-9, (signed char)-10, (size_t)77, INT_MIN,
                   INT_MAX);
        CHECK_SAME("%.2f %e|%c%c|100%%", 3.14159, 1000.0, 'a', 0xE9);
        CHECK_SAME("[%10s][%-10s][%.3s][%.*s]", "abc", "abc", "abcdef", 2, "xyz");
        CHECK_SAME("%s|%s", high, longText.c_str());
        CHECK_SAME("%s \xe2\x82\xac %s", "lit", high);
#undef CHECK_SAME
    }
}

TEST(NarrowFormatter, WideTextsAreSixteenBitAndWrittenAsUtf8) {
    const char16_t* wide = u"w\u00e9\U0001F600";
    const std::string utf8 = "w\xc3\xa9\xf0\x9f\x98\x80";
    EXPECT_EQ(NarrowGuarded(127, "%S|%ls|%ws|%hs", wide, wide, wide, "n"), utf8 + "|" + utf8 + "|" + utf8 + "|n");
    EXPECT_EQ(NarrowGuarded(127, "%C%lc%hC", u'\u00e9', u'y', 'z'), "\xc3\xa9yz");
    EXPECT_EQ(NarrowGuarded(127, "%s %S", (const char*)nullptr, (const char16_t*)nullptr), "(null) (null)");
    // A 16-bit character that does not fit is left out whole.
    EXPECT_EQ(NarrowGuarded(4, "abc%S", u"\u00e9"), "abc");
    int target = 7;
    EXPECT_EQ(NarrowGuarded(127, "a%nb", &target), "ab");
    EXPECT_EQ(target, 7);
}

TEST(NarrowFormatter, ReadsNoFurtherThanTheTerminatorAtAPageEnd) {
    PageEnd page;
    for (std::size_t len = 0; len <= 40; ++len) {
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += char('A' + i % 26);
        EXPECT_EQ(NarrowGuarded(127, page.Place(text)), text);
        EXPECT_EQ(NarrowGuarded(127, "<%s>", page.Place(text)), "<" + text + ">");
        EXPECT_EQ(NarrowGuarded(127, page.Place("%d " + text), 42), "42 " + text);
    }
}

}  // namespace
