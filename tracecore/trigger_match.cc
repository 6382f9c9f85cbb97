/*
 * Matches records against many filters by reducing the filters to numbered conditions, shared
 * where equal, and small postfix programs over them. The constructor does the preparation: it
 * numbers the conditions, builds the lookup tables for message text and sorts the other conditions
 * into lists of checks. FindInMessage and DecideChecks then each return a 64-bit word with a bit
 * set for a condition that holds, and Evaluate runs a program over such a word. With too many
 * conditions or too deep a program the constructor stops early with m_generic set, leaving the
 * tables and lists empty.
 */
#include "trigger_match.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define KX_NIBBLE_SCAN 1
#endif

namespace tracecore {
namespace {

using Item = filter::narrow::CBaseFilter::Item;

// Eight bytes with ASCII capitals made small, all at once.
uint64_t FoldEight(uint64_t x) {
    // Dropping each byte's high bit first keeps the sums below from carrying into the next byte:
    // the largest is 0x7F + 0x3F = 0xBE.
    const uint64_t seven = x & 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t atLeastA = seven + 0x3F3F3F3F3F3F3F3FULL;  // high bit: byte >= 'A'
    const uint64_t aboveZ = seven + 0x2525252525252525ULL;    // high bit: byte > 'Z'
    // The ~x term leaves out bytes of 0x80 and above, whose low seven bits could look like a
    // capital.
    const uint64_t capital = atLeastA & ~aboveZ & ~x & 0x8080808080808080ULL;
    // 0x80 >> 2 is 0x20, the bit that separates the letter cases: 'A' 0x41 becomes 0x61, while '['
    // 0x5B stays as it is.
    return x | (capital >> 2);
}

// The text ends at the first zero byte or after `size` bytes, so a completely filled field needs
// no terminator. The view points into the record.
std::string_view Field(const char* s, std::size_t size) {
    std::size_t n = 0;
    while (n < size && s[n]) ++n;
    return std::string_view(s, n);
}

// Returns the length and writes no terminator. The longest result, "-2147483648", takes 11
// characters, so the callers' 16-byte buffers hold it.
std::size_t Decimal(int32_t v, char* out) {
    char digits[12];
    int n = 0;
    // Negating as unsigned gives the right magnitude even for INT32_MIN, which has no positive
    // int32_t counterpart.
    uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
    do {
        digits[n++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag);
    std::size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n) out[len++] = digits[--n];
    return len;
}

// The number a value names when it is exactly how a 32-bit number prints.
bool CanonicalDecimal(const std::string& s, int64_t& out) {
    std::size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
    // Refuses an empty value and a lone "-". At most ten digits also means the int64_t sum below
    // cannot overflow before its range is tested.
    if (i == s.size() || s.size() - i > 10) return false;
    if (s[i] == '0' && (s.size() - i != 1 || i == 1)) return false;  // "05", "-0"
    int64_t v = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return false;
        v = v * 10 + (s[k] - '0');
    }
    if (i) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out = v;
    return true;
}

#ifdef KX_NIBBLE_SCAN
// The widest nibble scan this processor has: 32 bytes at a time with AVX2,
// 16 with SSSE3, else none.
int WidestNibbleScan() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 32;
    if (__builtin_cpu_supports("ssse3")) return 16;
    return 0;
}

// Whether the processor carries out a 32-byte operation as two 16-byte
// halves (AMD's first Zen cores, family 17h below model 30h). There the
// 16-byte scan is never slower and reads fewer positions past a short
// message.
bool SplitsWideOperations() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return false;
    const bool amd = ebx == 0x68747541 && edx == 0x69746e65 && ecx == 0x444d4163;  // "AuthenticAMD"
    if (!amd || !__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    // The extended family counts only when the base family is 0xF: 0xF + 0x8 gives 0x17. The
    // extended model supplies the model's upper four bits.
    const unsigned family = ((eax >> 8) & 0xF) + (((eax >> 8) & 0xF) == 0xF ? (eax >> 20) & 0xFF : 0);
    const unsigned model = ((eax >> 4) & 0xF) | (((eax >> 16) & 0xF) << 4);
    return family == 0x17 && model < 0x30;
}

// The buckets each byte of `bytes` may start (or continue) a value of.
__attribute__((target("ssse3"))) inline __m128i Lookup(__m128i lo, __m128i hi, __m128i nibble, __m128i bytes) {
    // Each table byte is a set of eight buckets, one per bit, and a bucket survives when both
    // nibbles of the text byte allow it. The shift works on 16-bit units, so the mask is needed to
    // remove bits that came from the neighbouring byte; it also keeps the shuffle index within 0
    // to 15.
    return _mm_and_si128(_mm_shuffle_epi8(lo, _mm_and_si128(bytes, nibble)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
}

// The same, 32 bytes at a time.
__attribute__((target("avx2"))) inline __m256i Lookup32(__m256i lo, __m256i hi, __m256i nibble, __m256i bytes) {
    return _mm256_and_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(bytes, nibble)),
                            _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble)));
}

// A 16-byte table in both halves.
__attribute__((target("avx2"))) inline __m256i BothHalves(const uint8_t* table) {
    // The 32-byte shuffle looks up each half in its own 16 bytes, so both halves need the same
    // table. The aligned load requires the table to sit on a 16-byte boundary.
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

#endif

}  // namespace

// A null or uncompiled filter still gets a Trigger, marked not valid, so positions in m_triggers
// agree with positions in `filters`. Equal conditions, by field, relation and value, share one
// index.
TriggerMatcher::TriggerMatcher(const std::vector<filter::narrow::FilterPtr>& filters, Scan scan) : m_filters(filters) {
    std::map<std::pair<int32_t, std::pair<int32_t, std::string>>, uint32_t> seen;
    for (const auto& f : filters) {
        Trigger t;
        if (f && f->IsCompiled()) {
            t.valid = true;
            for (const Item& item : f->GetItems()) {
                if (item.kind == Item::kCondition) {
                    auto key = std::make_pair(item.field, std::make_pair(item.relation, item.value));
                    auto it = seen.find(key);
                    uint32_t index;
                    if (it != seen.end()) {
                        index = it->second;
                    } else {
                        index = static_cast<uint32_t>(m_conditions.size());
                        seen.emplace(key, index);
                        Condition c{item.field, item.relation, item.value};
                        // A number's text has a single spelling, so equality can be tested on
                        // integers. "7" becomes the number 7; "007" can equal no printed number
                        // and is marked never.
                        if ((c.field == filter::kFieldAppId || c.field == filter::kFieldEvent) &&
                            c.relation == filter::kRelEqual) {
                            c.numeric = CanonicalDecimal(c.value, c.number);
                            c.never = !c.numeric;
                        }
                        m_conditions.push_back(std::move(c));
                    }
                    t.steps.push_back(Step{0, index});
                    // Shifting by 64 or more is undefined. Past that count m_generic is set below,
                    // and `uses` need not be complete.
                    if (index < 64) t.uses |= uint64_t(1) << index;
                } else {
                    t.steps.push_back(Step{item.op, 0});
                }
            }
        }
        m_triggers.push_back(std::move(t));
    }
    // A bit per condition; operand stacks of the depth a person writes.
    if (m_conditions.size() > 64) m_generic = true;
    for (const Trigger& t : m_triggers) {
        std::size_t depth = 0, most = 0;
        for (const Step& s : t.steps) {
            // A condition pushes one operand, NOT replaces the top one, and AND or OR turns two
            // into one. The peak is compared with the fixed 64-entry stack in Evaluate.
            if (s.kind == 0) most = std::max(most, ++depth);
            else if (s.kind != filter::kOpNot) --depth;
        }
        if (most > 64) m_generic = true;
    }
    if (m_generic) return;
    for (Trigger& t : m_triggers) {
        // Must come after the m_generic return, which guarantees that the program fits Evaluate's
        // stack and the bits fit the word. A filter such as NOT x holds here with no bit set.
        t.whenNoneHolds = t.valid && Evaluate(t, 0);
        m_anyWithoutConditions |= t.whenNoneHolds;
    }

    // Message HAS values: an empty one always holds; the rest go into
    // buckets by their first three bytes, in both letter cases.
    std::map<std::string, unsigned> bucketOf;
    for (uint32_t i = 0; i < m_conditions.size(); ++i) {
        const Condition& c = m_conditions[i];
        if (c.field != filter::kFieldMessage || c.relation != filter::kRelHas) continue;
        if (c.value.empty()) {
            m_alwaysTrue |= uint64_t(1) << i;
            continue;
        }
        m_messageHas |= uint64_t(1) << i;
        const std::string key = c.value.substr(0, 3);
        auto it = bucketOf.find(key);
        // Equal prefixes share a bucket, and new ones take buckets in turn: the first eight get 0
        // to 7, the ninth shares bucket 0. Sharing costs extra candidates for Verify but loses no
        // match.
        const unsigned b = it != bucketOf.end() ? it->second : static_cast<unsigned>(bucketOf.size() % 8);
        bucketOf.emplace(key, b);
        Needle needle{0, 0, static_cast<uint32_t>(c.value.size()), i};
        // Packs up to eight leading bytes with the first one lowest, as a little-endian load in
        // Verify sees them. "abc" gives head 0x636261 and mask 0xFFFFFF. The text is folded to
        // small letters before the comparison, so values must already have their ASCII capitals
        // folded.
        for (std::size_t k = 0; k < 8 && k < c.value.size(); ++k) {
            needle.head |= uint64_t(static_cast<uint8_t>(c.value[k])) << (8 * k);
            needle.mask |= uint64_t(0xFF) << (8 * k);
        }
        m_buckets[b].push_back(needle);
        for (std::size_t j = 0; j < 3; ++j) {
            if (j >= c.value.size()) {  // a shorter value takes any byte here
                for (int k = 0; k < 16; ++k) m_lo[j][k] |= uint8_t(1u << b), m_hi[j][k] |= uint8_t(1u << b);
                continue;
            }
            const auto ch = static_cast<uint8_t>(c.value[j]);
            for (uint8_t v : {ch, static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch)}) {
                // Nibbles are recorded separately, so a bucket can accept bytes none of its values
                // has: with 'a' 0x61 and 'r' 0x72 it also lets 'b' 0x62 and 'q' 0x71 through.
                // Verify drops such candidates.
                m_lo[j][v & 15] |= uint8_t(1u << b);
                m_hi[j][v >> 4] |= uint8_t(1u << b);
            }
        }
    }
    // Each trigger's needed conditions: a set of which one must hold for it
    // to match, the cheapest the form of its filter allows.
    auto cost = [&](uint32_t i) {
        const Condition& c = m_conditions[i];
        if (((m_messageHas | m_alwaysTrue) >> i) & 1) return 1;  // found by the one pass
        if (c.numeric || c.never) return 1;
        return 4;
    };
    struct Need {
        bool any;        // nothing needed: a NOT makes it hold without its conditions
        uint64_t set;
        int cost;
    };
    // Runs each program on sets instead of truth values. The union of the resulting sets, m_keys,
    // has the property that a record with none of those bits set matches no filter.
    m_keysEnough = true;
    for (const Trigger& t : m_triggers) {
        if (!t.valid) continue;
        std::vector<Need> stack;
        for (const Step& st : t.steps) {
            if (st.kind == 0) {
                stack.push_back(Need{false, uint64_t(1) << st.index, cost(st.index)});
            } else if (st.kind == filter::kOpNot) {
                // A negated part may hold while all its conditions fail, so no set can be demanded
                // of it.
                stack.back() = Need{true, 0, 0};
            } else {
                const Need b = stack.back();
                stack.pop_back();
                Need& a = stack.back();
                if (st.kind == filter::kOpOr) {
                    // Either side may make an OR hold, so both sets are needed and their costs add
                    // up; if one side needs nothing, neither does the whole.
                    a = (a.any || b.any) ? Need{true, 0, 0} : Need{false, a.set | b.set, a.cost + b.cost};
                } else if (a.any || (!b.any && b.cost < a.cost)) {
                    // An AND needs both sides, so either set will do and the cheaper is kept. For
                    // (message has "x" OR app id = 5) AND dn has "9", the left costs 1 + 1 = 2 and
                    // the right 4, so the left set stays.
                    a = b;
                }
            }
        }
        if (stack.size() != 1 || stack[0].any) {
            // One filter that can match without any key spoils the shortcut for all of them.
            // m_keys may then be partial, but it is no longer consulted, and every remaining
            // condition is treated as a key below.
            m_keysEnough = false;
            break;
        }
        m_keys |= stack[0].set;
    }
    for (uint32_t i = 0; i < m_conditions.size(); ++i) {
        if (((m_messageHas | m_alwaysTrue) >> i) & 1) continue;
        const Condition& c = m_conditions[i];
        if (c.never) continue;  // holds for no record
        const Check::Mode mode = c.numeric ? Check::kNumber : Check::kText;
        // Keeps a pointer to the value inside m_conditions, which must therefore not grow or be
        // reordered from here on.
        const Check check{c.field, c.relation, mode, i, c.number, &c.value};
        const bool key = !m_keysEnough || ((m_keys >> i) & 1);
        if (key && mode == Check::kNumber)
            m_keyNumbers.push_back(NumberCheck{c.field == filter::kFieldAppId, c.number, uint64_t(1) << i});
        else
            (key ? m_keyChecks : m_restChecks).push_back(check);
    }
#ifdef KX_NIBBLE_SCAN
    const int widest = WidestNibbleScan();
    // The requested width is a ceiling, not a demand: asking for 32 bytes on a processor with just
    // SSSE3 gives 16, and with neither gives 0, the plain search.
    switch (scan) {
    case Scan::kBest: m_vectorBytes = widest == 32 && SplitsWideOperations() ? 16 : widest; break;
    case Scan::kThirtyTwo: m_vectorBytes = widest; break;
    case Scan::kSixteen: m_vectorBytes = std::min(widest, 16); break;
    case Scan::kPlain: m_vectorBytes = 0; break;
    }
#endif
}

// Runs the postfix program with bit i of `truth` as the value of condition i. For the steps a, b,
// NOT, AND and truth 0b01, b's false turns true and the result is true. Needs a well-formed
// program at most 64 operands deep.
bool TriggerMatcher::Evaluate(const Trigger& t, uint64_t truth) {
    if (!t.valid) return false;
    bool stack[64];
    std::size_t top = 0;
    for (const Step& s : t.steps) {
        if (s.kind == 0) {
            stack[top++] = (truth >> s.index) & 1;
        } else if (s.kind == filter::kOpNot) {
            stack[top - 1] = !stack[top - 1];
        } else {
            const bool right = stack[--top];
            stack[top - 1] = s.kind == filter::kOpAnd ? (stack[top - 1] && right) : (stack[top - 1] || right);
        }
    }
    // A program with no steps leaves nothing on the stack and counts as no match.
    return top == 1 && stack[0];
}

// `room` is the caller's promise that the bytes after the message are readable. The vector scans
// load up to 33 bytes beyond `n`; without that promise the message is first copied into a buffer
// with 48 spare bytes.
uint64_t TriggerMatcher::FindInMessage(const char* message, std::size_t n, bool room) const {
    uint64_t found = 0;
#ifdef KX_NIBBLE_SCAN
    if (m_vectorBytes) {
        if (n > 128) n = 128;
        alignas(32) char copy[128 + 48];
        const char* text = message;
        if (!room) {
            std::memcpy(copy, message, n);
            text = copy;
        }
        return m_vectorBytes == 32 ? Scan32(text, n) : Scan16(text, n);
    }
#endif
    // Without a vector scan each value is searched for separately, with the same bits as the
    // result.
    for (const auto& bucket : m_buckets)
        for (const Needle& needle : bucket)
            if (filter::basic::Relate<char>(filter::kRelHas, std::string_view(message, n),
                                            m_conditions[needle.condition].value))
                found |= uint64_t(1) << needle.condition;
    return found;
}

// The caller supplies the two buffers because the number texts are written there and passed on as
// views, which would dangle if the buffers were local.
filter::basic::CMatchInput<char> TriggerMatcher::GenericInput(const RecordTexts& r, char (&app)[16],
                                                              char (&event)[16]) const {
    return filter::basic::CMatchInput<char>(std::string_view(app, Decimal(r.appId, app)), Field(r.calledDn, 33),
                                            Field(r.callingDn, 33), std::string_view(r.message, r.messageLength),
                                            std::string_view(event, Decimal(r.eventValue, event)));
}

// The result covers just the conditions in `checks`; a clear bit for any other condition means
// undecided, not false.
uint64_t TriggerMatcher::DecideChecks(const std::vector<Check>& checks, const RecordTexts& r) const {
    uint64_t truth = 0;
    // Texts made or measured only when a condition needs them.
    char app[16], event[16];
    std::string_view appText, eventText, dn, clid;
    bool haveApp = false, haveEvent = false, haveDn = false, haveClid = false;
    for (const Check& k : checks) {
        std::string_view arg;
        switch (k.field) {
        case filter::kFieldAppId:
        case filter::kFieldEvent: {
            const bool isApp = k.field == filter::kFieldAppId;
            const int32_t number = isApp ? r.appId : r.eventValue;
            if (k.mode == Check::kNumber) {
                if (number == k.number) truth |= uint64_t(1) << k.condition;
                continue;
            }
            // References, so that the text made here is remembered for later checks on the same
            // field.
            bool& have = isApp ? haveApp : haveEvent;
            std::string_view& text = isApp ? appText : eventText;
            if (!have) {
                char* buffer = isApp ? app : event;
                text = std::string_view(buffer, Decimal(number, buffer));
                have = true;
            }
            arg = text;
            break;
        }
        case filter::kFieldDn:
            if (!haveDn) dn = Field(r.calledDn, 33), haveDn = true;
            arg = dn;
            break;
        case filter::kFieldClid:
            if (!haveClid) clid = Field(r.callingDn, 33), haveClid = true;
            arg = clid;
            break;
        case filter::kFieldMessage: arg = std::string_view(r.message, r.messageLength); break;
        default: break;
        }
        if (filter::basic::Relate<char>(k.relation, arg, *k.value)) truth |= uint64_t(1) << k.condition;
    }
    return truth;
}

#ifdef KX_NIBBLE_SCAN
// For each position of `text` (readable 34 bytes beyond `n`), the buckets
// whose first three bytes the text has there, looked up by nibbles; the
// values of those buckets are then checked where they would start.
__attribute__((target("ssse3"))) uint64_t TriggerMatcher::Scan16(const char* text, std::size_t n) const {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_lo[0]));
    const __m128i lo1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_lo[1]));
    const __m128i lo2 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_lo[2]));
    const __m128i hi0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_hi[0]));
    const __m128i hi1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_hi[1]));
    const __m128i hi2 = _mm_load_si128(reinterpret_cast<const __m128i*>(m_hi[2]));
    uint64_t found = 0;
    // Three loads, each one byte further on, line up the first, second and third byte of a value,
    // so lane p of `all` describes a value starting at at + p.
    for (std::size_t at = 0; at < n; at += 16) {
        const __m128i all = _mm_and_si128(
            _mm_and_si128(Lookup(lo0, hi0, nibble, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at))),
                          Lookup(lo1, hi1, nibble, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1)))),
            Lookup(lo2, hi2, nibble, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 2))));
        // A zero lane means no bucket is left, hence the inversion. It also sets the 16 upper bits
        // that movemask leaves clear, and the final AND removes them.
        const unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_setzero_si128()))) & 0xFFFFu;
        if (__builtin_expect(mask != 0, 0)) found |= Verify(text, n, at, mask);
    }
    return found;
}

__attribute__((target("avx2"))) uint64_t TriggerMatcher::Scan32(const char* text, std::size_t n) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i lo0 = BothHalves(m_lo[0]), lo1 = BothHalves(m_lo[1]), lo2 = BothHalves(m_lo[2]);
    const __m256i hi0 = BothHalves(m_hi[0]), hi1 = BothHalves(m_hi[1]), hi2 = BothHalves(m_hi[2]);
    uint64_t found = 0;
    // The last block may run past `n`; Verify discards the positions there.
    for (std::size_t at = 0; at < n; at += 32) {
        const __m256i all = _mm256_and_si256(
            _mm256_and_si256(
                Lookup32(lo0, hi0, nibble, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at))),
                Lookup32(lo1, hi1, nibble, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 1)))),
            Lookup32(lo2, hi2, nibble, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at + 2))));
        const uint32_t mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_setzero_si256())));
        if (__builtin_expect(mask != 0, 0)) found |= Verify(text, n, at, mask);
    }
    return found;
}
#endif

// The values of the buckets whose first three bytes the text has at the
// positions of `mask` (from `at`), checked where they would start. The
// buckets are looked up again here, one position at a time: candidates are
// rare, and the scan then keeps no copy of its lookups.
__attribute__((noinline)) uint64_t TriggerMatcher::Verify(const char* text, std::size_t n, std::size_t at,
                                                         uint32_t mask) const {
    uint64_t found = 0;
    for (; mask; mask &= mask - 1) {
        const std::size_t pos = at + static_cast<unsigned>(__builtin_ctz(mask));
        // Positions come lowest first, so once one lies past the end the rest do too.
        if (pos >= n) break;
        unsigned candidates = 0xFF;
        for (std::size_t j = 0; j < 3; ++j) {
            const auto byte = static_cast<uint8_t>(text[pos + j]);
            candidates &= m_lo[j][byte & 15] & m_hi[j][byte >> 4];
        }
        uint64_t eight;
        // Loads eight bytes even close to the end of the message, relying on the readable space
        // that FindInMessage arranges.
        std::memcpy(&eight, text + pos, 8);
        const uint64_t folded = FoldEight(eight);
        for (unsigned flagged = candidates; flagged; flagged &= flagged - 1) {
            for (const Needle& needle : m_buckets[__builtin_ctz(flagged)]) {
                // The length test comes first so that a value running past `n` is refused whatever
                // bytes follow the message. The mask then limits the comparison to the value's own
                // bytes, which settles values of up to eight bytes.
                if (pos + needle.length > n || (folded & needle.mask) != needle.head) continue;
                // Longer values have matched in their first eight bytes only and need the full
                // comparison.
                if (needle.length > 8 &&
                    !filter::basic::FoldedEquals(text + pos, m_conditions[needle.condition].value.data(), needle.length))
                    continue;
                found |= uint64_t(1) << needle.condition;
            }
        }
    }
    return found;
}

}  // namespace tracecore
