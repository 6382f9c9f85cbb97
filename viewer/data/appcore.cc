/*
 * Small helpers that turn raw start-up and window values into numbers and texts. CommandLineText
 * joins the arguments into the text that ParseSizeEntryMode scans. ReadLineCount settles how many
 * lines there are, in the control block, and SetUpLines switches tracing on for a range of lines.
 * MessageTimePrefix and AppendMessageLine work as a pair: the second relies on the prefixes having
 * equal length.
 */
#include "appcore.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/registry.h"
#include "tracecore.h"

namespace traceview {

std::string CommandLineText(int argc, const char* const* argv) {
    std::string text;
    for (int i = 0; i < argc; ++i) {
        if (i) text += ' ';
        // A null argument counts as an empty one, so its separating blank still stands.
        text += argv[i] ? argv[i] : "";
    }
    constexpr std::size_t kMax = 259;  // a buffer of 260 with its terminator
    if (text.size() > kMax) text.resize(kMax);
    return text;
}

int32_t ParseSizeEntryMode(std::string_view commandLine) {
    // The blank on both sides is part of the match, so "-a12" or a closing "-a" gives 0. In "view
    // -a 12 x" the match is at 4, the rest from 8 is "12 x", and the result is 12.
    const std::size_t at = commandLine.find(" -a ");
    if (at == std::string_view::npos) return 0;
    std::string rest(commandLine.substr(at + 4));
    return static_cast<int32_t>(std::strtol(rest.c_str(), nullptr, 10));
}

uint32_t ReadLineCount() {
    // A count already in the control block wins; the registry is read only when it is 0.
    uint32_t count = Kxsle_Get_Line_Count();
    if (count != 0) return count;
    std::unique_ptr<platform::reg::Key> key;
    if (platform::reg::Key::Open("SOFTWARE\\Velmor\\QUARN\\KXSLEE", key) == platform::reg::kOk) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // Only a DWORD of exactly four bytes is taken, lowest byte first: 8, 1, 0, 0 gives 264.
        // Otherwise count stays 0.
        if (key->QueryValue("NumLines", &type, &data) == platform::reg::kOk && type == platform::reg::kRegDword &&
            data.size() == 4)
            count = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    }
    Kxsle_Set_Line_Count(count);
    // The control block keeps 8 bits.
    return Kxsle_Get_Line_Count();
}

void SetUpLines(uint32_t highest) {
    for (uint32_t line = 0; line <= highest; ++line) {
        Kxsle_Set_Trace_Mode(line, 1, 255);
        Kxsle_Get_Buffer(line);
    }
}

std::string MessageTimePrefix(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S: ", &tm);
    return text;
}

std::string AppendMessageLine(std::string_view current, std::string_view prefix, std::string_view message,
                              bool dropSame) {
    std::string text;
    if (dropSame) {
        // Every complete line is kept unless its text after the prefix is
        // the message; what follows the last line end (nothing, normally)
        // is dropped.
        std::size_t start = 0;
        while (true) {
            const std::size_t end = current.find("\r\n", start);
            if (end == std::string_view::npos) break;
            const std::string_view line = current.substr(start, end - start);
            // Only the length of the prefix is used, so a line with an older time still matches.
            const bool same = line.size() >= prefix.size() && line.substr(prefix.size()) == message;
            if (!same) {
                text.append(line);
                text.append("\r\n");
            }
            start = end + 2;
        }
    } else {
        text.assign(current);
    }
    text.append(prefix);
    text.append(message);
    text.append("\r\n");
    return text;
}

std::string TriggerHitText(uint64_t wParam, int64_t lParam) {
    const uint32_t line = static_cast<uint32_t>(wParam & 0xFFFF);
    const bool global = ((wParam >> 16) & 0xFFFF) != 0;
    const char* action = lParam == 0 ? "start" : lParam == 1 ? "stop" : lParam == 2 ? "save on" : "";
    return std::string("A ") + (global ? "global" : "local") + " " + action + " trigger was hit on line " +
           std::to_string(line);
}

std::string LineLogTitle(uint32_t line) {
    if (line == 0) return "System log buffer";
    return "Log buffer for line " + std::to_string(line);
}

}  // namespace traceview
