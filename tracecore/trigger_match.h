#pragma once
// A trigger list compiled for checking trace records. Every distinct
// condition of every trigger is decided once per record; the HAS conditions
// on the message are looked for together in one pass over it; and a record
// that holds none of the conditions every trigger needs one of is dismissed
// without deciding the rest or walking any filter. The answers are those of
// each filter's own Match.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filter.h"

namespace tracecore {

// The texts of one record, as the trace call has them.
struct RecordTexts {
    int32_t appId;
    int32_t eventValue;
    const char* calledDn;   // up to 33 bytes, NUL-terminated within them or not
    const char* callingDn;  // likewise
    const char* message;    // `messageLength` bytes
    std::size_t messageLength;
    // The message may be read in blocks up to 160 bytes from its start
    // (whatever lies after its end); else it is copied first.
    bool messageRoom = false;
};

class TriggerMatcher {
public:
    // How the message is searched: the best way for this processor, or, for
    // tests, a given width (at most what the processor has; plain: no vectors).
    enum class Scan { kBest, kThirtyTwo, kSixteen, kPlain };

    // One filter per trigger; a null or unparsed one matches nothing.
    explicit TriggerMatcher(const std::vector<filter::narrow::FilterPtr>& filters, Scan scan = Scan::kBest);
    TriggerMatcher(const TriggerMatcher&) = delete;
    TriggerMatcher& operator=(const TriggerMatcher&) = delete;

    // True when the record cannot match any trigger, found from the
    // conditions every trigger needs one of. False means: call Match.
    bool Dismisses(const RecordTexts& r) const {
        return m_keysEnough && (KeyTruth(r) & m_keys) == 0;  // never on the generic way
    }

    // Calls `hit(k)` for each trigger k whose filter matches, in order.
    template <class F>
    void Match(const RecordTexts& r, F&& hit) const {
        if (m_generic) {
            char app[16], event[16];
            const filter::basic::CMatchInput<char> input = GenericInput(r, app, event);
            for (std::size_t k = 0; k < m_filters.size(); ++k)
                if (m_filters[k] && m_filters[k]->Match(input)) hit(k);
            return;
        }
        // First what some trigger cannot do without; most records end here.
        uint64_t truth = KeyTruth(r);
        if (m_keysEnough && (truth & m_keys) == 0) return;
        if (!m_restChecks.empty()) truth |= DecideChecks(m_restChecks, r);
        if (truth == 0 && !m_anyWithoutConditions) return;
        for (std::size_t k = 0; k < m_triggers.size(); ++k) {
            const Trigger& t = m_triggers[k];
            if (((truth & t.uses) != 0 || t.whenNoneHolds) && Evaluate(t, truth)) hit(k);
        }
    }

private:
    struct Condition {
        int32_t field;
        int32_t relation;
        std::string value;  // lower case
        bool numeric = false;        // EQUAL on a number field with a decimal value
        int64_t number = 0;
        bool never = false;          // EQUAL on a number field with a value no number prints as
    };
    struct Step {
        int32_t kind;   // 0: condition `index`; else kOpNot, kOpOr, kOpAnd
        uint32_t index;
    };
    struct Trigger {
        std::vector<Step> steps;
        uint64_t uses = 0;            // conditions it reads
        bool whenNoneHolds = false;   // its answer when none of them holds
        bool valid = false;
    };

    // The key conditions (below) that hold for the record, and those that
    // always hold.
    uint64_t KeyTruth(const RecordTexts& r) const {
        uint64_t truth = m_alwaysTrue;
        if (m_messageHas) {
            // The usual case straight to the search: room to read, no longer than the field.
            if (m_vectorBytes && r.messageRoom && r.messageLength <= 128)
                truth |= m_vectorBytes == 32 ? Scan32(r.message, r.messageLength) : Scan16(r.message, r.messageLength);
            else
                truth |= FindInMessage(r.message, r.messageLength, r.messageRoom);
        }
        for (const NumberCheck& k : m_keyNumbers)
            if ((k.isAppId ? r.appId : r.eventValue) == k.number) truth |= k.bit;
        if (!m_keyChecks.empty()) truth |= DecideChecks(m_keyChecks, r);
        return truth;
    }

    struct Check;
    uint64_t DecideChecks(const std::vector<Check>& checks, const RecordTexts& r) const;
    uint64_t FindInMessage(const char* text, std::size_t n, bool room) const;
    uint64_t Scan16(const char* text, std::size_t n) const;
    uint64_t Scan32(const char* text, std::size_t n) const;
    uint64_t Verify(const char* text, std::size_t n, std::size_t at, uint32_t mask) const;
    static bool Evaluate(const Trigger& t, uint64_t truth);

    // The record's texts as a filter takes them (numbers written into the
    // two buffers).
    filter::basic::CMatchInput<char> GenericInput(const RecordTexts& r, char (&app)[16], char (&event)[16]) const;

    std::vector<Condition> m_conditions;
    std::vector<Trigger> m_triggers;
    std::vector<filter::narrow::FilterPtr> m_filters;  // for the generic path
    bool m_generic = false;  // too many conditions or too deep: each filter's own Match
    bool m_anyWithoutConditions = false;
    uint64_t m_alwaysTrue = 0;    // HAS with an empty value
    // The conditions decided one by one, in a compact form.
    struct Check {
        int32_t field;
        int32_t relation;
        enum Mode : int32_t { kText, kNumber } mode;
        uint32_t condition;
        int64_t number;              // kNumber: EQUAL to this number
        const std::string* value;    // kText: lower case (in m_conditions, which never changes)
    };
    // Conditions such that every trigger needs one of them to hold: when
    // none does, no trigger matches (m_keysEnough: every trigger has such a
    // set, which a NOT can prevent). Chosen among the cheaper conditions.
    uint64_t m_keys = 0;
    bool m_keysEnough = false;
    struct NumberCheck {
        bool isAppId;  // else the event value
        int64_t number;
        uint64_t bit;
    };
    std::vector<NumberCheck> m_keyNumbers;  // key conditions that compare numbers
    std::vector<Check> m_keyChecks;   // the other key conditions decided one by one
    std::vector<Check> m_restChecks;  // the others

    // Message HAS values, grouped in eight buckets by their first three
    // bytes; each with its first eight bytes for a quick check.
    struct Needle {
        uint64_t head;   // first eight bytes, lower case, zero beyond the value
        uint64_t mask;   // which of them the value has
        uint32_t length;
        uint32_t condition;
    };
    std::vector<Needle> m_buckets[8];
    uint64_t m_messageHas = 0;  // the conditions found by the message pass
    alignas(16) uint8_t m_lo[3][16] = {};
    alignas(16) uint8_t m_hi[3][16] = {};
    int m_vectorBytes = 0;  // 32, 16, or 0 for the plain search
};

}  // namespace tracecore
