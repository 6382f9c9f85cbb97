#pragma once
// The filters: a compiled expression (CManualFilter) or the wizard's rows
// (CWizardFilter), both matched against a record's texts, and the two
// character builds. Included through filter.h.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "filter/language.h"

namespace filter {
namespace basic {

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
