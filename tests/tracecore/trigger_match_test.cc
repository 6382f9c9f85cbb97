// The compiled trigger list answers exactly as each trigger's own filter.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstring>
#include <string>
#include <vector>

#include "trigger_match.h"

namespace {

using filter::narrow::CManualFilter;
using filter::narrow::FilterPtr;
using tracecore::RecordTexts;
using tracecore::TriggerMatcher;

struct Record {
    int32_t appId = 0;
    int32_t event = 0;
    std::string dn, clid, message;
};

std::vector<std::size_t> Hits(const TriggerMatcher& m, const Record& r) {
    char dn[33] = {}, clid[33] = {};
    r.dn.copy(dn, 33);
    r.clid.copy(clid, 33);
    const RecordTexts texts{r.appId, r.event, dn, clid, r.message.data(), r.message.size()};
    std::vector<std::size_t> hits;
    m.Match(texts, [&](std::size_t k) { hits.push_back(k); });
    // The quick dismissal never turns away a record that matches.
    if (m.Dismisses(texts)) {
        EXPECT_TRUE(hits.empty()) << r.message;
    }
    // The same message where it may be read in blocks beyond its end (as a
    // trace call passes it), with other bytes after it.
    if (r.message.size() <= 128) {
        char room[128 + 48];
        std::memset(room, 'T', sizeof room);
        r.message.copy(room, r.message.size());
        RecordTexts roomy = texts;
        roomy.message = room;
        roomy.messageRoom = true;
        std::vector<std::size_t> again;
        m.Match(roomy, [&](std::size_t k) { again.push_back(k); });
        EXPECT_EQ(again, hits) << r.message;
        if (m.Dismisses(roomy)) {
            EXPECT_TRUE(hits.empty()) << r.message;
        }
    }
    return hits;
}

std::vector<std::size_t> Expected(const std::vector<FilterPtr>& filters, const Record& r) {
    const std::string app = std::to_string(r.appId), event = std::to_string(r.event);
    std::vector<std::size_t> hits;
    for (std::size_t k = 0; k < filters.size(); ++k)
        if (filters[k] && filters[k]->Match(app, r.dn.substr(0, 33), r.clid.substr(0, 33), r.message, event))
            hits.push_back(k);
    return hits;
}

std::vector<FilterPtr> Compile(const std::vector<std::string>& texts) {
    std::vector<FilterPtr> filters;
    for (const auto& t : texts) filters.push_back(boost::make_shared<CManualFilter>(t));
    return filters;
}

// Words that share first bytes, share buckets (more than eight different
// beginnings), are shorter than the three bytes looked up, longer than the
// eight bytes checked at once, or not ASCII.
const std::vector<std::string> kWords = {"timeout", "time", "busy",   "hangup", "error",   "failed",
                                         "denied",  "overflow", "invalid", "rejected", "dropped", "ab",
                                         "q",       "unknownnumber", "\xc3\xa9t\xc3\xa9", "a-b"};

std::vector<Record> Records() {
    std::vector<Record> records;
    const std::string base = "call 1234567 from 5551234 state ringing, then more text to reach the end of "
                             "the field with nothing of interest in it at all..........";
    records.push_back({});
    records.push_back({5, 3, "5551234", "5550199", "call 5 from 5551234 state ringing"});
    for (const std::string& word : kWords) {
        for (const std::string& form : {word, std::string("TIMEOUT"), std::string("TiMe"), word + "x"}) {
            // Every position, including across the 16-byte steps and at the very end.
            for (std::size_t at = 0; at + form.size() <= 127; at += (at < 40 || at > 100) ? 1 : 7) {
                Record r{-7, 0, "0001", "999", base.substr(0, 127)};
                r.message.replace(at, form.size(), form);
                records.push_back(r);
                r.message.resize(at + form.size() - (form.size() > 1 ? 1 : 0));  // cut inside the word
                records.push_back(r);
            }
        }
    }
    return records;
}

TEST(TriggerMatcher, AnswersAsEachFilterDoes) {
    std::vector<std::string> texts;
    for (const std::string& w : kWords) texts.push_back("MESSAGE HAS \"" + w + "\"");
    const std::vector<std::string> more = {
        "MESSAGE HAS \"\"",
        "NOT MESSAGE HAS \"timeout\"",
        "MESSAGE HAS \"busy\" OR (APPID EQUAL \"999999\" AND DN BEGINS \"000\")",
        "(MESSAGE HAS \"TIME\" AND NOT CLID EQUAL \"999\") OR EVENT EQUAL \"3\"",
        "APPID EQUAL \"5\"",
        "APPID EQUAL \"-7\"",
        "APPID EQUAL \"05\"",
        "APPID EQUAL \"-0\"",
        "APPID EQUAL \"+5\"",
        "APPID BEGINS \"-\"",
        "APPID HAS \"7\"",
        "APPID IN \"x-7x\"",
        "EVENT EQUAL \"0\"",
        "DN IN \"x5551234y\"",
        "CLID BEGINS \"555\"",
        "MESSAGE EQUAL \"call 5 from 5551234 state ringing\"",
        "MESSAGE BEGINS \"CALL\"",
        "MESSAGE IN \"a call 5 from 5551234 state ringing b\"",
        "DN HAS \"01\" AND NOT (MESSAGE HAS \"q\" OR MESSAGE HAS \"ab\")",
        // What a trigger cannot match without is taken from either side of an AND.
        "MESSAGE HAS \"busy\" AND CLID EQUAL \"999\"",
        "(APPID EQUAL \"-7\" OR DN BEGINS \"00\") AND MESSAGE HAS \"time\"",
        "EVENT EQUAL \"0\" AND NOT MESSAGE HAS \"q\"",
    };
    texts.insert(texts.end(), more.begin(), more.end());
    const std::vector<FilterPtr> filters = Compile(texts);
    const std::vector<Record> records = Records();
    // Every way of searching the message this processor has answers alike.
    for (const auto scan : {TriggerMatcher::Scan::kBest, TriggerMatcher::Scan::kThirtyTwo, TriggerMatcher::Scan::kSixteen,
                            TriggerMatcher::Scan::kPlain}) {
        const TriggerMatcher all(filters, scan);
        for (const Record& r : records) ASSERT_EQ(Hits(all, r), Expected(filters, r)) << r.message;
        // Each filter alone, which puts every value in a bucket of its own.
        for (const FilterPtr& f : filters) {
            const TriggerMatcher one({f}, scan);
            for (const Record& r : records) ASSERT_EQ(Hits(one, r), Expected({f}, r)) << f->GetText() << " / " << r.message;
        }
    }
}

TEST(TriggerMatcher, MissingFiltersAndLongListsStillAnswer) {
    // A trigger without a usable filter matches nothing; more conditions
    // than the compiled form holds take each filter's own way.
    std::string wide = "MESSAGE HAS \"w0\"";
    for (int i = 1; i < 70; ++i) wide += " OR MESSAGE HAS \"w" + std::to_string(i) + "\"";
    std::vector<FilterPtr> filters = Compile({wide, "NOT MESSAGE HAS \"zz\""});
    filters.insert(filters.begin() + 1, FilterPtr());
    const TriggerMatcher m(filters);
    EXPECT_EQ(Hits(m, Record{0, 0, "", "", "a w42 b"}), (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(Hits(m, Record{0, 0, "", "", "a w zz"}), (std::vector<std::size_t>{}));
    const TriggerMatcher none({FilterPtr(), FilterPtr()});
    EXPECT_TRUE(Hits(none, Record{}).empty());
}

}  // namespace
