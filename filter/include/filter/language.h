#pragma once
// The filter language's words and texts: token, field and operator numbers,
// the parse errors, the texts of the tables, the tokenizer, and the compiled
// items with the relations that match them against a record's texts.
// Included through filter.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

namespace filter {

// ---- Token numbers ---------------------------------------------------------
// Part of the interface: CUnexpectedIdentifier carries them, and the viewer
// turns them back into keyword text (TokenText) for its messages.
enum Token : int32_t {
    kTokenUnknown = 0,  // an unrecognised character
    kTokenAnd = 1,
    kTokenAppId = 2,
    kTokenBegins = 3,
    kTokenClid = 4,
    kTokenDn = 5,
    kTokenEqual = 6,
    kTokenEvent = 7,
    kTokenHas = 8,
    kTokenIn = 9,
    kTokenMessage = 10,
    kTokenNot = 11,
    kTokenOr = 12,
    kTokenOpen = 13,
    kTokenClose = 14,
    kTokenString = 15,  // a string literal, opened by a double quote
};

// Field codes: which of Match's five texts a condition tests. Also the
// index into FieldText and the wizard row's `field`.
enum Field : int32_t {
    kFieldAppId = 1,
    kFieldDn = 2,      // dialed number
    kFieldClid = 3,    // calling number
    kFieldMessage = 4,
    kFieldEvent = 5,
};

// Indexes into the operator text table (OperatorText). Relations 1 to 4 are
// a condition's comparison; 7 to 9 are the operator codes of compiled items
// and 8/9 the wizard row's connector; 5 is the open-bracket marker of the
// parser's operator stack.
enum Operator : int32_t {
    kOpNone = 0,
    kRelEqual = 1,
    kRelBegins = 2,
    kRelHas = 3,
    kRelIn = 4,
    kOpOpen = 5,
    kOpClose = 6,
    kOpNot = 7,
    kOpOr = 8,
    kOpAnd = 9,
};

// ---- Parse errors ------------------------------------------------------------
// Thrown by value. Positions are 0-based offsets in characters of the build
// from the start of the text (for a wizard filter: of the text built from
// its rows). One type per error for both builds; `symbol` holds a unit of
// either build, zero-extended (a narrow build's byte is 0..255).

// Nothing recognisable stands where a token is required, or a string literal
// is not closed. `symbol` is the character at `position`, 0 at the end of
// the text.
struct CUnknownSymbol {
    int32_t position;
    char16_t symbol;
};

// A recognised token stands where it is not allowed; `token` is its number
// (kTokenString for a string literal).
struct CUnexpectedIdentifier {
    int32_t position;
    int32_t token;
};

// A close bracket without an open one, or an open bracket not closed at the end.
struct CBracketsMismatch {
    int32_t position;
};

// ---- Text tables -------------------------------------------------------------
// Keyword or punctuation text of a token number ("AND" ... ")", "\"" for
// the literal's opening quote); "" for 0 and numbers out of range.
inline const char* TokenText(int32_t token) {
    static constexpr const char* kTexts[] = {"",        "AND", "APPID", "BEGINS", "CLID", "DN",
                                             "EQUAL",   "EVENT", "HAS", "IN",     "MESSAGE",
                                             "NOT",     "OR",  "(",     ")",      "\""};
    return (token >= 0 && token <= kTokenString) ? kTexts[token] : "";
}

// Operator text table of the wizard's text builder: "EQUAL " ... "AND ";
// "" for 0 and indexes out of range.
inline const char* OperatorText(int32_t index) {
    static constexpr const char* kTexts[] = {"",  "EQUAL ", "BEGINS ", "HAS ", "IN ",
                                             "(", ")",      "NOT ",    "OR ",  "AND "};
    return (index >= 0 && index <= kOpAnd) ? kTexts[index] : "";
}

// Field text table of the wizard's text builder: "APPID " ... "EVENT ";
// "" for 0 and codes out of range.
inline const char* FieldText(int32_t field) {
    static constexpr const char* kTexts[] = {"", "APPID ", "DN ", "CLID ", "MESSAGE ", "EVENT "};
    return (field >= 0 && field <= kFieldEvent) ? kTexts[field] : "";
}

// One step of the lexer: the token found and the position after it. For a
// string literal the position is that of its closing quote; for an
// unrecognised character (token 0) that of the character itself, or the
// end of the text for a literal that is not closed.
struct LexResult {
    int32_t token;
    std::size_t position;
};

namespace basic {

template <class C>
constexpr C AsciiLower(C c) {
    return (c >= C('A') && c <= C('Z')) ? C(c + ('a' - 'A')) : c;
}

// Positions travel in 32-bit fields; a text beyond that is not a filter
// anyone typed, and its far positions saturate rather than wrap.
inline int32_t ToPosition(std::size_t pos) {
    return pos > std::size_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                     : int32_t(pos);
}

template <class C>
char16_t SymbolAt(std::basic_string_view<C> text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    return char16_t(static_cast<std::make_unsigned_t<C>>(text[pos]));
}

// Reads the token at `pos`. Only the space character is skipped. Keywords
// are tried from token 15 down to 1 and need no word boundary after them,
// so ORDER reads as OR followed by an unrecognised D.
template <class C>
LexResult NextToken(std::basic_string_view<C> text, std::size_t pos) {
    const std::size_t n = text.size();
    while (pos < n && text[pos] == C(' ')) ++pos;
    for (int32_t token = kTokenString; token >= kTokenAnd; --token) {
        const char* keyword = TokenText(token);
        std::size_t i = 0;
        while (keyword[i] != '\0' && pos + i < n && AsciiLower(text[pos + i]) == C(AsciiLower(keyword[i]))) ++i;
        if (keyword[i] != '\0') continue;
        if (token != kTokenString) return {token, pos + i};
        // A backslash takes the next character into the literal, so \" does
        // not end it; a backslash as the last character leaves it open.
        for (std::size_t q = pos + 1; q < n; ++q) {
            if (text[q] == C('\\')) {
                ++q;
            } else if (text[q] == C('"')) {
                return {kTokenString, q};
            }
        }
        return {kTokenUnknown, n};
    }
    return {kTokenUnknown, pos};
}

// One item of the compiled (postfix) form.
template <class C>
struct CFilterItem {
    enum Kind : int32_t { kOperator = 0, kCondition = 1 };
    int32_t kind = kOperator;
    int32_t op = kOpNone;            // operators: kOpNot, kOpOr, kOpAnd
    int32_t field = 0;               // conditions: Field
    int32_t relation = kOpNone;      // conditions: kRelEqual .. kRelIn
    std::basic_string<C> value;      // conditions: unescaped, ASCII lower case
    uint64_t bigrams = 0;            // HAS conditions: BigramMask(value), for quick rejection

    bool operator==(const CFilterItem&) const = default;
};

// A 64-bit summary of the folded character pairs of a text: a HAS condition
// can only hold when every pair of its value is among the text's pairs, so a
// value whose mask is not covered is rejected without scanning the text.
template <class C>
uint64_t BigramMask(std::basic_string_view<C> s) {
    uint64_t mask = 0;
    if (s.empty()) return 0;
    uint32_t previous = static_cast<uint32_t>(AsciiLower(s[0]));
    for (std::size_t i = 1; i < s.size(); ++i) {
        const uint32_t current = static_cast<uint32_t>(AsciiLower(s[i]));
        mask |= uint64_t(1) << ((previous * 31u + current) & 63u);
        previous = current;
    }
    return mask;
}

// The five texts a filter is matched against, shared by all filters checked
// for one record so that what is derived from a text is derived once.
template <class C>
class CMatchInput {
public:
    using StringView = std::basic_string_view<C>;
    // `summaries`: worth it when many filters are matched against the same
    // texts; for one filter the summary costs more than the scans it saves.
    CMatchInput(StringView appId, StringView dn, StringView clid, StringView message, StringView event,
                bool summaries = true)
        : m_args{StringView(), appId, dn, clid, message, event}, m_summaries(summaries) {}
    StringView Arg(int32_t field) const { return m_args[field]; }
    bool UsesSummaries() const { return m_summaries; }
    uint64_t Bigrams(int32_t field) const {
        if (!(m_have & (1u << field))) {
            m_masks[field] = BigramMask<C>(m_args[field]);
            m_have |= 1u << field;
        }
        return m_masks[field];
    }

private:
    StringView m_args[6];
    mutable uint64_t m_masks[6] = {};
    mutable uint32_t m_have = 0;
    bool m_summaries;
};

// How one condition relates a record's text to a value: shared by every
// filter and by the compiled trigger list, which must answer alike.

template <class C>
bool FoldedEquals(const C* arg, const C* value, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (AsciiLower(arg[i]) != value[i]) return false;
    return true;
}

// The first position from `from` (below `count`) whose character folds
// to `first` (a lower-case character), or `count`. Records are long and
// values rare in them, so this looks at a block of characters at once.
template <class C>
std::size_t NextStart(const C* text, std::size_t count, std::size_t from, C first) {
    const C other = (first >= C('a') && first <= C('z')) ? C(first - ('a' - 'A')) : first;
    std::size_t i = from;
#if defined(__SSE2__)
    if constexpr (sizeof(C) == 1 || sizeof(C) == 2) {
        constexpr std::size_t kStep = 16 / sizeof(C);
        const __m128i lower = sizeof(C) == 1 ? _mm_set1_epi8(static_cast<char>(first))
                                             : _mm_set1_epi16(static_cast<short>(first));
        const __m128i upper = sizeof(C) == 1 ? _mm_set1_epi8(static_cast<char>(other))
                                             : _mm_set1_epi16(static_cast<short>(other));
        // Only whole blocks inside the text are read.
        for (; i + kStep <= count; i += kStep) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            const __m128i hit = sizeof(C) == 1
                ? _mm_or_si128(_mm_cmpeq_epi8(block, lower), _mm_cmpeq_epi8(block, upper))
                : _mm_or_si128(_mm_cmpeq_epi16(block, lower), _mm_cmpeq_epi16(block, upper));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / sizeof(C);
        }
    }
#endif
    for (; i < count; ++i)
        if (text[i] == first || text[i] == other) return i;
    return count;
}

// `value` is already in lower case; the record's text is folded on the fly.
template <class C>
bool Relate(int32_t relation, std::basic_string_view<C> arg, std::basic_string_view<C> value) {
    const std::size_t a = arg.size(), v = value.size();
    switch (relation) {
    case kRelEqual:
        return a == v && FoldedEquals(arg.data(), value.data(), v);
    case kRelBegins:
        return a >= v && FoldedEquals(arg.data(), value.data(), v);
    case kRelHas: {
        if (v == 0) return true;
        if (v > a) return false;
        const std::size_t starts = a - v + 1;  // positions where the value fits
        for (std::size_t i = NextStart(arg.data(), starts, 0, value[0]); i < starts;
             i = NextStart(arg.data(), starts, i + 1, value[0]))
            if (FoldedEquals(arg.data() + i + 1, value.data() + 1, v - 1)) return true;
        return false;
    }
    case kRelIn:  // the value contains the record's text
        for (std::size_t i = 0; i + a <= v; ++i)
            if (FoldedEquals(arg.data(), value.data() + i, a)) return true;
        return false;
    }
    return false;
}

// One row of the filter wizard.
template <class C>
struct CCriterion {
    int32_t connector = kOpNone;     // kOpNone (first row), kOpOr or kOpAnd
    uint8_t negate = 0;              // non-zero: NOT before the row
    int32_t openBrackets = 0;        // "(" before the field
    int32_t field = 0;               // Field
    int32_t relation = kOpNone;      // kRelEqual .. kRelIn
    std::basic_string<C> value;      // as typed, without escapes
    int32_t closeBrackets = 0;       // ")" after the value

    bool operator==(const CCriterion&) const = default;
};

}  // namespace basic
}  // namespace filter
