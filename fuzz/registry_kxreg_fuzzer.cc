// kxreg's text conversions: data typed by an administrator is parsed, and
// whatever bytes another process stored are shown and exported. Exported
// lines must read back as exactly the stored bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "regtext.h"

namespace reg = platform::reg;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The data part of an export line back to bytes.
void ReadBack(const std::string& line, uint32_t type, const std::vector<uint8_t>& data) {
    const std::string prefix = "\"v\"=";
    Check(line.compare(0, prefix.size(), prefix) == 0);
    std::string rest = line.substr(prefix.size());
    std::vector<uint8_t> back;
    std::string error;
    if (rest[0] == '"') {
        Check(type == reg::kRegSz && rest.back() == '"');
        std::string text;
        for (std::size_t i = 1; i + 1 < rest.size(); ++i) {
            if (rest[i] == '\\') ++i;
            text += rest[i];
        }
        Check(kxreg::ParseData(reg::kRegSz, text, back, error));
    } else if (rest.rfind("dword:", 0) == 0) {
        Check(type == reg::kRegDword);
        Check(kxreg::ParseData(reg::kRegDword, "0x" + rest.substr(6), back, error));
    } else {
        auto colon = rest.find(':');
        Check(colon != std::string::npos && rest.rfind("hex", 0) == 0);
        std::string hex;
        for (std::size_t i = colon + 1; i < rest.size(); ++i)
            if (rest[i] != '\\' && rest[i] != '\n') hex += rest[i];
        Check(kxreg::ParseData(reg::kRegBinary, hex, back, error));
    }
    Check(back == data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = bytes[0];
    ++bytes;
    --size;
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    // Parsing command-line data; what parses must show and export faithfully.
    static const uint32_t types[] = {reg::kRegSz, reg::kRegDword, reg::kRegBinary, reg::kRegNone};
    const uint32_t parseType = types[mode % 4];
    std::vector<uint8_t> parsed;
    std::string error;
    if (kxreg::ParseData(parseType, text, parsed, error)) {
        Check(parseType != reg::kRegNone && error.empty());
        if (parseType == reg::kRegSz) {
            std::string shown;
            Check(kxreg::DecodeString(parsed, shown) && shown == text);
        }
        if (parseType == reg::kRegBinary) {
            std::vector<uint8_t> again;
            Check(kxreg::ParseData(reg::kRegBinary, kxreg::Hex(parsed), again, error) && again == parsed);
        }
        ReadBack(kxreg::ExportLine("v", parseType, parsed), parseType, parsed);
    } else {
        Check(!error.empty() && parsed.empty());
    }

    // Stored bytes of any type, as another process may have written them.
    const uint32_t storedType = (mode >> 2) % 13;
    const std::vector<uint8_t> data(bytes, bytes + size);
    (void)kxreg::ShowData(storedType, data);
    ReadBack(kxreg::ExportLine("v", storedType, data), storedType, data);
    (void)kxreg::ExportLine(text, storedType, data);
    (void)kxreg::StripHive(text);
    return 0;
}
