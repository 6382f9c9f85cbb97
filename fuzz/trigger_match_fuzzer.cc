// The compiled trigger list against each trigger's own filter, on stored
// filter texts and record texts that anyone may have written.
// Input: filter texts, one per line, then a line "--", then the message,
// the called and calling numbers on lines of their own.
#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "trigger_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i)
        if (i == input.size() || input[i] == '\n') {
            lines.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    std::vector<filter::narrow::FilterPtr> filters;
    std::size_t k = 0;
    for (; k < lines.size() && lines[k] != "--" && filters.size() < 16; ++k) {
        try {
            filters.push_back(boost::make_shared<filter::narrow::CManualFilter>(lines[k]));
        } catch (...) {
            filters.push_back(nullptr);
        }
    }
    if (k < lines.size()) ++k;
    auto next = [&](std::size_t limit) {
        std::string s = k < lines.size() ? lines[k++] : std::string();
        return s.substr(0, limit);
    };
    const std::string message = next(127);
    char dn[33] = {}, clid[33] = {};
    next(33).copy(dn, 33);
    next(33).copy(clid, 33);
    const int32_t appId = static_cast<int32_t>(size * 2654435761u);
    const int32_t event = static_cast<int32_t>(size) - 3;

    auto field = [](const char* s) {
        std::size_t n = 0;
        while (n < 33 && s[n]) ++n;
        return std::string_view(s, n);
    };
    const std::string app = std::to_string(appId), ev = std::to_string(event);
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < filters.size(); ++i)
        if (filters[i] && filters[i]->Match(app, field(dn), field(clid), message, ev)) want.push_back(i);
    // Each width of message search this processor has answers alike.
    const tracecore::RecordTexts texts{appId, event, dn, clid, message.data(), message.size()};
    using Scan = tracecore::TriggerMatcher::Scan;
    for (const Scan scan : {Scan::kThirtyTwo, Scan::kSixteen}) {
        const tracecore::TriggerMatcher matcher(filters, scan);
        std::vector<std::size_t> got;
        matcher.Match(texts, [&](std::size_t i) { got.push_back(i); });
        if (matcher.Dismisses(texts) && !got.empty()) std::abort();
        if (got != want) std::abort();
    }
    return 0;
}
