#pragma once
// The filter language: expressions such as
//     APPID EQUAL "12" AND NOT (MESSAGE HAS "timeout" OR DN BEGINS "555")
// compiled once into a postfix item list and matched against the texts of a
// trace record.
//
// One template serves both character builds. The trace core and unified
// tracing use 16-bit texts (filter::wide, char16_t, UTF-16); the viewer uses
// single-byte texts (filter::narrow, char, UTF-8). The viewer loads the trace
// core, so both builds live in one process: they are distinct instantiations,
// never two definitions of one name. A "character" below is one unit of the
// build's character type, and every position is an offset in such units.
//
// Everything here is header-only so that a shared library built with hidden
// visibility gets its own copy and exports nothing of it.
//
// Case is folded for ASCII letters only, in both builds, so both builds give
// the same answers for the same text.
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

template <class C>
class CManualFilter;
template <class C>
class CWizardFilter;

// A compiled filter expression. Only the two concrete kinds derive from it,
// so IsManual() tells which one an object is (CloneFilter relies on that).
template <class C>
class CBaseFilter {
public:
    using Char = C;
    using String = std::basic_string<C>;
    using StringView = std::basic_string_view<C>;
    using Item = CFilterItem<C>;

    CBaseFilter& operator=(const CBaseFilter&) = delete;
    virtual ~CBaseFilter() = default;

    // Replaces the compiled form by a copy of the other filter's.
    virtual CBaseFilter& Assign(const CBaseFilter& other) {
        if (this != &other) {
            m_items = other.m_items;
            m_depth = other.m_depth;
            m_compiled = other.m_compiled;
        }
        return *this;
    }

    // Null texts are taken as empty.
    virtual bool Match(const C* appId, const C* dn, const C* clid, const C* message, const C* event) const {
        return Match(View(appId), View(dn), View(clid), View(message), View(event));
    }

    virtual String GetText() const = 0;

    // The hot-path entry: allocates nothing (for any filter whose operand
    // stack fits kFixedDepth, which every filter a person writes does) and
    // only reads, so several threads may match one filter at once.
    // Every condition is evaluated: there is no short circuit. A filter whose
    // text failed to parse matches nothing.
    bool Match(StringView appId, StringView dn, StringView clid, StringView message, StringView event) const {
        return Match(CMatchInput<C>(appId, dn, clid, message, event, false));
    }

    // The same, for one record checked against many filters.
    bool Match(const CMatchInput<C>& input) const {
        if (!m_compiled) return false;
        bool fixed[kFixedDepth];
        std::unique_ptr<bool[]> deep;
        bool* stack = fixed;
        if (m_depth > kFixedDepth) {
            deep.reset(new (std::nothrow) bool[m_depth]);
            if (!deep) return false;
            stack = deep.get();
        }
        std::size_t top = 0;
        for (const Item& item : m_items) {
            if (item.kind == Item::kCondition) {
                // A HAS value with a character pair the text lacks cannot be in it.
                stack[top++] = (item.bigrams == 0 || !input.UsesSummaries() ||
                                (item.bigrams & ~input.Bigrams(item.field)) == 0) &&
                               Relate<C>(item.relation, input.Arg(item.field), item.value);
            } else if (item.op == kOpNot) {
                stack[top - 1] = !stack[top - 1];
            } else {
                const bool right = stack[--top];
                stack[top - 1] = item.op == kOpAnd ? (stack[top - 1] && right) : (stack[top - 1] || right);
            }
        }
        return top == 1 && stack[0];
    }

    const std::vector<Item>& GetItems() const { return m_items; }
    bool IsManual() const { return m_isManual != 0; }
    // True once a text has parsed completely; false after a parse error.
    bool IsCompiled() const { return m_compiled; }

    static constexpr std::size_t kFixedDepth = 256;

protected:
    // Compiles `text` (up to its first NUL, if any) into m_items with one
    // shunting-yard pass, or throws one of the three parse errors. After an
    // error m_items holds what was compiled before it, and Match answers false.
    void Parse(StringView text);

    std::vector<Item> m_items;
    int32_t m_isManual = 0;

private:
    friend class CManualFilter<C>;
    friend class CWizardFilter<C>;
    CBaseFilter() = default;
    CBaseFilter(const CBaseFilter&) = default;

    static StringView View(const C* text) { return text ? StringView(text) : StringView(); }

    static int Precedence(int32_t op) { return op == kOpNot ? 3 : (op == kOpOpen ? 0 : 2); }

    // Tracks the operand stack that Match will need, and proves on the way
    // that no operator lacks its operands, so Match needs no checks.
    void Emit(Item item) {
        if (item.kind == Item::kCondition && item.relation == kRelHas)
            item.bigrams = BigramMask<C>(StringView(item.value));
        if (item.kind == Item::kCondition) {
            m_depth = std::max(m_depth, ++m_top);
        } else if (m_top < (item.op == kOpNot ? 1u : 2u)) {
            m_malformed = true;
        } else if (item.op != kOpNot) {
            --m_top;
        }
        m_items.push_back(std::move(item));
    }

    std::size_t m_depth = 0;     // operand stack Match needs
    std::size_t m_top = 0;       // operands while parsing
    bool m_malformed = false;
    bool m_compiled = false;
};

template <class C>
void CBaseFilter<C>::Parse(StringView text) {
    m_items.clear();
    m_depth = 0;
    m_top = 0;
    m_malformed = false;
    m_compiled = false;
    text = text.substr(0, text.find(C(0)));

    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == C(' ')) --end;

    std::vector<int32_t> ops;  // operator codes and open-bracket markers
    int32_t pendingOperands = 0;
    int32_t previous = kTokenUnknown;  // kTokenUnknown: the start
    std::size_t pos = 0;
    auto unexpected = [](std::size_t at, int32_t token) {
        return CUnexpectedIdentifier{ToPosition(at), token};
    };
    auto unknown = [&text](std::size_t at) { return CUnknownSymbol{ToPosition(at), SymbolAt(text, at)}; };
    auto moveOperators = [this, &ops](int minPrecedence) {
        while (!ops.empty() && Precedence(ops.back()) >= minPrecedence) {
            Item item;
            item.op = ops.back();
            ops.pop_back();
            Emit(std::move(item));
        }
    };

    while (pos < end) {
        const std::size_t scanStart = pos;
        const LexResult lex = NextToken<C>(text, pos);
        const bool operandEnded = previous == kTokenString || previous == kTokenClose;
        const bool operandMayStart = previous == kTokenUnknown || previous == kTokenAnd ||
                                     previous == kTokenOr || previous == kTokenOpen;
        switch (lex.token) {
        case kTokenUnknown:
            throw unknown(lex.position);
        case kTokenNot:
            if (!operandMayStart) throw unexpected(scanStart, lex.token);
            moveOperators(3);
            ops.push_back(kOpNot);
            break;
        case kTokenAnd:
        case kTokenOr:
            if (!operandEnded) throw unexpected(scanStart, lex.token);
            if (pendingOperands-- == 0) throw unexpected(scanStart, lex.token);
            moveOperators(2);
            ops.push_back(lex.token == kTokenAnd ? kOpAnd : kOpOr);
            break;
        case kTokenAppId:
        case kTokenDn:
        case kTokenClid:
        case kTokenMessage:
        case kTokenEvent: {
            if (!operandMayStart && previous != kTokenNot) throw unexpected(scanStart, lex.token);
            ++pendingOperands;
            const LexResult relation = NextToken<C>(text, lex.position);
            if (relation.token == kTokenUnknown) throw unknown(relation.position);
            if (relation.token != kTokenEqual && relation.token != kTokenBegins && relation.token != kTokenHas &&
                relation.token != kTokenIn)
                throw unexpected(lex.position, relation.token);
            const LexResult literal = NextToken<C>(text, relation.position);
            if (literal.token == kTokenUnknown) throw unknown(literal.position);
            if (literal.token != kTokenString) throw unexpected(relation.position, literal.token);

            Item item;
            item.kind = Item::kCondition;
            item.field = lex.token == kTokenAppId  ? kFieldAppId
                         : lex.token == kTokenDn   ? kFieldDn
                         : lex.token == kTokenClid ? kFieldClid
                         : lex.token == kTokenMessage ? kFieldMessage
                                                      : kFieldEvent;
            item.relation = relation.token == kTokenEqual    ? kRelEqual
                            : relation.token == kTokenBegins ? kRelBegins
                            : relation.token == kTokenHas    ? kRelHas
                                                             : kRelIn;
            std::size_t q = relation.position;
            while (text[q] == C(' ')) ++q;  // to the opening quote
            for (++q; q < literal.position; ++q) {
                if (text[q] == C('\\')) ++q;
                item.value.push_back(AsciiLower(text[q]));
            }
            Emit(std::move(item));
            previous = kTokenString;
            pos = literal.position + 1;
            continue;
        }
        case kTokenOpen:
            if (!operandMayStart && previous != kTokenNot) throw unexpected(scanStart, lex.token);
            ops.push_back(kOpOpen);
            break;
        case kTokenClose:
            if (!operandEnded) throw unexpected(scanStart, lex.token);
            moveOperators(1);
            if (ops.empty()) throw CBracketsMismatch{ToPosition(scanStart)};
            ops.pop_back();
            break;
        default:  // a relation or a string literal where an operand or operator belongs
            throw unexpected(scanStart, lex.token);
        }
        previous = lex.token;
        pos = lex.position;
    }

    moveOperators(1);
    if (!ops.empty()) throw CBracketsMismatch{ToPosition(end)};
    if (previous != kTokenString && previous != kTokenClose) throw unknown(end);
    m_compiled = !m_malformed && m_top == 1;
}

// A filter made from an expression text as the user typed it.
template <class C>
class CManualFilter : public CBaseFilter<C> {
public:
    using typename CBaseFilter<C>::String;
    using typename CBaseFilter<C>::StringView;

    // Both throw the parse errors when the text does not parse.
    explicit CManualFilter(StringView text) { SetText(text); }
    explicit CManualFilter(const C* text) { SetText(text ? StringView(text) : StringView()); }
    CManualFilter(const CManualFilter& other) { CopyFrom(other); }
    CManualFilter& operator=(const CManualFilter& other) {
        CopyFrom(other);
        return *this;
    }

    // The text unchanged, as given.
    String GetText() const override { return m_text; }

    // Stores the text and recompiles; on a parse error the filter must not
    // be used further (it matches nothing).
    virtual void SetText(StringView text) {
        this->m_isManual = 1;
        m_text.assign(text);
        this->Parse(m_text);
    }

    virtual void CopyFrom(const CManualFilter& other) {
        this->m_isManual = 1;
        this->Assign(other);
        m_text = other.m_text;
    }

private:
    String m_text;
};

// A filter made from the rows of the filter wizard; its text is built from
// the rows, so parse error positions refer to that built text.
template <class C>
class CWizardFilter : public CBaseFilter<C> {
public:
    using typename CBaseFilter<C>::String;
    using typename CBaseFilter<C>::StringView;
    using Criteria = std::vector<CCriterion<C>>;

    // Throws the parse errors when the built text does not parse (always
    // for no rows: the empty text).
    explicit CWizardFilter(const Criteria& rows) { SetCriteria(rows); }
    CWizardFilter(const CWizardFilter& other) {
        this->m_isManual = 0;
        CopyFrom(other);
    }
    CWizardFilter& operator=(const CWizardFilter& other) {
        CopyFrom(other);
        return *this;
    }

    String GetText() const override { return BuildText(m_criteria); }

    virtual void SetCriteria(const Criteria& rows) {
        this->m_isManual = 0;
        m_criteria = rows;
        this->Parse(BuildText(m_criteria));
    }

    virtual void CopyFrom(const CWizardFilter& other) {
        this->Assign(other);
        m_criteria = other.m_criteria;
    }

    const Criteria& GetCriteria() const { return m_criteria; }

    // Per row: connector, "NOT ", open brackets, field, relation, the value
    // quoted with a backslash before each backslash and double quote, close
    // brackets. Nothing goes between rows: the lexer needs no separator.
    static String BuildText(const Criteria& rows) {
        String text;
        auto append = [&text](const char* ascii) {
            for (; *ascii; ++ascii) text.push_back(C(*ascii));
        };
        for (const CCriterion<C>& row : rows) {
            append(OperatorText(row.connector));
            if (row.negate) append(OperatorText(kOpNot));
            for (int32_t i = 0; i < row.openBrackets; ++i) append(OperatorText(kOpOpen));
            append(FieldText(row.field));
            append(OperatorText(row.relation));
            text.push_back(C('"'));
            for (C c : row.value) {
                if (c == C('\\') || c == C('"')) text.push_back(C('\\'));
                text.push_back(c);
            }
            text.push_back(C('"'));
            for (int32_t i = 0; i < row.closeBrackets; ++i) append(OperatorText(kOpClose));
        }
        return text;
    }

private:
    Criteria m_criteria;
};

// A new filter of the same kind as `source` (a CManualFilter copy for a
// manual filter, else a CWizardFilter copy); null for null.
template <class C>
boost::shared_ptr<CBaseFilter<C>> CloneFilter(const boost::shared_ptr<CBaseFilter<C>>& source) {
    if (!source) return {};
    if (source->IsManual())
        return boost::make_shared<CManualFilter<C>>(static_cast<const CManualFilter<C>&>(*source));
    return boost::make_shared<CWizardFilter<C>>(static_cast<const CWizardFilter<C>&>(*source));
}

}  // namespace basic

// The two builds. Same names, same behaviour, distinct types.
#define KXSLEE_FILTER_BUILD(NS, CHAR)                                                           \
    namespace NS {                                                                               \
    using Char = CHAR;                                                                           \
    using String = std::basic_string<CHAR>;                                                      \
    using StringView = std::basic_string_view<CHAR>;                                             \
    using CFilterItem = basic::CFilterItem<CHAR>;                                                \
    using CCriterion = basic::CCriterion<CHAR>;                                                  \
    using CBaseFilter = basic::CBaseFilter<CHAR>;                                                \
    using CManualFilter = basic::CManualFilter<CHAR>;                                            \
    using CWizardFilter = basic::CWizardFilter<CHAR>;                                            \
    using Criteria = CWizardFilter::Criteria;                                                    \
    using FilterPtr = boost::shared_ptr<CBaseFilter>;                                            \
    inline FilterPtr CloneFilter(const FilterPtr& source) { return basic::CloneFilter(source); } \
    inline LexResult NextToken(StringView text, std::size_t pos) {                               \
        return basic::NextToken<CHAR>(text, pos);                                                \
    }                                                                                            \
    }

KXSLEE_FILTER_BUILD(wide, char16_t)
KXSLEE_FILTER_BUILD(narrow, char)
#undef KXSLEE_FILTER_BUILD

}  // namespace filter
