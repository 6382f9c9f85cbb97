// Records as text, the values users type, and the filter messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "args.h"
#include "format.h"
#include "gamnames.h"
#include "select.h"
#include "timefmt.h"

namespace kxtrace {
namespace {

// Checks how trace records turn into JSON Lines, CSV, aligned text and a fixed-width text file,
// how typed times, line lists and level masks are parsed, and how filters compile and pick
// records. Tables of input and expected result drive the parser, escaping and filter message
// tests. For the output tests a small builder fills a record, a formatter appends it to a buffer,
// and the text is compared byte for byte. The time zone is state of the whole process, so the
// tests that convert local time run under a fixture that sets UTC before and after each of them.
void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    // The reentrant conversion functions need not reread TZ on their own, so the new value is
    // handed to the C library here.
    tzset();
}

// Resetting in TearDown as well keeps a zone switched in mid-test from leaking into later tests,
// even when an ASSERT returns early.
class Zoned : public ::testing::Test {
protected:
    void SetUp() override { SetZone("UTC0"); }
    void TearDown() override { SetZone("UTC0"); }
};

// 2007-03-05 13:03:09.045 UTC
constexpr int32_t kSeconds = 1173099789;

// Builds a record stamped kSeconds and 45 ms. Fields not given stay zero, which is why the
// expected outputs show a heap size of 0.
Kxsle_TraceLogRecord Record(int32_t gam, int32_t appId, const char* called, const char* calling, const char* message) {
    Kxsle_TraceLogRecord r{};
    r.gamId = gam;
    r.timeStamp.time = kSeconds;
    r.timeStamp.millitm = 45;
    r.appId = appId;
    // The copy stops one byte short of the field and the record began zeroed, so the text stays
    // terminated; longer text is cut without notice.
    std::strncpy(r.calledDn, called, sizeof r.calledDn - 1);
    std::strncpy(r.callingDn, calling, sizeof r.callingDn - 1);
    std::strncpy(r.message, message, sizeof r.message - 1);
    return r;
}

// Renders one record with a formatter and buffer of its own, so no state carries over between
// calls. The text is copied out because the buffer dies on return.
std::string Format(OutputFormat f, const Kxsle_TraceLogRecord& r, uint32_t line = 5, bool raw = false) {
    RecordFormatter formatter({f, raw, false});
    OutBuffer out;
    formatter.Append(out, line, r);
    return std::string(out.view());
}

TEST(GamNames, TheBuiltInTableNamesModulesAndLeavesOthersToTheirNumber) {
    std::size_t count = 0;
    const GamName* names = BuiltInGamNames(count);
    EXPECT_EQ(count, 63u);
    EXPECT_STREQ(names[0].name, "SCE_App");
    EXPECT_STREQ(names[62].name, "AC_Api");
    EXPECT_STREQ(FindGamName(0), "SCE_App");
    EXPECT_STREQ(FindGamName(15025), "Speech");
    EXPECT_STREQ(FindGamName(15026), "Signal");
    EXPECT_STREQ(FindGamName(15063), "G_SR");
    EXPECT_STREQ(FindGamName(18275), "AC_Api");
    // 15050 lies between the named ids 15026 and 15063, so a gap inside the range must give null
    // rather than a neighbour's name.
    EXPECT_EQ(FindGamName(15050), nullptr);
    EXPECT_EQ(FindGamName(-1), nullptr);
    // 1 would be a good index into the table but is no id in it, which shows that the lookup goes
    // by id and not by position.
    EXPECT_EQ(FindGamName(1), nullptr);
}

TEST_F(Zoned, TimeStampsInTheViewersFormIsoAndRaw) {
    TimeTexts t;
    char buf[64];
    // The writer returns the length it wrote. The string is constructed only after its arguments
    // are evaluated, so buf is already filled by then.
    EXPECT_EQ(std::string(buf, t.Local(buf, kSeconds, 45)), "03/05/2007 13:03:09.045");
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, kSeconds, 45)), "2007-03-05T13:03:09.045Z");
    EXPECT_EQ(std::string(buf, TimeTexts::Raw(buf, kSeconds, 45)), "1173099789.045");
    // Milliseconds count forward from the second even before 1970: -1 s plus 999 ms is one
    // millisecond before the epoch.
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, -1, 999)), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, 951782400, 0)), "2000-02-29T00:00:00.000Z");
    // A stray millisecond count is written as it is, not cut.
    EXPECT_EQ(std::string(buf, t.Local(buf, kSeconds, 1234)), "03/05/2007 13:03:09.1234");

    // In a POSIX zone string the sign is reversed, so CET-1 is one hour ahead of UTC. Summer time
    // runs from the last Sunday of March to the last Sunday of October, which turns 13:03 UTC into
    // 14:03 in March and 15:03 in July.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    TimeTexts local;  // a fresh cache: the zone is read when a second is first converted
    EXPECT_EQ(std::string(buf, local.Local(buf, kSeconds, 45)), "03/05/2007 14:03:09.045");
    EXPECT_EQ(std::string(buf, local.Local(buf, 1183640589, 7)), "07/05/2007 15:03:09.007");  // summer time
    EXPECT_EQ(std::string(buf, local.IsoUtc(buf, kSeconds, 45)), "2007-03-05T13:03:09.045Z");
}

TEST_F(Zoned, TimePointsAsUsersTypeThem) {
    // Widened before multiplying, since 1173099789 * 1000 does not fit in 32 bits.
    const int64_t now = int64_t(kSeconds) * 1000 + 45;
    // Results are milliseconds since the epoch. After @ come epoch seconds, where .5 means 500 ms
    // and not 5. A number with a unit counts back from now, with or without a minus: 10m is now -
    // 600000. A date alone means midnight, and missing seconds are zero. A time alone takes the
    // day of now, so 14:03 stays on that day although now is only 13:03:09.
    struct Case {
        const char* text;
        int64_t expected;
    } good[] = {
        {"@1173099789", 1173099789000},
        {"@1173099789.045", 1173099789045},
        {"@1173099789.5", 1173099789500},
        {"10m", now - 600000},
        {"-2h", now - 7200000},
        {"30s", now - 30000},
        {"1d", now - 86400000},
        {"2007-03-05", 1173052800000},
        {"2007-03-05T14:03:09.045", 1173103389045},
        {"2007-03-05 14:03", 1173103380000},
        {"2007-03-05T14:03:09Z", 1173103389000},
        {"03/05/2007 14:03:09.045", 1173103389045},
        {"14:03", 1173103380000},
        {" 14:03:09 ", 1173103389000},
    };
    for (const Case& c : good) {
        int64_t out = 0;
        EXPECT_TRUE(ParseTimePoint(c.text, now, out)) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // Near misses of the accepted forms: an hour needs its minutes, a trailing dot needs digits, a
    // unit needs a number, and a numeric zone offset is refused although Z is accepted. A slash
    // date needs a time, while the dashed date may stand alone.
    const char* bad[] = {"", "yesterday", "2007-13-01", "2007-03-05T25:00", "10x", "@", "@12ab", "2007-03-05T14",
                         "14:03:09.", "03/05/2007", "m", "2007-03-05T14:03:09+01:00", "1-2-3"};
    for (const char* text : bad) {
        int64_t out = 0;
        EXPECT_FALSE(ParseTimePoint(text, now, out)) << text;
    }

    // Local forms follow the zone, the Z form does not.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    int64_t out = 0;
    ASSERT_TRUE(ParseTimePoint("2007-03-05T14:03:09", now, out));
    // 14:03:09 in a zone one hour ahead is 13:03:09 UTC, so this is 3600000 ms less than the Z
    // form below.
    EXPECT_EQ(out, 1173099789000);
    ASSERT_TRUE(ParseTimePoint("2007-03-05T14:03:09Z", now, out));
    EXPECT_EQ(out, 1173103389000);
}

TEST(Escaping, JsonCsvAndTerminalTextOfAnyBytes) {
    // Each input is paired with its JSON, CSV and terminal form. Each byte that is not part of
    // valid UTF-8 becomes one U+FFFD, so the encoded surrogate ED A0 80 gives three. Terminal text
    // puts one ? for a control character, including the two-byte C2 9B, which a terminal may take
    // as the start of a control sequence. That literal is split before 2J because a hex escape
    // would otherwise swallow the 2.
    struct Case {
        std::string in, json, csv, safe;
    } cases[] = {
        {"plain", "\"plain\"", "plain", "plain"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\"\"b\\c\"", "a\"b\\c"},
        {"\x01\n\t\x1f", "\"\\u0001\\n\\t\\u001f\"", "\"\x01\n\t\x1f\"", "????"},
        {"x,y", "\"x,y\"", "\"x,y\"", "x,y"},
        {" pad", "\" pad\"", "\" pad\"", " pad"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"\xff", "\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"cut \xC3", "\"cut \xEF\xBF\xBD\"", "cut \xEF\xBF\xBD", "cut \xEF\xBF\xBD"},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x1b[31mred\x7f", "\"\\u001b[31mred\x7f\"", "\x1b[31mred\x7f", "?[31mred?"},
        {"\xC2\x9B" "2J", "\"\xC2\x9B" "2J\"", "\xC2\x9B" "2J", "?2J"},
        {"", "\"\"", "", ""},
    };
    for (const Case& c : cases) {
        OutBuffer j, v, s;
        AppendJsonString(j, c.in);
        AppendCsvField(v, c.in);
        AppendSafeText(s, c.in);
        EXPECT_EQ(j.view(), c.json) << c.in;
        EXPECT_EQ(v.view(), c.csv) << c.in;
        EXPECT_EQ(s.view(), c.safe) << c.in;
    }
}

// Well-formed UTF-8 with no raw control character but the final line end,
// and only JSON's escapes: what any JSON Lines reader accepts.
bool ValidJsonLine(std::string_view s) {
    // The length test comes first because front and substr need the characters to exist; three is
    // the shortest text that can hold a brace pair and the line end.
    if (s.size() < 3 || s.front() != '{' || s.substr(s.size() - 2) != "}\n") return false;
    bool inString = false;
    // Stops before the last byte, so the closing newline is not refused as a control character.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20) return false;
        if (c >= 0x80) {
            // The lead byte gives the sequence length. 80 to BF are continuation bytes and C0 and
            // C1 could only start overlong forms, so all of these yield 0 and fail.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (len == 0 || i + len > s.size()) return false;
            for (std::size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
            // Skips the continuation bytes just checked; the loop's own increment takes the last
            // step.
            i += len - 1;
            continue;
        }
        if (!inString) {
            if (c == '"') inString = true;
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c == '\\') {
            // Consuming the escaped character here keeps an escaped quote from ending the string.
            const char e = s[++i];
            if (e == 'u') {
                // This cannot run off the end: the text is known to close with a brace and a
                // newline, and neither is a hex digit.
                for (int k = 0; k < 4; ++k)
                    if (!std::isxdigit(static_cast<unsigned char>(s[++i]))) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
    }
    return !inString;
}

TEST_F(Zoned, RecordsInEveryFormat) {
    const Kxsle_TraceLogRecord r = Record(15063, 1002, "0800555000", "0612345678", "Play \"hi\", now");
    EXPECT_EQ(Format(OutputFormat::Jsonl, r),
              "{\"line\":5,\"time\":\"2007-03-05T13:03:09.045Z\",\"gamId\":15063,\"gam\":\"G_SR\",\"heapSize\":0,"
              "\"appId\":1002,\"calledDn\":\"0800555000\",\"callingDn\":\"0612345678\",\"message\":\"Play \\\"hi\\\", "
              "now\"}\n");
    EXPECT_EQ(Format(OutputFormat::Csv, r),
              "5,2007-03-05T13:03:09.045Z,15063,G_SR,0,1002,0800555000,0612345678,\"Play \"\"hi\"\", now\"\n");
    EXPECT_EQ(Format(OutputFormat::Text, r), "  5 03/05/2007 13:03:09.045 G_SR    1002   0800555000 0612345678 Play \"hi\", now\n");
    // Raw time has 14 characters but is padded to the 23 of the local form, so the columns after
    // it stay aligned.
    EXPECT_EQ(Format(OutputFormat::Text, r, 256, true),
              "256 1173099789.045          G_SR    1002   0800555000 0612345678 Play \"hi\", now\n");

    // An id without a name gives null in JSON and an empty field in CSV. The App ID is printed
    // signed here, while filters compare it as unsigned.
    const Kxsle_TraceLogRecord unnamed = Record(42, -7, "", "", "");
    EXPECT_EQ(Format(OutputFormat::Jsonl, unnamed),
              "{\"line\":5,\"time\":\"2007-03-05T13:03:09.045Z\",\"gamId\":42,\"gam\":null,\"heapSize\":0,\"appId\":-7,"
              "\"calledDn\":\"\",\"callingDn\":\"\",\"message\":\"\"}\n");
    EXPECT_EQ(Format(OutputFormat::Csv, unnamed), "5,2007-03-05T13:03:09.045Z,42,,0,-7,,,\n");
}

TEST_F(Zoned, TheTextFileHasFixedWidthFieldsAndCrLf) {
    OutBuffer out;
    // Begin writes the title and column heads and End the closing blank line, so the records have
    // to be appended between them.
    TextFileWriter::Begin(out, 3);
    RecordFormatter f({OutputFormat::TextFile, false, false});
    f.Append(out, 3, Record(0, 12, "555", "666", "hello"));
    // A field longer than its width is written in full.
    f.Append(out, 3, Record(7, 1234567, "0123456789", "06123456789", "x"));
    TextFileWriter::End(out);
    // 123 blanks, which with the five letters of hello fill the 128-character message column. The
    // heading pads its 7 letters with 121 and the x below takes 127.
    const std::string pad128(123, ' ');
    const std::string expected =
        "Line number 3\r\n\r\n"
        "GAM ID |Time Stamp              |Heap size |App ID|Called DN|Calling DN|Message" + std::string(121, ' ') + "|\r\n"
        "SCE_App|03/05/2007 13:03:09.045 |0         |12    |555      |666       |hello" + pad128 + "|\r\n"
        "7      |03/05/2007 13:03:09.045 |0         |1234567|0123456789|06123456789|x" + std::string(127, ' ') + "|\r\n"
        "\r\n";
    EXPECT_EQ(out.view(), expected);
}

// Whatever another process left in a record, JSON Lines stay valid.
TEST(Escaping, RandomRecordBytesGiveValidJsonLines) {
    // A fixed seed gives the same bytes on each run, so a failing record can be reproduced.
    std::mt19937 rng(7);
    RecordFormatter f({OutputFormat::Jsonl, false, false});
    for (int i = 0; i < 2000; ++i) {
        Kxsle_TraceLogRecord r;
        auto* bytes = reinterpret_cast<unsigned char*>(&r);
        // Overwrites the whole record, so text fields may lack a terminator and hold broken UTF-8,
        // and the numbers may be negative or huge.
        for (std::size_t k = 0; k < sizeof r; ++k) bytes[k] = static_cast<unsigned char>(rng());
        OutBuffer out;
        f.Append(out, static_cast<uint32_t>(rng() % 257), r);
        ASSERT_TRUE(ValidJsonLine(out.view())) << out.view();
        // The buffer holds just this one record, so its size can be held against the limit for a
        // single record.
        ASSERT_LE(out.size(), RecordFormatter::kMaxRecordText);
    }
}

TEST(Args, LineLists) {
    struct Case {
        std::vector<std::string> args;
        std::vector<uint32_t> lines;
    } good[] = {
        {{"3"}, {3}},
        {{"1-3"}, {1, 2, 3}},
        {{"all"}, {0, 1, 2, 3, 4}},
        {{"System", "2"}, {0, 2}},
        {{"2,1", "1"}, {1, 2}},
        {{"4-4,0"}, {0, 4}},
    };
    for (const Case& c : good) {
        std::vector<uint32_t> out;
        std::string error;
        EXPECT_TRUE(ParseLines(c.args, 4, out, error)) << error;
        EXPECT_EQ(out, c.lines);
    }
    // A well-formed number out of range is called unknown, and for 1-9 the message names the end
    // that is too high. Text that is no number or range is called bad and quoted, as are a
    // reversed range and a number too long to hold. The empty piece after a trailing comma is
    // quoted as ''.
    struct Bad {
        std::vector<std::string> args;
        const char* error;
    } bad[] = {
        {{"5"}, "unknown line 5 (lines are 0 to 4)"},
        {{"1-9"}, "unknown line 9 (lines are 0 to 4)"},
        {{"x"}, "bad line 'x' (lines are 0 to 4)"},
        {{"3-1"}, "bad line '3-1' (lines are 0 to 4)"},
        {{"-1"}, "bad line '-1' (lines are 0 to 4)"},
        {{"1,"}, "bad line '' (lines are 0 to 4)"},
        {{"99999999999999999999999"}, "bad line '99999999999999999999999' (lines are 0 to 4)"},
        {{""}, "empty line argument"},
        {{}, "no line given"},
    };
    for (const Bad& b : bad) {
        std::vector<uint32_t> out;
        std::string error;
        EXPECT_FALSE(ParseLines(b.args, 4, out, error));
        EXPECT_EQ(error, b.error);
    }
}

TEST(Args, LevelMasks) {
    // Numbers must lie in 1 to 255 and be used up entirely, so 0x1g fails. Names combine with a
    // comma or a plus in either case, as in APP+other for 0x81.
    struct Case {
        const char* text;
        int mask;  // -1: refused
    } cases[] = {
        {"255", 0xFF}, {"1", 1},       {"0xff", 0xFF}, {"0x10", 0x10}, {"app,core-low", 0x41}, {"APP+other", 0x81},
        {"all", 0xFF}, {"0", -1},      {"256", -1},    {"0x100", -1},  {"0x", -1},             {"nope", -1},
        {"", -1},      {"app,", -1},   {"0x1g", -1},   {"-3", -1},
    };
    for (const Case& c : cases) {
        uint8_t mask = 0;
        std::string error;
        const bool ok = ParseMask(c.text, mask, error);
        EXPECT_EQ(ok, c.mask >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(mask, c.mask) << c.text;
        } else {
            EXPECT_NE(error.find("bad level mask"), std::string::npos);
        }
    }
    EXPECT_EQ(MaskNames(0x41), "app,core-low");
    EXPECT_EQ(MaskNames(0xFF), "all");
    // The empty mask still has a text for display, although ParseMask refuses 0.
    EXPECT_EQ(MaskNames(0), "none");
}

TEST(Filters, ErrorsReadAsTheViewerShowsThem) {
    // Columns of unknown identifiers count from zero: in the ORDER case OR is read at 16 and 17,
    // leaving D at 18. A refused EVENT is reported at the blank after the word, not at its start.
    // A multi-byte character is shown whole and a tab as \x09.
    struct Case {
        const char* text;
        bool allowEvent;
        const char* message;  // "" when the filter compiles
    } cases[] = {
        {"APPID EQUAL \"5\"", false, ""},
        {"EVENT EQUAL \"1\"", true, ""},
        {"EVENT EQUAL \"1\"", false, "Column 5: Unknown identifier \" \" found!"},
        {"APPID EQUAL \"5\" OR EVENT HAS \"2\"", false, "Column 24: Unknown identifier \" \" found!"},
        {"(APPID EQUAL \"5\"", false, "Column 17: Brackets mismatch"},
        {"APPID EQUAL \"5\" \"6\"", false, "Column 15: Unexpected symbol \"<string>\" found!"},
        {"APPID EQUAL \"5\" ORDER", false, "Column 18: Unknown identifier \"D\" found!"},
        {"MESSAGE HAS \"open", false, "Column 17: Unexpected end of string found!"},
        {"APPID EQUAL \"5\" \xC3\xA9", false, "Column 16: Unknown identifier \"\xC3\xA9\" found!"},
        {"APPID\tEQUAL \"5\"", false, "Column 5: Unknown identifier \"\\x09\" found!"},
    };
    for (const Case& c : cases) {
        std::string message;
        FilterPtr f = CompileFilter(c.text, c.allowEvent, message);
        EXPECT_EQ(message, c.message) << c.text;
        // The filter is null exactly when there is a message, so callers can test either.
        EXPECT_EQ(f != nullptr, *c.message == '\0') << c.text;
    }
}

TEST(Filters, RecordsAreSelectedByFilterAndTime) {
    std::string message;
    RecordSelector s;
    // All three conditions must hold. An App ID of -1 read as unsigned 32-bit is 4294967295, and
    // the called number 0800 satisfies DN even though the calling number starts with 06.
    s.SetFilter(CompileFilter("APPID EQUAL \"4294967295\" AND DN BEGINS \"08\" AND MESSAGE HAS \"TIMEOUT\"", false, message));
    Kxsle_TraceLogRecord r = Record(0, -1, "0800", "06", "a timeout here");
    EXPECT_TRUE(s.Accept(r));  // App ID as unsigned text, case folded
    r.appId = 5;
    EXPECT_FALSE(s.Accept(r));

    RecordSelector since;
    // The limit is inclusive: a record at exactly this millisecond passes, and moving the limit
    // one millisecond later shuts it out. No filter is set, so time alone decides.
    since.SetSince(int64_t(kSeconds) * 1000 + 45);
    EXPECT_TRUE(since.Accept(Record(0, 0, "", "", "")));
    since.SetSince(int64_t(kSeconds) * 1000 + 46);
    EXPECT_FALSE(since.Accept(Record(0, 0, "", "", "")));
    // A field that fills its whole size without a terminator is read to its end only.
    Kxsle_TraceLogRecord full = Record(0, 0, "", "", "");
    // Record leaves a zero at the end of each text field, so the field is filled directly to get
    // one without a terminator.
    std::memset(full.calledDn, '8', sizeof full.calledDn);
    RecordSelector dn;
    dn.SetFilter(CompileFilter("DN EQUAL \"888888888888888888888888888888888\"", false, message));
    EXPECT_TRUE(dn.Accept(full));
}

}  // namespace
}  // namespace kxtrace
