#pragma once
// GAM names: application modules are shown by name instead of by number
// wherever a person reads trace records.
//
// The table is an ordered list of {id, name} entries. Neither ids nor names
// need be unique: both look-ups take the first entry in list order. It is
// filled with the 63 built-in entries, edited by the viewer, and kept in the
// names file, whose bytes are (all little-endian, nothing else, no header):
//   count     16 bits; or 0xFFFF and then the count as 32 bits
//   per entry id 32 bits; name length as one byte (< 0xFF), or 0xFF and the
//             length as 16 bits (< 0xFFFE), or 0xFF, 0xFFFF and the length
//             as 32 bits; then the name's bytes, no terminator
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tracetext {

struct GamName {
    uint32_t id;
    std::string name;
    bool operator==(const GamName&) const = default;
};

// The built-in entries, in their list order.
struct BuiltInGamName {
    uint32_t id;
    const char* name;
};
const BuiltInGamName* BuiltInGamNames(std::size_t& count);

class CGamNameTable {
public:
    CGamNameTable() = default;
    // A table holding the built-in entries.
    static const CGamNameTable& BuiltIn();

    void FillBuiltIn();  // clears, then appends the built-in entries
    void Clear();
    void Add(uint32_t id, std::string name);  // appends
    bool RemoveAt(std::size_t index);         // false when there is no such entry

    const std::vector<GamName>& Entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }

    // The name of the first entry with this id, or null. Ids compare as the
    // unsigned 32-bit values the table keeps.
    const std::string* FindGamName(int32_t gamId) const {
        const uint32_t id = static_cast<uint32_t>(gamId);
        if (id - m_denseFrom < m_dense.size()) {
            const int32_t at = m_dense[id - m_denseFrom];
            return at < 0 ? nullptr : &m_entries[static_cast<std::size_t>(at)].name;
        }
        return FindSparse(id);
    }
    // The id of the first entry whose name is exactly `name` (case
    // included), or 0 when there is none.
    uint32_t FindGamId(std::string_view name) const;

    // The names file's bytes for this table.
    std::string Serialize() const;
    // Reads a names file. A truncated, corrupt or oversized file (more than
    // `maxEntries` entries or names longer than `maxName` bytes) is refused:
    // false with `error` saying why, and `out` is left alone.
    static bool Parse(std::string_view bytes, CGamNameTable& out, std::string& error,
                      std::size_t maxEntries = 1u << 20, std::size_t maxName = 4096);

private:
    void Reindex();
    const std::string* FindSparse(uint32_t id) const;

    std::vector<GamName> m_entries;
    // The first entry of each id: a direct table over the ids' span when it
    // is small (the built-in ids lie in 15000..18275, plus 0), else a map.
    uint32_t m_denseFrom = 0;
    std::vector<int32_t> m_dense;
    std::unordered_map<uint32_t, std::size_t> m_sparse;
};

}  // namespace tracetext
