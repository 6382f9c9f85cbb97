// The filter language in both character builds: every case below is written
// once, in UTF-8, and runs against the 16-bit and the single-byte build.
#include "filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <typeinfo>

#include "platform/text.h"

// Counts heap allocations made by this thread while armed, to prove that
// matching allocates nothing. The replacements pair malloc with free on
// purpose, which GCC cannot see through.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
// Both counters are thread_local, so allocations made by other threads of the test program never
// disturb the count. Only MatchingAllocatesNothing arms the flag, and it resets the number first.
thread_local bool g_countAllocations = false;
thread_local int g_allocations = 0;
}  // namespace

// Replaces the allocator for the whole test program, not just for the filter code. A request for 0
// bytes is raised to 1 because malloc(0) may return null, while this form has to return a usable
// pointer or throw.
void* operator new(std::size_t size) {
    if (g_countAllocations) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Forwards to the single-object form, which does the counting, so an array allocation is counted
// once and not twice.
void* operator new[](std::size_t size) { return operator new(size); }
// Counts for itself because it does not go through the throwing form. On failure it hands back the
// null from malloc, as callers of the nothrow form expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_countAllocations) ++g_allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// Since each operator new above takes its memory from malloc, every delete form must end in free.
// The sized forms ignore the size, which free does not need.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using filter::basic::CBaseFilter;
using filter::basic::CCriterion;
using filter::basic::CManualFilter;
using filter::basic::CWizardFilter;

// Declared without a body: only the two specialisations below exist, so using it with another
// character type fails at link time. It turns the UTF-8 literals of the tables into the characters
// of the build under test.
template <class C>
std::basic_string<C> T(std::string_view utf8);
template <>
std::string T<char>(std::string_view utf8) {
    return std::string(utf8);
}
template <>
std::u16string T<char16_t>(std::string_view utf8) {
    // After this conversion é is one unit, while the narrow build keeps its two UTF-8 bytes.
    // Offsets behind such a character therefore differ between the builds.
    return platform::ToUtf16(utf8);
}

// The pair lets Render treat a stored value alike in both builds: overload resolution picks the
// plain copy for char and the conversion back to UTF-8 for char16_t.
std::string U8(std::string_view text) { return std::string(text); }
std::string U8(std::u16string_view text) { return platform::ToUtf8(text); }

// The compiled form as one line: conditions as FIELD, a relation sign
// (= EQUAL, ^ BEGINS, ~ HAS, @ IN) and the stored value; operators by name.
template <class C>
std::string Render(const CBaseFilter<C>& f) {
    std::string out;
    // Items come in postfix order, operands before their operator, so no brackets are needed in
    // the output: NOT (APPID EQUAL "1" OR APPID EQUAL "2") reads APPID=1 APPID=2 OR NOT.
    for (const auto& item : f.GetItems()) {
        if (!out.empty()) out += ' ';
        if (item.kind == filter::basic::CFilterItem<C>::kCondition) {
            std::string field = filter::FieldText(item.field);
            // The text of a field ends in one character that is not part of the name shown, so it
            // is cut off. An empty text would stay empty, since size() - 1 then wraps to npos and
            // substr clamps it.
            out += field.substr(0, field.size() - 1);
            // The relation number is the index into this string, so the signs must stay in the
            // numeric order of the relations: 1 to 4 give = ^ ~ @, and 0 shows as a question mark.
            out += "?=^~@"[item.relation];
            out += U8(item.value);
        } else {
            out += item.op == filter::kOpNot ? "NOT" : item.op == filter::kOpOr ? "OR" : "AND";
        }
    }
    return out;
}

// Turns the error into the form used by the tables: a printable ASCII symbol in quotes, anything
// else as a hexadecimal code. A tab at offset 5 gives "unknown 5 U+0009".
std::string Describe(const filter::CUnknownSymbol& e) {
    std::string s = "unknown " + std::to_string(e.position) + " ";
    // Symbol 0 is what the error carries when the text ran out. A NUL inside the text gives the
    // same result, as TextEndsAtItsFirstNul shows.
    if (e.symbol == 0) return s + "end";
    if (e.symbol >= 0x20 && e.symbol < 0x7F) return s + "'" + char(e.symbol) + "'";
    char hex[16];
    // The buffer is large enough for any value: "U+", at most eight hexadecimal digits of a 32-bit
    // unsigned and the terminator take 11 of its 16 characters.
    std::snprintf(hex, sizeof hex, "U+%04X", unsigned(e.symbol));
    return s + hex;
}
// A literal has no fixed spelling, so it appears as <string>; keywords and brackets appear by
// their own text.
std::string Describe(const filter::CUnexpectedIdentifier& e) {
    return "unexpected " + std::to_string(e.position) + " " +
           (e.token == filter::kTokenString ? std::string("<string>") : filter::TokenText(e.token));
}
// For a surplus closing bracket the position is that of the bracket itself. For an unclosed one it
// is the end of the last token: (APPID EQUAL "1" gives 16, with or without blanks after it.
std::string Describe(const filter::CBracketsMismatch& e) { return "brackets " + std::to_string(e.position); }

// What a text compiles to, or which error it raises.
template <class C, class Make>
std::string Outcome(Make make) {
    // The filter is built by a callable so that construction, which compiles the text and may
    // throw, happens inside this try block. An exception of another type is not caught here and
    // fails the test.
    try {
        auto f = make();
        EXPECT_TRUE(f.IsCompiled());
        return Render(f);
    } catch (const filter::CUnknownSymbol& e) {
        return Describe(e);
    } catch (const filter::CUnexpectedIdentifier& e) {
        return Describe(e);
    } catch (const filter::CBracketsMismatch& e) {
        return Describe(e);
    }
}

// The character type has to be named by the caller, as in Compile<C>(text), because it cannot be
// deduced from a std::basic_string passed where a view is expected.
template <class C>
std::string Compile(std::basic_string_view<C> text) {
    return Outcome<C>([&] { return CManualFilter<C>(text); });
}

template <class C>
class FilterTest : public testing::Test {};
using Builds = testing::Types<char, char16_t>;
// Gives the two instances of each typed test a readable suffix, narrow or wide, in place of
// GoogleTest's running index, which arrives as the unused int.
class BuildNames {
public:
    template <class C>
    static std::string GetName(int) {
        return std::is_same_v<C, char> ? "narrow" : "wide";
    }
};
TYPED_TEST_SUITE(FilterTest, Builds, BuildNames);

// Both members are NUL-terminated, so a text with a NUL inside cannot be written as a row here;
// TextEndsAtItsFirstNul covers those.
struct ParseCase {
    const char* text;
    const char* expected;  // the rendered items, or the error
};

// Texts with positions are ASCII, so both builds see the same offsets.
const ParseCase kParseCases[] = {
    {R"(APPID EQUAL "12")", "APPID=12"},
    {R"(message has "ABC")", "MESSAGE~abc"},
    {R"(Message Has "TimeOut")", "MESSAGE~timeout"},
    {R"(EVENT IN "1,2")", "EVENT@1,2"},
    {R"(CLID BEGINS "0044")", "CLID^0044"},
    // Equal precedence, grouping from the left; NOT binds tighter.
    {R"(DN BEGINS "5" OR CLID BEGINS "6" AND NOT MESSAGE HAS "x")", "DN^5 CLID^6 OR MESSAGE~x NOT AND"},
    {R"(APPID EQUAL "1" OR APPID EQUAL "2" AND MESSAGE HAS "x")", "APPID=1 APPID=2 OR MESSAGE~x AND"},
    {R"(NOT MESSAGE HAS "x" AND DN BEGINS "5")", "MESSAGE~x NOT DN^5 AND"},
    {R"(NOT (APPID EQUAL "1" OR APPID EQUAL "2"))", "APPID=1 APPID=2 OR NOT"},
    {R"(((APPID EQUAL "1") AND (DN EQUAL "2")))", "APPID=1 DN=2 AND"},
    {R"(APPID EQUAL "1" AND (DN EQUAL "2" OR CLID EQUAL "3"))", "APPID=1 DN=2 CLID=3 OR AND"},
    // Escapes are dropped, the escaped character kept.
    {R"(MESSAGE HAS "say \"hi\" \\ now")", R"(MESSAGE~say "hi" \ now)"},
    {R"(MESSAGE HAS "\a\"")", "MESSAGE~a\""},
    // Keywords need no separators and no word boundary.
    {R"(appid equal"1"and(dn begins"2"))", "APPID=1 DN^2 AND"},
    {R"(APPIDEQUAL"1")", "APPID=1"},
    {R"(APPID EQUAL "1"   )", "APPID=1"},
    {R"(   APPID EQUAL "1")", "APPID=1"},
    // Only ASCII letters fold: the accented capital stays as it is.
    {R"(MESSAGE HAS "ÉA")", "MESSAGE~Éa"},

    {"", "unknown 0 end"},
    {"   ", "unknown 0 ' '"},
    {R"(APPID EQUAL "12)", "unknown 15 end"},
    {R"(DN EQUAL "abc\")", "unknown 15 end"},
    {R"(DN EQUAL "abc\)", "unknown 14 end"},
    {R"(APPID EQUAL 12)", "unknown 12 '1'"},
    {R"(APPID EQUAL)", "unknown 11 end"},
    {R"(APPID)", "unknown 5 end"},
    {R"(APPID EQUAL "1" AND)", "unknown 19 end"},
    {R"(APPID EQUAL "1" AND   )", "unknown 19 ' '"},
    {R"(APPID EQUAL "1" ORDER)", "unknown 18 'D'"},
    {R"(DN IN "1"INSIDE)", "unexpected 9 IN"},
    {"APPID\tEQUAL \"1\"", "unknown 5 U+0009"},
    {R"(APPID EQUAL "1" + DN EQUAL "2")", "unknown 16 '+'"},

    {R"(APPID "12")", "unexpected 5 <string>"},
    {R"(APPID AND "1")", "unexpected 5 AND"},
    {R"(APPID  DN)", "unexpected 5 DN"},
    {R"(APPID EQUAL AND)", "unexpected 11 AND"},
    {R"(APPID EQUAL BEGINS "1")", "unexpected 11 BEGINS"},
    {R"(AND APPID EQUAL "1")", "unexpected 0 AND"},
    {R"("x")", "unexpected 0 <string>"},
    {R"(EQUAL "x")", "unexpected 0 EQUAL"},
    {R"(NOT NOT APPID EQUAL "1")", "unexpected 3 NOT"},
    {R"(APPID EQUAL "1" NOT DN EQUAL "2")", "unexpected 15 NOT"},
    {R"(APPID EQUAL "1" DN EQUAL "2")", "unexpected 15 DN"},
    {R"(APPID EQUAL "1" "2")", "unexpected 15 <string>"},
    {R"(APPID EQUAL "1" (DN EQUAL "2"))", "unexpected 15 ("},
    {R"(APPID EQUAL "1" OR OR DN EQUAL "2")", "unexpected 18 OR"},
    {R"(())", "unexpected 1 )"},
    {R"() APPID)", "unexpected 0 )"},
    {R"(APPID EQUAL "1" AND ())", "unexpected 21 )"},

    {R"((APPID EQUAL "1")", "brackets 16"},
    {R"((APPID EQUAL "1"   )", "brackets 16"},
    {R"(APPID EQUAL "1"))", "brackets 15"},
    {R"(((APPID EQUAL "1"))))", "brackets 19"},
};

TYPED_TEST(FilterTest, ParsesTheTableOfTexts) {
    using C = TypeParam;
    for (const ParseCase& c : kParseCases) {
        const auto text = T<C>(c.text);
        // An unexpected token is reported at the end of the token before it, not where it starts:
        // in APPID EQUAL "1" OR OR the second OR starts at 19 but is reported at 18. An unknown
        // symbol is reported where it stands once blanks are skipped, so APPID EQUAL 12 gives 12.
        // If only blanks follow, the first of them is reported.
        EXPECT_EQ(Compile<C>(text), c.expected) << "text: " << c.text;
    }
}

// The five record texts stand in the order of Match's parameters, so a row reads like a call.
// Fields the filter does not look at are mostly left empty.
struct MatchCase {
    const char* text;
    const char* appId;
    const char* dn;
    const char* clid;
    const char* message;
    const char* event;
    bool expected;
};

// Compiles to APPID=12 MESSAGE~timeout DN^555 OR NOT AND. For appId 12, dn 444 and message "ok"
// both inner conditions are false, so OR gives false, NOT true and AND true.
const char kIssueExample[] = R"(APPID EQUAL "12" AND NOT (MESSAGE HAS "timeout" OR DN BEGINS "555"))";

// The IN rows fix its meaning: the record's text must occur somewhere inside the stored value, not
// be a member of a list. With "101,102" the texts "1", "10", "0" and the empty text all match,
// while "103" and "101,102," do not. The OR ... AND rows fix the grouping from the left: with
// appId 1 and message "y" the result is false, because (1 OR 2) AND HAS "x" is evaluated, not 1 OR
// (2 AND HAS "x").
const MatchCase kMatchCases[] = {
    {R"(MESSAGE EQUAL "abc")", "", "", "", "ABC", "", true},
    {R"(MESSAGE EQUAL "abc")", "", "", "", "abc", "", true},
    {R"(MESSAGE EQUAL "abc")", "", "", "", "abcd", "", false},
    {R"(MESSAGE EQUAL "ABC")", "", "", "", "aBc", "", true},
    {R"(MESSAGE EQUAL "")", "", "", "", "", "", true},
    {R"(DN BEGINS "555")", "", "5551234", "", "", "", true},
    {R"(DN BEGINS "5551")", "", "555", "", "", "", false},
    {R"(DN BEGINS "555")", "", "4555", "", "", "", false},
    {R"(MESSAGE BEGINS "")", "", "", "", "", "", true},
    {R"(MESSAGE HAS "")", "", "", "", "", "", true},
    {R"(MESSAGE HAS "TimeOut")", "", "", "", "call TIMEOUT now", "", true},
    {R"(MESSAGE HAS "abc")", "", "", "", "ababc", "", true},
    {R"(MESSAGE HAS "abc")", "", "", "", "abab", "", false},
    {R"(MESSAGE HAS "abc")", "", "", "", "ab", "", false},
    {R"(CLID IN "555")", "", "", "", "", "", true},
    {R"(APPID IN "101,102")", "101", "", "", "", "", true},
    {R"(APPID IN "101,102")", "102", "", "", "", "", true},
    {R"(APPID IN "101,102")", "1", "", "", "", "", true},
    {R"(APPID IN "101,102")", "10", "", "", "", "", true},
    {R"(APPID IN "101,102")", "2", "", "", "", "", true},
    {R"(APPID IN "101,102")", "0", "", "", "", "", true},
    {R"(APPID IN "101,102")", "103", "", "", "", "", false},
    {R"(APPID IN "101,102")", "101,102,", "", "", "", "", false},
    {R"(MESSAGE IN "abc")", "", "", "", "B", "", true},
    {R"(APPID EQUAL "-5")", "-5", "", "", "", "", true},
    {R"(APPID EQUAL "-5")", "5", "", "", "", "", false},
    {R"(EVENT EQUAL "3")", "3", "", "", "", "3", true},
    {R"(EVENT EQUAL "3")", "3", "", "", "", "4", false},
    {R"(CLID EQUAL "0044")", "", "0044", "", "", "", false},
    {R"(CLID EQUAL "0044")", "", "", "0044", "", "", true},
    {R"(APPID EQUAL "1" OR APPID EQUAL "2" AND MESSAGE HAS "x")", "1", "", "", "y", "", false},
    {R"(APPID EQUAL "1" OR APPID EQUAL "2" AND MESSAGE HAS "x")", "1", "", "", "x", "", true},
    {R"(APPID EQUAL "1" OR APPID EQUAL "2" AND MESSAGE HAS "x")", "2", "", "", "XX", "", true},
    {R"(APPID EQUAL "1" OR APPID EQUAL "2" AND MESSAGE HAS "x")", "3", "", "", "x", "", false},
    {R"(NOT MESSAGE HAS "x" AND DN BEGINS "5")", "", "55", "", "a", "", true},
    {R"(NOT MESSAGE HAS "x" AND DN BEGINS "5")", "", "5", "", "x", "", false},
    {R"(NOT MESSAGE HAS "x" AND DN BEGINS "5")", "", "65", "", "a", "", false},
    {kIssueExample, "12", "444", "", "ok", "", true},
    {kIssueExample, "12", "5551234", "", "ok", "", false},
    {kIssueExample, "12", "444", "", "got a Timeout", "", false},
    {kIssueExample, "13", "444", "", "ok", "", false},
    {R"(MESSAGE EQUAL "say \"hi\" \\ now")", "", "", "", R"(say "HI" \ now)", "", true},
    // ASCII folding only, the same in both builds.
    {R"(MESSAGE HAS "é")", "", "", "", "É", "", false},
    {R"(MESSAGE HAS "é")", "", "", "", "café", "", true},
    {R"(MESSAGE EQUAL "CAFÉ")", "", "", "", "café", "", false},
    {R"(MESSAGE EQUAL "CAFÉ")", "", "", "", "CafÉ", "", true},
};

TYPED_TEST(FilterTest, MatchesTheTableOfRecords) {
    using C = TypeParam;
    for (const MatchCase& c : kMatchCases) {
        const CManualFilter<C> f(T<C>(c.text));
        // The converted texts are held in named variables because the pointers and views passed to
        // Match below refer to their memory.
        const auto appId = T<C>(c.appId), dn = T<C>(c.dn), clid = T<C>(c.clid), message = T<C>(c.message),
                   event = T<C>(c.event);
        EXPECT_EQ(f.Match(appId.c_str(), dn.c_str(), clid.c_str(), message.c_str(), event.c_str()), c.expected)
            << c.text << " with appId=" << c.appId << " dn=" << c.dn << " clid=" << c.clid
            << " message=" << c.message << " event=" << c.event;
        using View = std::basic_string_view<C>;
        // The view overload must agree with the pointer overload on every row, so each expectation
        // is checked twice with the same compiled filter.
        EXPECT_EQ(f.Match(View(appId), View(dn), View(clid), View(message), View(event)), c.expected) << c.text;
    }
}

TYPED_TEST(FilterTest, TextsEndWhereTheirViewsEnd) {
    using C = TypeParam;
    using View = std::basic_string_view<C>;
    // Each view is cut short of a longer text whose next characters would
    // complete the value: none of them may be read.
    const auto longer = T<C>("5551abc");
    // A default-constructed view has a null data pointer and length 0, so this also shows that
    // such views are accepted for fields the filter does not use.
    const View none;
    EXPECT_FALSE(CManualFilter<C>(T<C>(R"(DN BEGINS "5551")")).Match(none, View(longer).substr(0, 3), none, none, none));
    // Here the view is "5551", one character longer than the value: EQUAL has to compare lengths
    // and not accept a mere prefix.
    EXPECT_FALSE(CManualFilter<C>(T<C>(R"(DN EQUAL "555")")).Match(none, View(longer).substr(0, 4), none, none, none));
    // The view is "51a"; the b that would complete "1ab" is the very next character in memory,
    // just outside it.
    EXPECT_FALSE(CManualFilter<C>(T<C>(R"(MESSAGE HAS "1ab")")).Match(none, none, none, View(longer).substr(2, 3), none));
    // With IN the roles are reversed: the view "551a" is longer than the stored "551" and cannot
    // occur in it. One character less, on the next line, gives "551" and matches.
    EXPECT_FALSE(CManualFilter<C>(T<C>(R"(CLID IN "551")")).Match(none, none, View(longer).substr(1, 4), none, none));
    EXPECT_TRUE(CManualFilter<C>(T<C>(R"(CLID IN "551")")).Match(none, none, View(longer).substr(1, 3), none, none));
}

TYPED_TEST(FilterTest, HasFindsTheValueAtEveryPositionOfALongText) {
    // Records are searched a block of characters at a time: a value in
    // either letter case at every position, across block ends, at the very
    // end, cut by the view's end, and behind near misses.
    using C = TypeParam;
    using View = std::basic_string_view<C>;
    const CManualFilter<C> f(T<C>(R"(MESSAGE HAS "tImEr")"));
    const View none;
    for (const std::string word : {"timer", "TIMER", "Timer"}) {
        // The 66 consecutive lengths, starting with the word alone, leave every possible remainder
        // for any block size up to 66, so the end of the text falls at each place within a block.
        for (std::size_t length = 5; length <= 70; ++length) {
            for (std::size_t at = 0; at + 5 <= length; ++at) {
                std::string text(length, 't');  // a first character everywhere, rarely followed right
                text.replace(at, 5, word);
                const auto wide = T<C>(text);
                // ASSERT stops at the first failure; with 2211 placements for each of the three
                // spellings, EXPECT could flood the output.
                ASSERT_TRUE(f.Match(none, none, none, View(wide), none)) << text;
                // One character fewer in view, and the value at the end is no longer whole.
                if (at + 5 == length) {
                    // Only a word at the very end is damaged by dropping the last character;
                    // "time" is left, although the r still follows in memory.
                    ASSERT_FALSE(f.Match(none, none, none, View(wide).substr(0, length - 1), none)) << text;
                }
            }
            // The text ends in "time" without its r, behind a run of t's that each look like a
            // possible start.
            const auto missing = T<C>(std::string(length, 't') + "ime");
            ASSERT_FALSE(f.Match(none, none, none, View(missing), none));
        }
    }
    // A first character beyond ASCII is compared as it is.
    const CManualFilter<C> accented(T<C>("MESSAGE HAS \"\xc3\xa9t\xc3\xa9\""));
    // The first group starts with a capital É, which is not folded, so only the second group can
    // match. It starts at unit 46 in the narrow build (40 + 5 + 1) and at 44 in the wide one (40 +
    // 3 + 1).
    const auto text = T<C>(std::string(40, 'x') + "\xc3\x89t\xc3\xa9 \xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(accented.Match(none, none, none, View(text), none));
    // At 46 units the narrow view stops just before the second group, and the wide view stops
    // after its first two characters, so neither holds the whole value.
    EXPECT_FALSE(accented.Match(none, none, none, View(text).substr(0, 46), none));
}

TYPED_TEST(FilterTest, NullTextsAreEmpty) {
    using C = TypeParam;
    // A typed null pointer selects the pointer overload of Match; a bare nullptr would not say
    // which character type is meant.
    const C* null = nullptr;
    EXPECT_TRUE(CManualFilter<C>(T<C>(R"(MESSAGE HAS "")")).Match(null, null, null, null, null));
    // IN looks for the record's text inside the stored value, and the empty text occurs in every
    // value.
    EXPECT_TRUE(CManualFilter<C>(T<C>(R"(DN IN "555")")).Match(null, null, null, null, null));
    EXPECT_TRUE(CManualFilter<C>(T<C>(R"(EVENT EQUAL "")")).Match(null, null, null, null, null));
    EXPECT_FALSE(CManualFilter<C>(T<C>(R"(MESSAGE EQUAL "a")")).Match(null, null, null, null, null));
    // A null filter text fails like an empty one. The braces matter: with parentheses the
    // statement would declare a variable named null instead of constructing a filter from the
    // pointer.
    EXPECT_THROW(CManualFilter<C>{null}, filter::CUnknownSymbol);
}

TYPED_TEST(FilterTest, TextEndsAtItsFirstNul) {
    using C = TypeParam;
    auto text = T<C>(R"(APPID EQUAL "1")");
    text.push_back(C(0));
    text += T<C>(" OR garbage");
    // Had the compiler read past the NUL, " OR garbage" would have raised an error instead of
    // leaving one plain condition.
    EXPECT_EQ(Compile<C>(text), "APPID=1");
    // A NUL cuts a literal short like the end of the text does.
    auto open = T<C>(R"(APPID EQUAL "1)");
    open.push_back(C(0));
    open += T<C>(R"(")");
    // The NUL stands at index 14, right after the 1. The closing quote behind it is not reached,
    // so the literal counts as unterminated.
    EXPECT_EQ(Compile<C>(open), "unknown 14 end");
}

TYPED_TEST(FilterTest, UnknownSymbolIsOneUnitOfTheBuild) {
    using C = TypeParam;
    const auto text = T<C>("é");
    try {
        CManualFilter<C> f(text);
        FAIL() << "parsed";
    } catch (const filter::CUnknownSymbol& e) {
        EXPECT_EQ(e.position, 0);
        // The cast through the unsigned type keeps the narrow byte 0xC3 as 0x00C3; where char is
        // signed, a direct conversion would extend the sign to 0xFFC3. In the wide build the
        // symbol is 0x00E9.
        EXPECT_EQ(e.symbol, char16_t(static_cast<std::make_unsigned_t<C>>(text[0])));
    }
    // Positions count units: two bytes of é in the narrow build, one in the wide.
    const auto after = T<C>(R"(MESSAGE HAS "é" é)");
    try {
        CManualFilter<C> f(after);
        FAIL() << "parsed";
    } catch (const filter::CUnknownSymbol& e) {
        // The last character of the text is the offender, so its position is the size less its own
        // units: 19 - 2 = 17 in the narrow build, 17 - 1 = 16 in the wide one.
        EXPECT_EQ(std::size_t(e.position), after.size() - (std::is_same_v<C, char> ? 2 : 1));
    }
}

TYPED_TEST(FilterTest, ManualFilterKeepsItsTextAndRecompiles) {
    using C = TypeParam;
    CManualFilter<C> f(T<C>(R"(  dn BEGINS "5"  )"));
    EXPECT_TRUE(f.IsManual());
    // The text is kept exactly as given, with its blanks and letter case; only the compiled items
    // are normalised.
    EXPECT_EQ(f.GetText(), T<C>(R"(  dn BEGINS "5"  )"));

    // SetText compiles at once and replaces the earlier items, so nothing of the DN condition
    // remains.
    f.SetText(T<C>(R"(MESSAGE HAS "x" OR CLID EQUAL "1")"));
    EXPECT_EQ(Render(f), "MESSAGE~x CLID=1 OR");

    // A copy has its own text and items: changing it leaves the original.
    CManualFilter<C> copy(f);
    copy.SetText(T<C>(R"(EVENT EQUAL "2")"));
    EXPECT_EQ(Render(f), "MESSAGE~x CLID=1 OR");
    EXPECT_EQ(Render(copy), "EVENT=2");
    copy = f;
    EXPECT_EQ(copy.GetText(), f.GetText());
    EXPECT_EQ(copy.GetItems(), f.GetItems());

    // A text that fails leaves a filter that matches nothing.
    const auto empty = T<C>("");
    EXPECT_THROW(f.SetText(T<C>(R"(MESSAGE HAS "x" AND)")), filter::CUnknownSymbol);
    EXPECT_FALSE(f.IsCompiled());
    // The failed text is still stored, so GetText returns what was last set even though there is
    // no compiled form for it.
    EXPECT_EQ(f.GetText(), T<C>(R"(MESSAGE HAS "x" AND)"));
    // The message "x" would satisfy both the previous filter and the first condition of the failed
    // text, so a false result proves that neither is still in effect.
    EXPECT_FALSE(f.Match(empty, empty, empty, T<C>("x"), empty));
}

TYPED_TEST(FilterTest, WizardBuildsItsTextFromTheRows) {
    using C = TypeParam;
    using Row = CCriterion<C>;
    // Each row contributes its parts in a fixed order: connector, NOT, opening brackets, field,
    // relation, quoted value, closing brackets. Members not named here keep their defaults and add
    // nothing to the text.
    const std::vector<Row> rows = {
        Row{.openBrackets = 1, .field = filter::kFieldAppId, .relation = filter::kRelEqual, .value = T<C>("12")},
        Row{.connector = filter::kOpAnd,
            .negate = 1,
            .field = filter::kFieldMessage,
            .relation = filter::kRelHas,
            .value = T<C>(R"(a"b)"),
            .closeBrackets = 1},
    };
    const CWizardFilter<C> f(rows);
    EXPECT_FALSE(f.IsManual());
    // No blank separates the closing quote from AND, which the lexer does not need. The quote
    // inside the value is escaped here and restored by compiling, as the rendered a"b on the next
    // line shows.
    EXPECT_EQ(f.GetText(), T<C>(R"((APPID EQUAL "12"AND NOT MESSAGE HAS "a\"b"))"));
    EXPECT_EQ(Render(f), R"(APPID=12 MESSAGE~a"b NOT AND)");
    EXPECT_EQ(f.GetCriteria(), rows);

    // The bracket opened in the second row is closed in the third, so brackets only have to
    // balance over all rows together. NOT comes before the opening bracket and thus negates the
    // whole group.
    const std::vector<Row> threeRows = {
        Row{.field = filter::kFieldAppId, .relation = filter::kRelEqual, .value = T<C>("5")},
        Row{.connector = filter::kOpAnd,
            .negate = 1,
            .openBrackets = 1,
            .field = filter::kFieldDn,
            .relation = filter::kRelBegins,
            .value = T<C>("12")},
        Row{.connector = filter::kOpOr,
            .field = filter::kFieldMessage,
            .relation = filter::kRelHas,
            .value = T<C>("err"),
            .closeBrackets = 1},
    };
    EXPECT_EQ(CWizardFilter<C>(threeRows).GetText(),
              T<C>(R"(APPID EQUAL "5"AND NOT (DN BEGINS "12"OR MESSAGE HAS "err"))"));
}

TYPED_TEST(FilterTest, WizardValuesMatchAsTyped) {
    using C = TypeParam;
    using Row = CCriterion<C>;
    // Values that could break the built text if copied as they are: a lone backslash has to be
    // written as two, or it would escape the closing quote. Keywords and brackets inside a value
    // must stay plain characters.
    for (const char* typed : {R"(C:\dir "x")", R"(\)", R"(")", R"(\\"")", "AND (", ""}) {
        const CWizardFilter<C> f(std::vector<Row>{Row{.field = filter::kFieldMessage, .relation = filter::kRelEqual, .value = T<C>(typed)}});
        std::string lower = typed;
        // Compiling folds ASCII letters in the stored value, so the rendered form is compared with
        // the lower-case spelling, while Match below gets the value as typed.
        for (char& ch : lower) ch = filter::basic::AsciiLower(ch);
        EXPECT_EQ(Render(f), std::string("MESSAGE=") + lower) << typed;
        const auto e = T<C>("");
        EXPECT_TRUE(f.Match(e.c_str(), e.c_str(), e.c_str(), T<C>(typed).c_str(), e.c_str())) << typed;
    }
}

TYPED_TEST(FilterTest, WizardErrorsReferToTheBuiltText) {
    using C = TypeParam;
    using Row = CCriterion<C>;
    // No rows build an empty text, which fails just as an empty manual text does.
    EXPECT_EQ(Outcome<C>([] { return CWizardFilter<C>(std::vector<Row>{}); }), "unknown 0 end");
    // No relation chosen: APPID "x"
    EXPECT_EQ(Outcome<C>([] { return CWizardFilter<C>(std::vector<Row>{Row{.field = filter::kFieldAppId, .value = T<C>("x")}}); }),
              "unexpected 5 <string>");
    // Unbalanced brackets: (APPID EQUAL "1"
    EXPECT_EQ(Outcome<C>([] {
                  return CWizardFilter<C>(std::vector<Row>{Row{.openBrackets = 1,
                                               .field = filter::kFieldAppId,
                                               .relation = filter::kRelEqual,
                                               .value = T<C>("1")}});
              }),
              "brackets 16");
    // Indexes outside the tables contribute nothing rather than reading past them.
    EXPECT_EQ(Outcome<C>([] {
                  // All that remains of the row is the quoted value, so the text is "1" alone: a
                  // literal where a condition should start, at offset 0.
                  return CWizardFilter<C>(std::vector<Row>{Row{.connector = 99,
                                               .field = -1,
                                               .relation = 1000,
                                               .value = T<C>("1")}});
              }),
              "unexpected 0 <string>");
}

TYPED_TEST(FilterTest, CloneKeepsTheKind) {
    using C = TypeParam;
    using Ptr = boost::shared_ptr<CBaseFilter<C>>;
    using Row = CCriterion<C>;

    const Ptr wizard = boost::make_shared<CWizardFilter<C>>(std::vector<Row>{
        Row{.field = filter::kFieldDn, .relation = filter::kRelIn, .value = T<C>("12345")},
        Row{.connector = filter::kOpOr, .negate = 1, .field = filter::kFieldEvent, .relation = filter::kRelEqual, .value = T<C>("7")}});
    const Ptr wizardCopy = filter::basic::CloneFilter(wizard);
    ASSERT_TRUE(wizardCopy);
    EXPECT_NE(wizardCopy.get(), wizard.get());
    // The copy is held through a base pointer, so the cast is what shows that the wizard type, and
    // with it the rows, survived cloning.
    const auto* asWizard = dynamic_cast<const CWizardFilter<C>*>(wizardCopy.get());
    ASSERT_NE(asWizard, nullptr);
    EXPECT_EQ(asWizard->GetCriteria(), static_cast<const CWizardFilter<C>&>(*wizard).GetCriteria());
    EXPECT_EQ(wizardCopy->GetItems(), wizard->GetItems());
    EXPECT_EQ(wizardCopy->GetText(), wizard->GetText());

    const Ptr manual = boost::make_shared<CManualFilter<C>>(T<C>(R"(DN IN "12345" OR NOT EVENT EQUAL "7")"));
    const Ptr manualCopy = filter::basic::CloneFilter(manual);
    ASSERT_NE(dynamic_cast<const CManualFilter<C>*>(manualCopy.get()), nullptr);
    EXPECT_EQ(manualCopy->GetText(), manual->GetText());
    // The manual text says the same as the wizard's rows, so both must compile to equal items
    // although their texts differ in spacing.
    EXPECT_EQ(manualCopy->GetItems(), wizard->GetItems());

    // Cloning a null pointer gives a null pointer, so callers may pass on the absence of a filter
    // without a check.
    EXPECT_FALSE(filter::basic::CloneFilter(Ptr()));
}

TYPED_TEST(FilterTest, AssignTakesTheOtherCompiledForm) {
    using C = TypeParam;
    CManualFilter<C> target(T<C>(R"(DN EQUAL "1")"));
    const CManualFilter<C> source(T<C>(R"(NOT CLID HAS "9")"));
    // Assign works across filter objects on the compiled items: the former DN condition is
    // replaced, not extended.
    target.Assign(source);
    EXPECT_EQ(target.GetItems(), source.GetItems());
    EXPECT_TRUE(target.IsCompiled());
}

TYPED_TEST(FilterTest, MatchingAllocatesNothing) {
    using C = TypeParam;
    const CManualFilter<C> f(T<C>(R"(APPID IN "101,102" AND NOT (MESSAGE HAS "TIMEOUT" OR DN BEGINS "555"))"));
    // All conversions happen before counting starts, since building these strings may itself
    // allocate. The values make IN true and both conditions in the brackets false, so the filter
    // matches.
    const auto appId = T<C>("101"), dn = T<C>("4441234"), message = T<C>("Waiting for a digit"), none = T<C>("");
    g_allocations = 0;
    g_countAllocations = true;
    const bool viaText = f.Match(appId.c_str(), dn.c_str(), none.c_str(), message.c_str(), none.c_str());
    const bool viaView = f.Match(std::basic_string_view<C>(appId), dn, none, message, none);
    // Disarmed before the first EXPECT, because GoogleTest may allocate; this is also why the
    // results are kept in two bools first.
    g_countAllocations = false;
    EXPECT_TRUE(viaText);
    EXPECT_TRUE(viaView);
    EXPECT_EQ(g_allocations, 0);
}

TYPED_TEST(FilterTest, DeepExpressionsNeedNoRecursion) {
    using C = TypeParam;
    // Each AND waits for its bracket, so Match needs an operand stack far
    // deeper than its fixed one.
    const int depth = 20000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"(APPID EQUAL "1" AND ()";
    text += R"(MESSAGE HAS "x")";
    text.append(depth, ')');
    const CManualFilter<C> f(T<C>(text));
    // There are 20001 conditions and 20000 ANDs, 40001 items in all. In postfix order all the
    // conditions come before the first AND, so they wait on the operand stack together.
    EXPECT_GT(f.GetItems().size(), std::size_t(2 * depth));
    const auto one = T<C>("1"), two = T<C>("2"), x = T<C>("x"), e = T<C>("");
    EXPECT_TRUE(f.Match(one.c_str(), e.c_str(), e.c_str(), x.c_str(), e.c_str()));
    EXPECT_FALSE(f.Match(two.c_str(), e.c_str(), e.c_str(), x.c_str(), e.c_str()));

    std::string unclosed(100000, '(');
    // The expected offset is the end of the text: 100000 brackets plus the 12 characters of DN
    // EQUAL "1". Parsing that used a call level per bracket could exhaust the thread's stack here.
    EXPECT_EQ(Compile<C>(T<C>(unclosed + R"(DN EQUAL "1")")), "brackets 100012");
}

TYPED_TEST(FilterTest, LexerServesTheViewer) {
    using C = TypeParam;
    const auto text = T<C>(R"( INSIDE "a\"b" x)");
    const auto view = std::basic_string_view<C>(text);
    const filter::LexResult in = filter::basic::NextToken<C>(view, 0);
    EXPECT_EQ(in.token, filter::kTokenIn);
    // For a keyword the position is the one just behind it: the blank is at 0 and IN takes 1 and
    // 2. Lexing then goes on at 3 with the S, which starts no token and is reported where it
    // stands.
    EXPECT_EQ(in.position, 3u);
    const filter::LexResult s = filter::basic::NextToken<C>(view, in.position);
    EXPECT_EQ(s.token, filter::kTokenUnknown);
    EXPECT_EQ(s.position, 3u);
    // For a literal the position is the closing quote itself, not the place behind it, so a caller
    // must continue at position + 1; starting at 13 would take that quote for the opening of a new
    // literal.
    const filter::LexResult literal = filter::basic::NextToken<C>(view, 7);
    EXPECT_EQ(literal.token, filter::kTokenString);
    EXPECT_EQ(literal.position, 13u);  // the closing quote
    // The end of the text has no token of its own and comes back as unknown, so a caller has to
    // compare positions to tell the two apart.
    EXPECT_EQ(filter::basic::NextToken<C>(view, text.size()).token, filter::kTokenUnknown);

    EXPECT_STREQ(filter::TokenText(filter::kTokenMessage), "MESSAGE");
    EXPECT_STREQ(filter::TokenText(filter::kTokenClose), ")");
    // Numbers without a token text, negative ones included, give an empty string and not a null
    // pointer.
    EXPECT_STREQ(filter::TokenText(16), "");
    EXPECT_STREQ(filter::TokenText(-1), "");
}

TEST(FilterBuilds, BothLiveInOneProgramAsDistinctTypes) {
    static_assert(!std::is_same_v<filter::wide::CBaseFilter, filter::narrow::CBaseFilter>);
    const filter::wide::FilterPtr wide = boost::make_shared<filter::wide::CManualFilter>(u"DN EQUAL \"1\"");
    const filter::narrow::FilterPtr narrow = boost::make_shared<filter::narrow::CManualFilter>("DN EQUAL \"1\"");
    // typeid on the dereferenced pointers compares the dynamic types, so this checks the manual
    // filter classes, while the static_assert above compares the base classes at compile time.
    EXPECT_NE(typeid(*wide), typeid(*narrow));
    EXPECT_TRUE(filter::wide::CloneFilter(wide)->Match(u"", u"1", u"", u"", u""));
    EXPECT_TRUE(filter::narrow::CloneFilter(narrow)->Match("", "1", "", "", ""));
    EXPECT_EQ(filter::wide::NextToken(u"dn", 0).token, filter::kTokenDn);
    EXPECT_EQ(filter::narrow::NextToken("dn", 0).token, filter::kTokenDn);
}

}  // namespace
