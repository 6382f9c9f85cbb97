/*
 * Turns typed text into the registry bytes stored for a value, and turns stored bytes back into
 * text for display or export. On the way in, ParseTypeName picks the type that ParseData needs to
 * read the text; on the way out, ShowData and ExportLine choose a readable form when the bytes fit
 * it and otherwise fall back to hexadecimal. The functions keep no state between calls. The
 * parsers report bad input through their return value, which the caller must check before using
 * the result.
 */
#include "regtext.h"

#include <cstdio>

#include "platform/registry.h"
#include "platform/text.h"

namespace kxreg {
namespace {

using platform::EqualsNoCase;
namespace reg = platform::reg;

// Accepts the digits of both bases, so a decimal reader must also refuse a result of 10 or more,
// as ParseData does. Other characters give -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// Quoted for an export line; the same escapes read back unambiguously.
std::string Quoted(std::string_view text) {
    // A backslash goes in front of each quote and each backslash: a"b\c becomes "a\"b\\c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool WellFormed(std::u16string_view units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            // Step over the low half just checked, or the next pass would take it for an unpaired
            // one.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string StripHive(std::string_view path) {
    for (std::string_view hive : {"HKEY_LOCAL_MACHINE", "HKLM"}) {
        // The hive must be followed by a backslash or the end, so HKLMX\A stays whole. Only one
        // hive is taken off: HKLM\HKLM\A gives HKLM\A.
        if (StartsNoCase(path, hive) && (path.size() == hive.size() || path[hive.size()] == '\\')) {
            path.remove_prefix(hive.size());
            if (!path.empty()) path.remove_prefix(1);
            break;
        }
    }
    return std::string(path);
}

std::string ShownPath(const std::string& path) {
    return path.empty() ? "HKEY_LOCAL_MACHINE" : "HKEY_LOCAL_MACHINE\\" + path;
}

bool ParseTypeName(std::string_view name, uint32_t& type) {
    if (StartsNoCase(name, "REG_")) name.remove_prefix(4);
    if (EqualsNoCase(name, "sz")) {
        type = reg::kRegSz;
    } else if (EqualsNoCase(name, "dword")) {
        type = reg::kRegDword;
    } else if (EqualsNoCase(name, "binary")) {
        type = reg::kRegBinary;
    } else {
        // The caller's type keeps its old value here.
        return false;
    }
    return true;
}

std::string TypeName(uint32_t type) {
    static const char* const names[] = {"REG_NONE",  "REG_SZ",        "REG_EXPAND_SZ",
                                        "REG_BINARY", "REG_DWORD",     "REG_DWORD_BIG_ENDIAN",
                                        "REG_LINK",  "REG_MULTI_SZ",  "REG_RESOURCE_LIST",
                                        "REG_FULL_RESOURCE_DESCRIPTOR", "REG_RESOURCE_REQUIREMENTS_LIST",
                                        "REG_QWORD"};
    // The type number is the index, so the order of the names matters: 11 gives REG_QWORD, 12
    // gives REG_12.
    if (type < sizeof names / sizeof names[0]) return names[type];
    return "REG_" + std::to_string(type);
}

bool ParseData(uint32_t type, std::string_view text, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    if (type == reg::kRegSz) {
        std::u16string units = platform::ToUtf16(text);
        // Converting back must give the same text; a difference means the input was malformed. A
        // zero inside is refused because DecodeString would end the text there.
        if (platform::ToUtf8(units) != text || units.find(u'\0') != std::u16string::npos) {
            error = "the text is not valid UTF-8 (or holds a zero character)";
            return false;
        }
        out = platform::ToUtf16LeBytes(units);
        return true;
    }
    if (type == reg::kRegDword) {
        uint64_t v = 0;
        std::string_view digits = text;
        int base = 10;
        if (StartsNoCase(digits, "0x")) {
            digits.remove_prefix(2);
            base = 16;
        }
        if (digits.empty()) {
            error = "a dword is a number from 0 to 4294967295 (or 0x0 to 0xffffffff)";
            return false;
        }
        for (char c : digits) {
            int d = HexDigit(c);
            // The limit is tested after each digit, so v is at most 0xFFFFFFFF before the next
            // multiplication and cannot overflow 64 bits. 4294967296 is refused at its last digit,
            // and decimal 12a at the a, whose value 10 is not below the base.
            if (d < 0 || d >= base || (v = v * base + d) > 0xFFFFFFFFull) {
                error = "a dword is a number from 0 to 4294967295 (or 0x0 to 0xffffffff)";
                return false;
            }
        }
        // Lowest byte first: 10 is stored as 0a 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return true;
    }
    if (type == reg::kRegBinary) {
        // The first digit of an unfinished byte, or -1 between bytes. Thus "01 02" gives two
        // bytes, while "0 1" fails at the space. Empty text succeeds with no bytes.
        int high = -1;
        for (char c : text) {
            int d = HexDigit(c);
            if ((c == ' ' || c == ',' || c == ':') && high < 0) continue;  // between bytes only
            if (d < 0) {
                error = "binary data is hexadecimal digits, two per byte";
                out.clear();
                return false;
            }
            if (high < 0) {
                high = d;
            } else {
                out.push_back(static_cast<uint8_t>(high << 4 | d));
                high = -1;
            }
        }
        // A digit is left without its partner, as in 012.
        if (high >= 0) {
            error = "binary data is hexadecimal digits, two per byte";
            out.clear();
            return false;
        }
        return true;
    }
    error = "kxreg sets only sz, dword and binary values";
    return false;
}

bool DecodeString(const std::vector<uint8_t>& data, std::string& utf8) {
    if (data.size() % 2 != 0) return false;
    std::u16string units = platform::FromUtf16LeBytes(data);
    // Cut at the terminator before checking surrogates, so leftover bytes after it cannot make the
    // text invalid. Data without a terminator is taken whole.
    auto end = units.find(u'\0');
    if (end != std::u16string::npos) units.resize(end);
    if (!WellFormed(units)) return false;
    utf8 = platform::ToUtf8(units);
    return true;
}

std::string Hex(const std::vector<uint8_t>& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Data that does not fit its type, such as a dword of three bytes, is shown as plain hexadecimal.
std::string ShowData(uint32_t type, const std::vector<uint8_t>& data) {
    if (type == reg::kRegSz) {
        std::string text;
        if (DecodeString(data, text)) return text;
    } else if (type == reg::kRegDword && data.size() == 4) {
        // The top byte is widened before the shift, because 0x80 or more shifted by 24 does not
        // fit a signed int.
        uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%08x (%u)", v, v);
        return buf;
    }
    return Hex(data);
}

std::string ExportLine(const std::string& name, uint32_t type, const std::vector<uint8_t>& data) {
    std::string line = name.empty() ? "@" : Quoted(name);
    line += '=';
    // The size test also guarantees that back() has a unit to look at.
    if (type == reg::kRegSz && data.size() >= 2 && data.size() % 2 == 0) {
        // Only text that reads back as exactly these bytes: one terminator at
        // the end, nothing that would break the line.
        std::u16string units = platform::FromUtf16LeBytes(data);
        if (units.back() == 0 && units.find(u'\0') == units.size() - 1) {
            units.pop_back();
            bool plain = WellFormed(units);
            for (char16_t c : units)
                if (c < 0x20 || c == 0x7F) plain = false;
            if (plain) return line + Quoted(platform::ToUtf8(units));
        }
    }
    if (type == reg::kRegDword && data.size() == 4) {
        char buf[16];
        uint32_t v = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        std::snprintf(buf, sizeof buf, "%08x", v);
        return line + "dword:" + buf;
    }
    if (type == reg::kRegBinary) {
        line += "hex:";
    } else {
        char buf[24];
        // The type number is written in hexadecimal, so type 11 becomes hex(b):.
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        line += buf;
    }
    // Long data continues on indented lines, each broken after a comma.
    std::size_t column = line.size();
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0) {
            line += ',';
            ++column;
            // A full continuation line holds 25 bytes: two spaces and 25 times three characters
            // reach column 77, the first such end at or past 76.
            if (column >= 76) {
                line += "\\\n  ";
                column = 2;
            }
        }
        line += digits[data[i] >> 4];
        line += digits[data[i] & 15];
        column += 2;
    }
    return line;
}

}  // namespace kxreg
