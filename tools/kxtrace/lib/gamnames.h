#pragma once
// The built-in table of GAM names: application modules are shown by name
// instead of by number wherever a person reads trace records.
#include <cstdint>
#include <cstddef>

namespace kxtrace {

struct GamName {
    uint32_t id;
    const char* name;
};

// The 63 built-in entries, in their list order.
const GamName* BuiltInGamNames(std::size_t& count);

// The name of the first entry with this id, or null.
const char* FindGamName(int32_t gamId);

}  // namespace kxtrace
