#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "format.h"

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
}

}  // namespace
