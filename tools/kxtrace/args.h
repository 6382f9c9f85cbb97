#pragma once
// The values users type: line lists, level masks, counts.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxtrace {

// Line arguments, each one of: a number, a range "3-7", a comma list
// "1,4,9-12", "all" (0 to `highest`) or "system" (0). Every line must be at
// most `highest`. The result is sorted, each line once. On failure `error`
// says which argument is wrong.
bool ParseLines(const std::vector<std::string>& args, uint32_t highest, std::vector<uint32_t>& out,
                std::string& error);

// A trace level mask: a number 1..255 (decimal, or hexadecimal with 0x) or
// level names joined by ',' or '+': app, exec-high, exec-low, base-high,
// base-low, core-high, core-low, other, all.
bool ParseMask(std::string_view text, uint8_t& out, std::string& error);

// The level names of a mask, joined by ','; "none" for 0.
std::string MaskNames(uint8_t mask);

// A decimal number from `min` to `max`, nothing else.
bool ParseNumber(std::string_view text, uint64_t min, uint64_t max, uint64_t& out);

}  // namespace kxtrace
