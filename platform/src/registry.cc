#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/settings.h"
#include "platform/syscalls.h"
#include "platform/text.h"

namespace platform::reg {
namespace {

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kMaxDepth = 512;
constexpr int kSchemaVersion = 1;

// The store's layout. Names are kept twice: as first written (shown) and
// folded to ASCII lower case (compared), so "QUARN" and "Quarn" meet in the
// unique index. Key ids are never reused (AUTOINCREMENT): a handle to a
// deleted key must not silently reach a newer key that got its id. The hive
// itself is id 0 and has no row. Value rows keep the order of first writing
// through their id, which is what enumeration shows.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  UNIQUE(parent, folded));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, folded));"
    "PRAGMA user_version = 1;";

enum Sql {
    kSqlBegin,
    kSqlBeginImmediate,
    kSqlCommit,
    kSqlRollback,
    kSqlUserVersion,
    kSqlFindChild,
    kSqlInsertKey,
    kSqlKeyExists,
    kSqlSetValue,
    kSqlQueryValue,
    kSqlDeleteValue,
    kSqlListValues,
    kSqlListSubKeys,
    kSqlDeleteTreeValues,
    kSqlDeleteTreeKeys,
    kSqlCount
};

// Every statement takes its input through bound parameters.
constexpr const char* kSqlText[kSqlCount] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "PRAGMA user_version",
    "SELECT id, name FROM keys WHERE parent = ?1 AND folded = ?2",
    "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)",
    "SELECT 1 FROM keys WHERE id = ?1",
    // One statement, so the write is atomic without a transaction; nothing is
    // written when the key has gone meanwhile.
    "INSERT INTO vals(key, name, folded, type, data) SELECT ?1, ?2, ?3, ?4, ?5"
    " WHERE ?1 = 0 OR EXISTS(SELECT 1 FROM keys WHERE id = ?1)"
    " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type, data = excluded.data",
    "SELECT type, data FROM vals WHERE key = ?1 AND folded = ?2",
    "DELETE FROM vals WHERE key = ?1 AND folded = ?2",
    "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id",
    "SELECT name FROM keys WHERE parent = ?1 ORDER BY folded",
    // UNION (not UNION ALL): a damaged store whose parent links form a loop
    // must still end the walk.
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
    " DELETE FROM vals WHERE key IN sub",
    "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id)"
    " DELETE FROM keys WHERE id IN sub",
};

long FromSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return kOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
        return kStoreUnavailable;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return kAccessDenied;
    case SQLITE_NOMEM:
        return kOutOfMemory;
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return kIoFailed;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISUSE:
        return kInvalidParameter;
    case SQLITE_ERROR:  // a statement that does not fit the file: not our layout
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    case SQLITE_MISMATCH:
    case SQLITE_CONSTRAINT:
        return kBadDb;
    default:
        return kStoreUnavailable;
    }
}

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

bool ValidName(std::string_view name, std::size_t maxChars) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (name.size() <= maxChars) return true;  // UTF-8 never has fewer bytes than UTF-16 units
    return ToUtf16(name).size() <= maxChars;
}

// "A\B\C" -> {"A", "B", "C"}; "" is the hive. One trailing separator is
// accepted; empty names are not.
long SplitPath(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    std::string_view rest(path);
    if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    if (rest.empty()) return path.empty() ? kOk : kInvalidParameter;
    while (true) {
        auto sep = rest.find('\\');
        std::string_view name = rest.substr(0, sep);
        if (name.empty() || !ValidName(name, kMaxKeyName)) return kInvalidParameter;
        names.emplace_back(name);
        if (names.size() > kMaxDepth) return kInvalidParameter;
        if (sep == std::string_view::npos) break;
        rest.remove_prefix(sep + 1);
    }
    return kOk;
}

// Creates the store file with the installation's access rule before SQLite
// first opens it. Losing a creation race is fine.
long CreateStoreFile(const std::string& path) {
    int fd = Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0660);
    if (fd >= 0) {
        ApplyAccess(fd, 0660);
        ::close(fd);
    } else if (errno != EEXIST) {
        return errno == EACCES ? kAccessDenied : kStoreUnavailable;
    }
    return kOk;
}

// SQLite makes the log files with the store file's mode but the creating
// process's group; every admitted account must be able to write them. By
// path, never by opening them: closing any descriptor of a file drops every
// lock this process holds on it, SQLite's included.
void ApplyAccessToLogs(const std::string& path) {
    const gid_t group = GetSettings().group;
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string p = path + suffix;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_gid != group) (void)::fchownat(AT_FDCWD, p.c_str(), static_cast<uid_t>(-1), group,
                                                 AT_SYMLINK_NOFOLLOW);
        if ((st.st_mode & 07777) != 0660) (void)::chmod(p.c_str(), 0660);
    }
}

// One connection to the store with its prepared statements.
class Store {
public:
    explicit Store(sqlite3* db) : m_db(db) {}
    ~Store() {
        for (sqlite3_stmt* s : m_stmts) sqlite3_finalize(s);
        sqlite3_close_v2(m_db);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    static long Connect(bool create, std::unique_ptr<Store>& out);

    // A prepared statement, reset and unbound when the Use ends.
    class Use {
    public:
        Use(Store& store, Sql which) : m_stmt(store.Prepare(which, m_rc)) {}
        ~Use() {
            if (m_stmt) {
                sqlite3_reset(m_stmt);
                sqlite3_clear_bindings(m_stmt);
            }
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        long error() const { return m_stmt ? kOk : FromSqlite(m_rc); }
        sqlite3_stmt* operator*() const { return m_stmt; }
        void Int(int i, int64_t v) { sqlite3_bind_int64(m_stmt, i, v); }
        void Text(int i, const std::string& v) {
            sqlite3_bind_text64(m_stmt, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        void Blob(int i, const void* p, std::size_t n) {
            // A zero-length blob bound from a null pointer would be NULL.
            if (n == 0)
                sqlite3_bind_zeroblob(m_stmt, i, 0);
            else
                sqlite3_bind_blob64(m_stmt, i, p, n, SQLITE_TRANSIENT);
        }
        // SQLITE_ROW, SQLITE_DONE or an error.
        int Step() { return sqlite3_step(m_stmt); }
        // Runs to the end; a Windows error number.
        long Run() {
            int rc;
            while ((rc = Step()) == SQLITE_ROW) {
            }
            return FromSqlite(rc);
        }

    private:
        int m_rc = SQLITE_OK;
        sqlite3_stmt* m_stmt;
    };

    long Exec(Sql which) {
        Use u(*this, which);
        if (long e = u.error()) return e;
        return u.Run();
    }
    long Changes() const { return static_cast<long>(sqlite3_changes64(m_db)); }
    sqlite3* db() const { return m_db; }

private:
    sqlite3_stmt* Prepare(Sql which, int& rc) {
        if (!m_stmts[which]) {
            rc = sqlite3_prepare_v3(m_db, kSqlText[which], -1, SQLITE_PREPARE_PERSISTENT, &m_stmts[which],
                                    nullptr);
            if (rc != SQLITE_OK) {
                sqlite3_finalize(m_stmts[which]);
                m_stmts[which] = nullptr;
            }
        }
        return m_stmts[which];
    }
    long UserVersion(int& version) {
        Use u(*this, kSqlUserVersion);
        if (long e = u.error()) return e;
        int rc = u.Step();
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        version = sqlite3_column_int(*u, 0);
        return kOk;
    }
    long InitSchema();

    sqlite3* m_db;
    sqlite3_stmt* m_stmts[kSqlCount] = {};
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Store& store) : m_store(store) {}
    ~Transaction() {
        if (m_open) m_store.Exec(kSqlRollback);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // Writers take the write lock up front: a read transaction that later
    // wants to write cannot wait for the lock in WAL mode and would fail.
    long Begin(bool write) {
        long e = m_store.Exec(write ? kSqlBeginImmediate : kSqlBegin);
        m_open = e == kOk;
        return e;
    }
    long Commit() {
        long e = m_store.Exec(kSqlCommit);
        if (e == kOk) m_open = false;
        return e;
    }

private:
    Store& m_store;
    bool m_open = false;
};

long Store::InitSchema() {
    // The journal mode is a property of the file and cannot change inside a
    // transaction; asking again when it is already WAL changes nothing. The
    // switch needs the file to itself and SQLite does not wait for that, so
    // processes that make the store at the same moment wait here, as long as
    // for any other lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    int rc;
    for (int pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 20)) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v2(m_db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr);
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            }
        sqlite3_finalize(stmt);
        if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (long e = FromSqlite(rc)) return e;

    Transaction t(*this);
    if (long e = t.Begin(true)) return e;
    int version = 0;
    if (long e = UserVersion(version)) return e;
    if (version == 0) {
        rc = sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return FromSqlite(rc);
    } else if (version != kSchemaVersion) {
        return kBadDb;
    }
    return t.Commit();
}

long Store::Connect(bool create, std::unique_ptr<Store>& out) {
    out.reset();
    std::string path = StorePath();
    if (path.empty()) return kStoreUnavailable;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == EACCES) return kAccessDenied;
        if (errno != ENOENT) return kStoreUnavailable;
        if (!create) return kNotFound;
        if (long e = CreateStoreFile(path)) return e;
    } else if (!S_ISREG(st.st_mode)) {
        return kStoreUnavailable;
    }

    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    auto store = std::make_unique<Store>(db);  // closes db on every path out
    if (rc != SQLITE_OK) {
        if (db && sqlite3_system_errno(db) == EACCES) return kAccessDenied;
        return FromSqlite(rc);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 0);
    // Keep the log files between uses: they carry the access rule given
    // when the store was made, which files SQLite re-creates would not.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    // Closing the last connection would fold the log into the file under an
    // exclusive lock, with a sync; with keys opened and closed all the time
    // that starves the other processes past their busy wait. The log is
    // folded in while writing instead (automatic checkpoints, which block
    // nobody).
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);

    int version = 0;
    if (long e = store->UserVersion(version)) return e;
    if (version == 0) {
        // A store file nobody has written to yet holds no keys.
        if (!create) return kNotFound;
        if (long e = store->InitSchema()) return e;
        ApplyAccessToLogs(path);
    } else if (version != kSchemaVersion) {
        return kBadDb;
    }
    out = std::move(store);
    return kOk;
}

long KeyExists(Store& s, int64_t id, bool& exists) {
    exists = true;
    if (id == 0) return kOk;
    Store::Use u(s, kSqlKeyExists);
    if (long e = u.error()) return e;
    u.Int(1, id);
    int rc = u.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return FromSqlite(rc);
    exists = rc == SQLITE_ROW;
    return kOk;
}

// Follows `names` from the hive inside an open transaction, creating missing
// keys when `create` is set. `display` gets the path as first written.
long Walk(Store& s, const std::vector<std::string>& names, bool create, int64_t& id, std::string& display,
          bool* created) {
    id = 0;
    display.clear();
    bool madeLast = false;
    for (const std::string& name : names) {
        std::string folded = Fold(name);
        int64_t child = -1;
        std::string shown;
        {
            Store::Use u(s, kSqlFindChild);
            if (long e = u.error()) return e;
            u.Int(1, id);
            u.Text(2, folded);
            int rc = u.Step();
            if (rc == SQLITE_ROW) {
                child = sqlite3_column_int64(*u, 0);
                const unsigned char* text = sqlite3_column_text(*u, 1);
                shown.assign(text ? reinterpret_cast<const char*>(text) : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(*u, 1)));
            } else if (rc != SQLITE_DONE) {
                return FromSqlite(rc);
            }
        }
        madeLast = false;
        if (child < 0) {
            if (!create) return kNotFound;
            Store::Use u(s, kSqlInsertKey);
            if (long e = u.error()) return e;
            u.Int(1, id);
            u.Text(2, name);
            u.Text(3, folded);
            if (long e = u.Run()) return e;
            child = sqlite3_last_insert_rowid(s.db());
            shown = name;
            madeLast = true;
        }
        id = child;
        if (!display.empty()) display += '\\';
        display += shown;
    }
    if (created) *created = madeLast;
    return kOk;
}

// Connects and finds (or makes) the key at `path`.
long OpenPath(const std::string& path, bool create, bool* created, std::unique_ptr<Store>& store, int64_t& id,
              std::string& display) {
    std::vector<std::string> names;
    if (long e = SplitPath(path, names)) return e;
    if (long e = Store::Connect(create, store)) return e;
    // Most keys asked to be created exist already: find them without the
    // write lock that other writers would have to wait for.
    {
        Transaction t(*store);
        if (long e = t.Begin(false)) return e;
        long e = Walk(*store, names, false, id, display, created);
        if (e != kNotFound || !create) return e ? e : t.Commit();
    }
    Transaction t(*store);
    if (long e = t.Begin(true)) return e;
    if (long e = Walk(*store, names, true, id, display, created)) return e;
    return t.Commit();
}

template <typename F>
long Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        return kStoreUnavailable;
    }
}

}  // namespace

struct Key::Impl {
    std::unique_ptr<Store> store;
    int64_t id = 0;
    std::string path;
    mutable std::mutex mu;
};

Key::Key(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Key::~Key() = default;

const std::string& Key::path() const { return m_impl->path; }

std::string StorePath() {
    try {
        return StatePath("registry.db");
    } catch (...) {
        return {};
    }
}

long Key::Open(const std::string& path, std::unique_ptr<Key>& out) {
    out.reset();
    return Guarded([&]() -> long {
        auto impl = std::make_unique<Impl>();
        if (long e = OpenPath(path, false, nullptr, impl->store, impl->id, impl->path)) return e;
        out.reset(new Key(std::move(impl)));
        return kOk;
    });
}

long Key::Create(const std::string& path, std::unique_ptr<Key>& out, bool* created) {
    out.reset();
    if (created) *created = false;
    return Guarded([&]() -> long {
        auto impl = std::make_unique<Impl>();
        bool made = false;
        if (long e = OpenPath(path, true, &made, impl->store, impl->id, impl->path)) return e;
        if (created) *created = made;
        out.reset(new Key(std::move(impl)));
        return kOk;
    });
}

long Key::DeleteTree(const std::string& path) {
    return Guarded([&]() -> long {
        std::vector<std::string> names;
        if (long e = SplitPath(path, names)) return e;
        if (names.empty()) return kInvalidParameter;  // the hive itself stays
        std::unique_ptr<Store> store;
        if (long e = Store::Connect(false, store)) return e;
        Transaction t(*store);
        if (long e = t.Begin(true)) return e;
        int64_t id = 0;
        std::string shown;
        if (long e = Walk(*store, names, false, id, shown, nullptr)) return e;
        for (Sql which : {kSqlDeleteTreeValues, kSqlDeleteTreeKeys}) {
            Store::Use u(*store, which);
            if (long e = u.error()) return e;
            u.Int(1, id);
            if (long e = u.Run()) return e;
        }
        return t.Commit();
    });
}

long Key::SetValue(const std::string& name, uint32_t type, const void* data, std::size_t size) {
    if (!ValidName(name, kMaxValueName) || (size > 0 && !data)) return kInvalidParameter;
    return Guarded([&]() -> long {
        std::lock_guard<std::mutex> lock(m_impl->mu);
        Store& s = *m_impl->store;
        Store::Use u(s, kSqlSetValue);
        if (long e = u.error()) return e;
        u.Int(1, m_impl->id);
        u.Text(2, name);
        u.Text(3, Fold(name));
        u.Int(4, type);
        u.Blob(5, data, size);
        if (long e = u.Run()) return e;
        return s.Changes() > 0 ? kOk : kKeyDeleted;
    });
}

long Key::SetDword(const std::string& name, uint32_t value) {
    const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return SetValue(name, kRegDword, bytes, sizeof bytes);
}

long Key::SetString(const std::string& name, const std::u16string& value) {
    return Guarded([&]() -> long {
        const std::vector<uint8_t> bytes = ToUtf16LeBytes(value);
        return SetValue(name, kRegSz, bytes.data(), bytes.size());
    });
}

long Key::QueryValue(const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                     std::size_t* size) const {
    if (!ValidName(name, kMaxValueName)) return kInvalidParameter;
    return Guarded([&]() -> long {
        std::lock_guard<std::mutex> lock(m_impl->mu);
        Store& s = *m_impl->store;
        Transaction t(s);
        if (long e = t.Begin(false)) return e;
        Store::Use u(s, kSqlQueryValue);
        if (long e = u.error()) return e;
        u.Int(1, m_impl->id);
        u.Text(2, Fold(name));
        int rc = u.Step();
        if (rc == SQLITE_DONE) {
            bool exists = true;
            if (long e = KeyExists(s, m_impl->id, exists)) return e;
            return exists ? kNotFound : kKeyDeleted;
        }
        if (rc != SQLITE_ROW) return FromSqlite(rc);
        const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(*u, 1));
        auto n = static_cast<std::size_t>(sqlite3_column_bytes(*u, 1));
        if (type) *type = static_cast<uint32_t>(sqlite3_column_int64(*u, 0));
        if (size) *size = n;
        if (data) data->assign(bytes, bytes + (bytes ? n : 0));
        return kOk;
    });
}

long Key::DeleteValue(const std::string& name) {
    if (!ValidName(name, kMaxValueName)) return kInvalidParameter;
    return Guarded([&]() -> long {
        std::lock_guard<std::mutex> lock(m_impl->mu);
        Store& s = *m_impl->store;
        Transaction t(s);
        if (long e = t.Begin(true)) return e;
        {
            Store::Use u(s, kSqlDeleteValue);
            if (long e = u.error()) return e;
            u.Int(1, m_impl->id);
            u.Text(2, Fold(name));
            if (long e = u.Run()) return e;
        }
        if (s.Changes() == 0) {
            bool exists = true;
            if (long e = KeyExists(s, m_impl->id, exists)) return e;
            return exists ? kNotFound : kKeyDeleted;
        }
        return t.Commit();
    });
}

long Key::ListValues(std::vector<Value>& out) const {
    out.clear();
    return Guarded([&]() -> long {
        std::lock_guard<std::mutex> lock(m_impl->mu);
        Store& s = *m_impl->store;
        Transaction t(s);
        if (long e = t.Begin(false)) return e;
        bool exists = true;
        if (long e = KeyExists(s, m_impl->id, exists)) return e;
        if (!exists) return kKeyDeleted;
        Store::Use u(s, kSqlListValues);
        if (long e = u.error()) return e;
        u.Int(1, m_impl->id);
        int rc;
        while ((rc = u.Step()) == SQLITE_ROW) {
            Value v;
            const unsigned char* text = sqlite3_column_text(*u, 0);
            v.name.assign(text ? reinterpret_cast<const char*>(text) : "",
                          static_cast<std::size_t>(sqlite3_column_bytes(*u, 0)));
            v.type = static_cast<uint32_t>(sqlite3_column_int64(*u, 1));
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(*u, 2));
            auto n = static_cast<std::size_t>(sqlite3_column_bytes(*u, 2));
            if (bytes) v.data.assign(bytes, bytes + n);
            out.push_back(std::move(v));
        }
        if (long e = FromSqlite(rc)) {
            out.clear();
            return e;
        }
        return kOk;
    });
}

long Key::ListSubKeys(std::vector<std::string>& out) const {
    out.clear();
    return Guarded([&]() -> long {
        std::lock_guard<std::mutex> lock(m_impl->mu);
        Store& s = *m_impl->store;
        Transaction t(s);
        if (long e = t.Begin(false)) return e;
        bool exists = true;
        if (long e = KeyExists(s, m_impl->id, exists)) return e;
        if (!exists) return kKeyDeleted;
        Store::Use u(s, kSqlListSubKeys);
        if (long e = u.error()) return e;
        u.Int(1, m_impl->id);
        int rc;
        while ((rc = u.Step()) == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(*u, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(*u, 0)));
        }
        if (long e = FromSqlite(rc)) {
            out.clear();
            return e;
        }
        return kOk;
    });
}

}  // namespace platform::reg
