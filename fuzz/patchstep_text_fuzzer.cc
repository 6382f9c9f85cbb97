// Message templates (the engine's string table) and Windows paths (the
// engine's source directory and patch version) as the patch step takes them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "stepio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::u16string text;
    for (std::size_t i = 0; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::u16string half = text.substr(0, text.size() / 2);
    const std::u16string out = patchstep::Format(text, {half, u"x", patchstep::Num(int64_t(size))});
    if (out.size() > text.size() + 3 * (half.size() + 32)) __builtin_trap();
    std::string mapped;
    if (patchstep::MapWindowsPath(text, mapped) == 0 && mapped.find("/../") != std::string::npos) __builtin_trap();
    return 0;
}
