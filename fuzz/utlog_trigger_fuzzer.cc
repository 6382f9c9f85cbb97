// Arbitrary stored trigger texts and records: building a stop trigger the
// way the loader does, matching record texts against it, and the pending
// action's arithmetic.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 16) return 0;
    uint32_t words[4];
    std::memcpy(words, data, sizeof words);
    data += 16;
    size -= 16;
    // The first part is the filter (UTF-16LE as stored), the rest the record's texts.
    const std::size_t split = size / 2 & ~std::size_t(1);
    std::u16string filterText;
    for (std::size_t i = 0; i + 1 < split; i += 2) filterText.push_back(char16_t(data[i] | data[i + 1] << 8));
    const std::string rest(reinterpret_cast<const char*>(data + split), size - split);
    const std::size_t a = rest.size() / 3, b = 2 * rest.size() / 3;
    const std::string dn = rest.substr(0, a), clid = rest.substr(a, b - a), text = rest.substr(b);

    utlog::TriggerList list(1);
    if (!utlog::MakeStopTrigger(filterText, uint8_t(words[0]), int32_t(words[1]), int32_t(words[2]), u"D:\\x\\",
                                list[0]))
        return 0;
    utlog::FirstMatch(list, words[3], dn.c_str(), clid.c_str(), text.c_str());
    utlog::CPendingAction p;
    p.amount = utlog::TriggerAmount(words[3], int32_t(words[2]));
    p.lastOffset = words[0];
    utlog::AdvancePending(p, words[1], words[3]);
    return 0;
}
