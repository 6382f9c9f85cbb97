/*
 * Turns the words a user types into checked numbers, line lists and level masks, and turns a mask
 * back into names. ParseLines reads its numbers through ParseNumber; ParseMask uses it for decimal
 * masks and looks names up in the same table that MaskNames writes from. The parsers return false
 * for bad input, and those with an error parameter word the message for the user. A result may be
 * used only after true is returned.
 */
#include "args.h"

#include <algorithm>
#include <charconv>

#include "tracecore.h"

namespace kxtrace {
namespace {

struct LevelName {
    const char* name;
    uint8_t bit;
};
// MaskNames lists the names in this order; ParseMask takes them in any order.
constexpr LevelName kLevels[] = {
    {"app", KXSLEE_LEVEL_APPLICATION},  {"exec-high", KXSLEE_LEVEL_EXEC_HIGH}, {"exec-low", KXSLEE_LEVEL_EXEC_LOW},
    {"base-high", KXSLEE_LEVEL_BASE_HIGH}, {"base-low", KXSLEE_LEVEL_BASE_LOW}, {"core-high", KXSLEE_LEVEL_CORE_HIGH},
    {"core-low", KXSLEE_LEVEL_CORE_LOW}, {"other", KXSLEE_LEVEL_OTHER},
};

// Folds ASCII letters only, so the result does not depend on the locale.
bool Equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace

bool ParseNumber(std::string_view text, uint64_t min, uint64_t max, uint64_t& out) {
    // 20 digits are enough for the largest 64-bit value. Longer text is refused even when the
    // extra digits are leading zeros.
    if (text.empty() || text.size() > 20) return false;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // The whole text must be used up, so 12x fails; a number too large for 64 bits comes back as
    // an error in ec. out is written only on success.
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseLines(const std::vector<std::string>& args, uint32_t highest, std::vector<uint32_t>& out,
                std::string& error) {
    out.clear();
    if (args.empty()) {
        error = "no line given";
        return false;
    }
    const std::string range = "(lines are 0 to " + std::to_string(highest) + ")";
    for (const std::string& arg : args) {
        std::string_view rest = arg;
        if (rest.empty()) {
            error = "empty line argument";
            return false;
        }
        // Takes one item per pass, up to the next comma. An empty item, as in 1,,2 or after a
        // trailing comma, fails as a bad line.
        for (bool more = true; more;) {
            const std::size_t comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            more = comma != std::string_view::npos;
            if (more) rest = rest.substr(comma + 1);
            if (Equal(item, "all")) {
                for (uint32_t l = 0; l <= highest; ++l) out.push_back(l);
                continue;
            }
            if (Equal(item, "system")) {
                out.push_back(0);
                continue;
            }
            uint64_t a = 0, b = 0;
            const std::size_t dash = item.find('-');
            // A single number becomes a range from itself to itself. A range needs both ends, so
            // 5- and -5 fail, and 7-3 fails because it runs backwards.
            const bool ok = dash == std::string_view::npos
                                ? ParseNumber(item, 0, UINT32_MAX, a) && (b = a, true)
                                : ParseNumber(item.substr(0, dash), 0, UINT32_MAX, a) &&
                                      ParseNumber(item.substr(dash + 1), 0, UINT32_MAX, b) && a <= b;
            if (!ok) {
                error = "bad line '" + std::string(item) + "' " + range;
                return false;
            }
            // Checked before the list is filled, so 0-4294967295 is refused without storing its
            // numbers.
            if (b > highest) {
                error = "unknown line " + std::to_string(b) + " " + range;
                return false;
            }
            for (uint64_t l = a; l <= b; ++l) out.push_back(static_cast<uint32_t>(l));
        }
    }
    // unique drops only equal neighbours, so the sort must come first: 3,1-3 becomes 1, 2, 3.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return true;
}

bool ParseMask(std::string_view text, uint8_t& out, std::string& error) {
    // Set in advance for the failing returns below, and cleared on success.
    error = "bad level mask '" + std::string(text) +
            "' (a number 1 to 255, 0x01 to 0xff, or names: app, exec-high, exec-low, base-high, base-low, "
            "core-high, core-low, other, all)";
    if (text.empty()) return false;
    // A leading digit means a number, since no level name starts with one.
    if (text[0] >= '0' && text[0] <= '9') {
        uint64_t v = 0;
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
            if (ec != std::errc() || end != text.data() + text.size() || v < 1 || v > 255) return false;
        } else if (!ParseNumber(text, 1, 255, v)) {
            return false;
        }
        out = static_cast<uint8_t>(v);
        error.clear();
        return true;
    }
    uint8_t mask = 0;
    for (bool more = true; more;) {
        const std::size_t sep = text.find_first_of(",+");
        const std::string_view name = text.substr(0, sep);
        more = sep != std::string_view::npos;
        if (more) text = text.substr(sep + 1);
        if (Equal(name, "all")) {
            // Names after it are still checked, so all,foo fails.
            mask = 0xFF;
            continue;
        }
        bool found = false;
        for (const LevelName& l : kLevels) {
            if (Equal(name, l.name)) {
                mask |= l.bit;
                found = true;
            }
        }
        if (!found) return false;
    }
    if (mask == 0) return false;
    out = mask;
    error.clear();
    return true;
}

std::string MaskNames(uint8_t mask) {
    if (mask == 0) return "none";
    if (mask == 0xFF) return "all";
    std::string s;
    for (const LevelName& l : kLevels) {
        if (mask & l.bit) {
            if (!s.empty()) s += ',';
            s += l.name;
        }
    }
    return s;
}

}  // namespace kxtrace
