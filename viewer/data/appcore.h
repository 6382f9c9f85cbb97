#pragma once
// What the viewer's application object and main window decide, without
// widgets: the command-line option, the line count at start, the message
// bar's text and the trigger-hit line.
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace traceview {

// The process's command line as one text (arguments joined by blanks),
// cut to the 259 characters the option scan looks at.
std::string CommandLineText(int argc, const char* const* argv);

// The number after the first " -a " (blank, -a, blank), read as a decimal
// conversion reads it (leading blanks skipped, a sign, digits); 0 when the
// option is missing or no digits follow.
int32_t ParseSizeEntryMode(std::string_view commandLine);

// The line count: the control block's, else the registry's "NumLines" of
// SOFTWARE\Velmor\QUARN\KXSLEE (0 when missing), stored in the control block.
uint32_t ReadLineCount();
// Switches tracing on with all levels for lines 0..highest and maps their
// buffers in this process.
void SetUpLines(uint32_t highest);

// "MM/DD/YYYY HH:MM:SS: " in local time: the prefix of every message line.
std::string MessageTimePrefix(std::time_t when);

// The message bar's text after adding `message` with its time prefix. With
// `dropSame`, earlier lines whose text after the prefix is the same message
// are removed first. Lines end with "\r\n".
std::string AppendMessageLine(std::string_view current, std::string_view prefix, std::string_view message,
                              bool dropSame);

// The message bar line of a trigger hit: wParam holds the line in bits 0..15
// and a global flag above; lParam the action.
std::string TriggerHitText(uint64_t wParam, int64_t lParam);

// Title of a live log window.
std::string LineLogTitle(uint32_t line);

}  // namespace traceview
