// Arbitrary bytes as a .trc file: the reader and both output forms.
#include <cstddef>
#include <cstdint>
#include <string>

#include "trcread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    utlogdump::TrcFile file;
    std::string error;
    if (!utlogdump::ParseTrc(data, size, file, error)) return 0;
    for (const utlogdump::TrcRecord& r : file.records) {
        volatile std::size_t n = utlogdump::FormatText(r).size() + utlogdump::FormatJson(r).size();
        (void)n;
    }
    return 0;
}
