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
// 14 out of memory, 87 invalid parameter, 234 more data, 1009 store corrupt,
// 1016 store input/output failed (disk full), 1018 the key was deleted while
// open, 1021 store unavailable (cannot be opened or locked). No call throws.
// A store file that does not exist yet holds no keys: opening and reading
// report "not found" without creating it; Create makes it.
// A locked store gives up after a short busy wait (kBusyTimeoutMs), so that a
// trace writer that reloads its settings is never held up for long.
#include "platform/api.h"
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
constexpr long kOutOfMemory = 14;
constexpr long kInvalidParameter = 87;
constexpr long kMoreData = 234;
constexpr long kNoMoreItems = 259;
constexpr long kBadDb = 1009;
constexpr long kIoFailed = 1016;
constexpr long kKeyDeleted = 1018;
constexpr long kStoreUnavailable = 1021;

constexpr int kBusyTimeoutMs = 200;

struct Value {
    std::string name;  // as first written
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// A Key holds its own connection to the store; it may be used from several
// threads (calls are serialised) but is not carried across fork().
// Key names are at most 255 characters, value names 16383, paths 512 levels
// deep; the empty path is the hive itself.
class KXPLATFORM_API Key {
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
    // Values in the order they were first written.
    long ListValues(std::vector<Value>& out) const;
    // Names of the direct sub-keys as first written, sorted without regard
    // to ASCII case.
    long ListSubKeys(std::vector<std::string>& out) const;

    // The key's path with each name as first written ("" for the hive).
    const std::string& path() const;

private:
    struct Impl;
    explicit Key(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Path of the store file for this installation.
KXPLATFORM_API std::string StorePath();

}  // namespace platform::reg
