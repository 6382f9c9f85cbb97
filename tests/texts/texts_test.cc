// Records as text, GAM names, time stamps, tables and the filter messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "tracetext/filter_messages.h"
#include "tracetext/gamnames.h"
#include "tracetext/names.h"
#include "tracetext/record_format.h"
#include "tracetext/table.h"
#include "tracetext/timefmt.h"

namespace tracetext {
namespace {

// Checks the text side of tracing with fixed inputs and literal expected output: name tables, time
// stamps, escaping, whole records and filter errors. Record builds one sample and Format renders
// it, so the format tests spell out just the fields they vary. Times in local form depend on the
// zone of the whole process. SetZone changes TZ and then calls tzset, which makes the C library
// take the new value, and tests that show or parse local times run under Zoned so that the zone is
// known.
void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// UTC is set before a test so that expected texts do not depend on the machine's zone, and again
// afterwards because some tests switch to another zone halfway. TearDown runs even when an ASSERT
// leaves the test early, so the changed zone does not leak into the next one.
class Zoned : public ::testing::Test {
protected:
    void SetUp() override { SetZone("UTC0"); }
    void TearDown() override { SetZone("UTC0"); }
};

// 2007-03-05 13:03:09.045 UTC
constexpr int32_t kSeconds = 1173099789;

// The record starts zeroed and strncpy copies at most one byte less than each field holds, so a
// long text is cut but still ends in a zero. heapSize is left at 0, which is the 0 seen in the
// expected lines.
Kxsle_TraceLogRecord Record(int32_t gam, int32_t appId, const char* called, const char* calling, const char* message) {
    Kxsle_TraceLogRecord r{};
    r.gamId = gam;
    r.timeStamp.time = kSeconds;
    r.timeStamp.millitm = 45;
    r.appId = appId;
    std::strncpy(r.calledDn, called, sizeof r.calledDn - 1);
    std::strncpy(r.callingDn, calling, sizeof r.callingDn - 1);
    std::strncpy(r.message, message, sizeof r.message - 1);
    return r;
}

// A new formatter for each call keeps cached time texts from passing between zones or cases. The
// view points into the local buffer, so it is copied into a string before that buffer goes.
std::string Format(OutputFormat f, const Kxsle_TraceLogRecord& r, uint32_t line = 5, bool raw = false) {
    RecordFormatter formatter({f, raw, false});
    OutBuffer out;
    formatter.Append(out, line, r);
    return std::string(out.view());
}

TEST(GamNames, TheBuiltInTableNamesModulesAndLeavesOthersToTheirNumber) {
    std::size_t count = 0;
    const BuiltInGamName* names = BuiltInGamNames(count);
    EXPECT_EQ(count, 63u);
    EXPECT_STREQ(names[0].name, "SCE_App");
    EXPECT_STREQ(names[62].name, "AC_Api");
    const CGamNameTable& t = CGamNameTable::BuiltIn();
    // The ids have gaps: 15050 lies between named ids and 1 lies right after 0, yet neither has a
    // name. A missing id gives a null pointer, not an empty string.
    struct Case {
        int32_t id;
        const char* name;  // null: none
    } cases[] = {{0, "SCE_App"}, {15025, "Speech"}, {15026, "Signal"}, {15063, "G_SR"},
                 {18275, "AC_Api"}, {15050, nullptr}, {-1, nullptr}, {1, nullptr}};
    for (const Case& c : cases) {
        const std::string* found = t.FindGamName(c.id);
        if (c.name) {
            // ASSERT rather than EXPECT, since the next line dereferences the pointer.
            ASSERT_NE(found, nullptr) << c.id;
            EXPECT_EQ(*found, c.name);
        } else {
            EXPECT_EQ(found, nullptr) << c.id;
        }
    }
    EXPECT_EQ(t.FindGamId("G_SR"), 15063u);
    // A name that is not found gives 0, which is also the id of SCE_App, so 0 alone does not tell
    // the two apart.
    EXPECT_EQ(t.FindGamId("g_sr"), 0u);  // case counts
}

// Ids and names need not be unique: both look-ups take the first entry in
// list order, however the table was edited.
TEST(GamNames, LookUpsTakeTheFirstEntryAfterEveryEdit) {
    CGamNameTable t;
    // The table is filled as a private copy because BuiltIn() is shared and const, and this test
    // edits its entries.
    t.FillBuiltIn();
    t.Add(15023, "Second");       // Voice stays first
    t.Add(4294967295u, "Max");    // far outside the built-in span
    t.Add(42, "Voice");           // a second Voice
    EXPECT_EQ(*t.FindGamName(15023), "Voice");
    // The look-up takes a signed id while entries hold unsigned ones: -1 and 4294967295 are the
    // same 32 bits.
    EXPECT_EQ(*t.FindGamName(-1), "Max");
    EXPECT_EQ(t.FindGamId("Voice"), 15023u);
    ASSERT_TRUE(t.RemoveAt(0));   // the first entry, whatever its id
    EXPECT_EQ(t.FindGamName(0), nullptr);
    const std::size_t voice = 13;  // Voice was the 15th entry, now the 14th
    // Stops the test if the built-in order has changed, before the wrong entry is removed.
    ASSERT_EQ(t.Entries()[voice].name, "Voice");
    ASSERT_TRUE(t.RemoveAt(voice));
    // With the first Voice gone, id 15023 falls to "Second" and the name Voice to id 42. Any index
    // kept beside the list must therefore follow a removal, including the shift of later
    // positions.
    EXPECT_EQ(*t.FindGamName(15023), "Second");
    EXPECT_EQ(t.FindGamId("Voice"), 42u);
    EXPECT_FALSE(t.RemoveAt(t.size()));
}

// The names file, byte for byte: counts and lengths in their short and long
// forms, read back equal; anything truncated, corrupt or oversized refused.
TEST(GamNames, TheNamesFileRoundTripsAndRefusesDamage) {
    const std::string builtIn = CGamNameTable::BuiltIn().Serialize();
    ASSERT_GE(builtIn.size(), 14u);
    // The count 63 is 3F 00, the id 0 takes four bytes, and 07 is the length of SCE_App: 2 + 4 + 1
    // + 7 = 14. The explicit length keeps the zero bytes, at which a plain literal would end.
    EXPECT_EQ(builtIn.substr(0, 14), std::string("\x3F\x00\x00\x00\x00\x00\x07SCE_App", 14));

    CGamNameTable big;
    // The sizes are chosen to pass the short forms: 65536 entries here and one more below make
    // 65537, a 300-byte name does not fit a one-byte length, and the 65536-byte name does not fit
    // a two-byte one.
    for (uint32_t i = 0; i < 0x10000; ++i) big.Add(i, i == 7 ? std::string(300, 'n') : "n");
    big.Add(0xFFFFFFFFu, std::string(0x10000, 'L'));
    const std::string bytes = big.Serialize();
    // FF FF stands in place of a short count, and the real one follows in four bytes, lowest
    // first: 01 00 01 00 is 65537.
    EXPECT_EQ(bytes.substr(0, 6), std::string("\xFF\xFF\x01\x00\x01\x00", 6));
    for (const CGamNameTable* t : std::vector<const CGamNameTable*>{&CGamNameTable::BuiltIn(), &big}) {
        CGamNameTable back;
        std::string error;
        // The last two arguments, 1048576 and 131072, lie above the 65537 entries and the
        // 65536-byte name of the big table.
        ASSERT_TRUE(CGamNameTable::Parse(t->Serialize(), back, error, 1u << 20, 1u << 17)) << error;
        EXPECT_EQ(back.Entries(), t->Entries());
        EXPECT_EQ(back.Serialize(), t->Serialize());
    }
    // Serves as the target of every refused parse below. It must still hold its one entry
    // afterwards, so a failed read may not clear or partly fill the caller's table.
    CGamNameTable kept;
    kept.Add(1, "kept");
    // Each row pairs damaged bytes with a fragment the error must contain. The fourth announces
    // 0x7FFFFFFF entries in a file of six bytes, and the last a name of that length with nothing
    // behind it.
    struct Bad {
        std::string bytes;
        const char* says;
    } bad[] = {
        {"", "too short"},
        {builtIn.substr(0, builtIn.size() - 1), "ends"},
        {builtIn + "x", "after its last entry"},
        {std::string("\xFF\xFF\xFF\xFF\xFF\x7F", 6), "claims"},
        {std::string("\x01\x00\x01\x00\x00\x00\xFF\xFE\xFF", 9), "unknown kind"},
        {std::string("\x01\x00\x01\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\x7F", 13), "bytes"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_FALSE(CGamNameTable::Parse(b.bytes, kept, error)) << b.says;
        EXPECT_NE(error.find(b.says), std::string::npos) << error;
        EXPECT_EQ(kept.size(), 1u);
    }
}

TEST(GamNames, RecordsShowTheNamesOfTheTableGiven) {
    CGamNameTable t;
    t.Add(15023, "Mine");
    Kxsle_TraceLogRecord r{};
    r.gamId = 15023;
    r.timeStamp.time = 1173099789;
    OutBuffer a, b;
    // Without a table the formatter uses the built-in names, so the same record reads Voice here
    // and Mine in the next line.
    RecordFormatter({OutputFormat::Jsonl, false, false}).Append(a, 1, r);
    RecordFormatter({OutputFormat::Jsonl, false, false}, &t).Append(b, 1, r);
    EXPECT_NE(std::string(a.view()).find("\"gam\":\"Voice\""), std::string::npos) << a.view();
    EXPECT_NE(std::string(b.view()).find("\"gam\":\"Mine\""), std::string::npos) << b.view();
}

TEST(Names, PrioritiesAndTriggerActions) {
    EXPECT_STREQ(PriorityName(15), "Real time");
    EXPECT_STREQ(PriorityName(-15), "Idle");
    EXPECT_STREQ(PriorityName(3), "default");
    // Each action number must survive the trip to its name and back. An unknown name gives -1
    // because 0 is itself an action.
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(TriggerActionFromName(TriggerActionName(a)), a);
    EXPECT_EQ(TriggerActionName(3), nullptr);
    EXPECT_EQ(TriggerActionFromName("explode"), -1);
}

TEST_F(Zoned, TimeStampsInTheViewersFormIsoAndRaw) {
    TimeTexts t;
    char buf[64];
    // Each call writes into buf and returns the length written. The string is built only after
    // both arguments are evaluated, so it sees the finished text.
    EXPECT_EQ(std::string(buf, t.Local(buf, kSeconds, 45)), "03/05/2007 13:03:09.045");
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, kSeconds, 45)), "2007-03-05T13:03:09.045Z");
    EXPECT_EQ(std::string(buf, TimeTexts::Raw(buf, kSeconds, 45)), "1173099789.045");
    // One second before 1970 plus 999 milliseconds: the milliseconds count forward even when the
    // seconds are negative.
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, -1, 999)), "1969-12-31T23:59:59.999Z");
    // 2000 is divisible by 400 and so is a leap year, unlike other full centuries.
    EXPECT_EQ(std::string(buf, t.IsoUtc(buf, 951782400, 0)), "2000-02-29T00:00:00.000Z");
    // A stray millisecond count is written as it is, not cut.
    EXPECT_EQ(std::string(buf, t.Local(buf, kSeconds, 1234)), "03/05/2007 13:03:09.1234");

    // In this notation the sign is reversed: CET-1 is one hour ahead of UTC, so 13:03 reads 14:03
    // in March and 15:03 in July.
    SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    TimeTexts local;  // a fresh cache: the zone is read when a second is first converted
    EXPECT_EQ(std::string(buf, local.Local(buf, kSeconds, 45)), "03/05/2007 14:03:09.045");
    EXPECT_EQ(std::string(buf, local.Local(buf, 1183640589, 7)), "07/05/2007 15:03:09.007");  // summer time
    EXPECT_EQ(std::string(buf, local.IsoUtc(buf, kSeconds, 45)), "2007-03-05T13:03:09.045Z");
}

TEST_F(Zoned, TimePointsAsUsersTypeThem) {
    // The cast comes before the multiplication because the milliseconds do not fit in 32 bits.
    const int64_t now = int64_t(kSeconds) * 1000 + 45;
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
    // Relative forms count back from now with or without the minus sign, so "10m" is now - 600000.
    // A time alone takes the date of now, even when that puts it later: "14:03" is almost an hour
    // after 13:03:09.
    for (const Case& c : good) {
        int64_t out = 0;
        EXPECT_TRUE(ParseTimePoint(c.text, now, out)) << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    // A date alone is accepted only in the year-first form, an hour needs its minutes, and of the
    // zone suffixes Z is taken but +01:00 is not.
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
    // 14:03:09 in CET is 13:03:09 UTC, the sample second. With the Z below, the same digits mean
    // an hour later.
    EXPECT_EQ(out, 1173099789000);
    ASSERT_TRUE(ParseTimePoint("2007-03-05T14:03:09Z", now, out));
    EXPECT_EQ(out, 1173103389000);
}

TEST(Escaping, JsonCsvAndTerminalTextOfAnyBytes) {
    // Each byte that is not part of well-formed UTF-8 becomes its own replacement character EF BF
    // BD, so the three bytes ED A0 80 give three. The literals with 9B are split because a hex
    // escape would otherwise swallow the 2 that follows.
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
    // CSV quotes a field for a comma, a quote, a line feed or a leading space and keeps control
    // bytes as they are. Terminal text turns them into question marks, including 7F and the
    // two-byte C2 9B, which a terminal could obey.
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
    // The size test comes first because substr would throw on a start that wrapped below zero. The
    // shortest line accepted here is "{}" and its line end.
    if (s.size() < 3 || s.front() != '{' || s.substr(s.size() - 2) != "}\n") return false;
    bool inString = false;
    // Stops short of the final line feed, so a line feed anywhere else fails as a control
    // character.
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20) return false;
        if (c >= 0x80) {
            // Bytes 80 to C1 cannot start a character: they are continuation bytes or the start of
            // an overlong form. For E2 82 AC the length is 3, two continuation bytes are checked,
            // and i moves on by 2 before the loop adds the last step.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
            if (len == 0 || i + len > s.size()) return false;
            for (std::size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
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
            // Stepping over the escaped character keeps \" from closing the string. The reads stay
            // inside the view because the line is known to end in a brace, which is neither a
            // valid escape nor a hex digit and so ends the check.
            const char e = s[++i];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (!std::isxdigit(static_cast<unsigned char>(s[++i]))) return false;
            } else if (!std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
    }
    // A string left open would take the closing brace as its text, so it is refused here.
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
    // The raw time has 14 characters and is padded to the 23 of the usual form, so the later
    // columns stay in line.
    EXPECT_EQ(Format(OutputFormat::Text, r, 256, true),
              "256 1173099789.045          G_SR    1002   0800555000 0612345678 Play \"hi\", now\n");

    // Id 42 has no name: JSON says null and CSV leaves the field empty, while the number still
    // appears in gamId.
    const Kxsle_TraceLogRecord unnamed = Record(42, -7, "", "", "");
    EXPECT_EQ(Format(OutputFormat::Jsonl, unnamed),
              "{\"line\":5,\"time\":\"2007-03-05T13:03:09.045Z\",\"gamId\":42,\"gam\":null,\"heapSize\":0,\"appId\":-7,"
              "\"calledDn\":\"\",\"callingDn\":\"\",\"message\":\"\"}\n");
    EXPECT_EQ(Format(OutputFormat::Csv, unnamed), "5,2007-03-05T13:03:09.045Z,42,,0,-7,,,\n");
}

TEST_F(Zoned, TheTextFileHasFixedWidthFieldsAndCrLf) {
    OutBuffer out;
    TextFileWriter::Begin(out, 3);
    RecordFormatter f({OutputFormat::TextFile, false, false});
    f.Append(out, 3, Record(0, 12, "555", "666", "hello"));
    // A field longer than its width is written in full.
    f.Append(out, 3, Record(7, 1234567, "0123456789", "06123456789", "x"));
    TextFileWriter::End(out);
    // The message column is 128 wide: "hello" and these 123 spaces fill it, as do "x" with 127 and
    // the heading "Message" with 121.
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
    // A fixed seed gives the same records in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    RecordFormatter f({OutputFormat::Jsonl, false, false});
    for (int i = 0; i < 2000; ++i) {
        Kxsle_TraceLogRecord r;
        auto* bytes = reinterpret_cast<unsigned char*>(&r);
        // Every byte is overwritten, so text fields may lack their ending zero and the times may
        // be any value. The formatter must stay within each field by its size.
        for (std::size_t k = 0; k < sizeof r; ++k) bytes[k] = static_cast<unsigned char>(rng());
        OutBuffer out;
        f.Append(out, static_cast<uint32_t>(rng() % 257), r);
        ASSERT_TRUE(ValidJsonLine(out.view())) << out.view();
        // The buffer is new for each record, so its size is that of one record and can be held
        // against the limit.
        ASSERT_LE(out.size(), RecordFormatter::kMaxRecordText);
    }
}

TEST(Filters, ErrorsReadAsTheViewerShowsThem) {
    // For an unknown identifier the column is the byte offset counted from 0: in the refused EVENT
    // case it is the space after the word, at 5. ORDER fails at its D, since OR has already been
    // read as the operator.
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
        // A filter is returned exactly when the message is empty, so callers may test either one.
        EXPECT_EQ(f != nullptr, *c.message == '\0') << c.text;
    }
}

}  // namespace
}  // namespace tracetext
