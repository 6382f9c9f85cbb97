#pragma once
// The machine-wide registry: a store with the Windows registry's behaviour.
//
// Keys form a tree under the local machine hive; paths are written with '\'
// ("SOFTWARE\Velmor\Quarn\KXSLEE"). Names of keys and values compare without
// regard to ASCII case. Values are typed and kept as the bytes Windows keeps
// (REG_SZ: UTF-16LE with its terminating zero; REG_BINARY; REG_DWORD: 4 bytes
// little-endian). The store is one SQLite database, "<stateDir>/registry.db",
// safe for many processes at once (WAL, busy timeout); every write is atomic.
// Results are Windows error numbers: 0 success, 2 not found, 5 access denied,
// 87 invalid parameter, 234 more data, 1009 store corrupt, 1021 store
// unavailable (cannot be opened or locked).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::reg {

constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

constexpr long kOk = 0;
constexpr long kNotFound = 2;
constexpr long kAccessDenied = 5;
constexpr long kInvalidParameter = 87;
constexpr long kMoreData = 234;
constexpr long kNoMoreItems = 259;
constexpr long kBadDb = 1009;
constexpr long kStoreUnavailable = 1021;

struct Value {
    std::string name;  // as first written
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

class Key {
public:
    ~Key();
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    // Opens an existing key.
    static long Open(const std::string& path, std::unique_ptr<Key>& out);
    // Opens the key, creating it and its parents when missing; `created`
    // (when not null) says whether it was created now.
    static long Create(const std::string& path, std::unique_ptr<Key>& out, bool* created = nullptr);
    // Deletes a key and everything below it.
    static long DeleteTree(const std::string& path);

    long SetValue(const std::string& name, uint32_t type, const void* data, std::size_t size);
    long SetDword(const std::string& name, uint32_t value);
    long SetString(const std::string& name, const std::u16string& value);  // REG_SZ
    // Reads a value. `data` may be null to ask for type and size only.
    long QueryValue(const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                    std::size_t* size = nullptr) const;
    long DeleteValue(const std::string& name);
    long ListValues(std::vector<Value>& out) const;
    long ListSubKeys(std::vector<std::string>& out) const;

    const std::string& path() const;

private:
    struct Impl;
    explicit Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Path of the store file for this installation.
std::string StorePath();

}  // namespace platform::reg
