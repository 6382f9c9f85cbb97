// The values users type: line lists and level masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"

namespace kxtrace {
namespace {

// Checks how values typed at kxtrace are parsed: ParseLines turns line arguments into line
// numbers, ParseMask turns a level text into a one-byte mask, and MaskNames turns a mask back into
// text. Each test walks tables of accepted and refused input.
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
        // 4 is the highest line, not the number of lines, so \"all\" gives five. The result is
        // sorted and without duplicates: {\"2,1\", \"1\"} gives 1, 2.
        EXPECT_TRUE(ParseLines(c.args, 4, out, error)) << error;
        EXPECT_EQ(out, c.lines);
    }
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
        // A well-formed number out of range is an unknown line; text that is no number or rising
        // range, or a number too long to hold, is a bad line.
        EXPECT_FALSE(ParseLines(b.args, 4, out, error));
        EXPECT_EQ(error, b.error);
    }
}

TEST(Args, LevelMasks) {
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
        // Names combine with a comma or a plus and in either case: app is 0x01 and core-low 0x40,
        // together 0x41. An empty mask is refused, so 0 fails.
        EXPECT_EQ(ok, c.mask >= 0) << c.text;
        if (ok) {
            EXPECT_EQ(mask, c.mask) << c.text;
        } else {
            EXPECT_NE(error.find("bad level mask"), std::string::npos);
        }
    }
    EXPECT_EQ(MaskNames(0x41), "app,core-low");
    EXPECT_EQ(MaskNames(0xFF), "all");
    EXPECT_EQ(MaskNames(0), "none");
}

}  // namespace
}  // namespace kxtrace
