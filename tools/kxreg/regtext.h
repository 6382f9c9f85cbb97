#pragma once
// How kxreg reads typed data from its command line and writes values as
// text. Kept apart from the program so the parsers can be tested and fuzzed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kxreg {

// "HKLM\A\B", "HKEY_LOCAL_MACHINE\A\B" and "A\B" all name key "A\B"; the
// hive alone is "".
std::string StripHive(std::string_view path);
// The key as shown to people: "HKEY_LOCAL_MACHINE\A\B".
std::string ShownPath(const std::string& path);

// "sz", "dword", "binary" (any case, with or without "REG_").
bool ParseTypeName(std::string_view name, uint32_t& type);
// "REG_SZ", "REG_DWORD", ..., or "REG_<number>" for a type without a name.
std::string TypeName(uint32_t type);

// The bytes the store keeps for `text` given as `type`: REG_SZ from UTF-8
// text (UTF-16LE with its terminating zero), REG_DWORD from decimal or 0x
// hexadecimal, REG_BINARY from pairs of hexadecimal digits, optionally
// separated by spaces, commas or colons. False with a reason otherwise.
bool ParseData(uint32_t type, std::string_view text, std::vector<uint8_t>& out, std::string& error);

// A REG_SZ value's text up to its terminator; false when the bytes are not
// UTF-16 text (odd length, unpaired surrogate).
bool DecodeString(const std::vector<uint8_t>& data, std::string& utf8);

// The data as shown by "query": text, 0x0000000a (10), or hexadecimal.
std::string ShowData(uint32_t type, const std::vector<uint8_t>& data);
// All bytes as contiguous hexadecimal digits (what "set --type binary" takes).
std::string Hex(const std::vector<uint8_t>& data);

// One value as an export line: "Name"="text", "Name"=dword:0000000a,
// "Name"=hex:01,02 or "Name"=hex(N):..., with @ for the unnamed value.
// Anything that would not read back as the same bytes is written as hex.
std::string ExportLine(const std::string& name, uint32_t type, const std::vector<uint8_t>& data);

}  // namespace kxreg
