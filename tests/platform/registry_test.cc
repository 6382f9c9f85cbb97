// The registry store: Windows registry behaviour on the real SQLite store,
// across real processes (this program runs itself as the helper process).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "../support/child_process.h"

namespace reg = platform::reg;
using Bytes = std::vector<uint8_t>;

namespace {

// ---- helper process modes -------------------------------------------------

// Writes and reads `count` values and races to create `count` keys that the
// other writer creates too; exits non-zero on the first call that fails.
int RunWriter(const std::string& tag, int count) {
    // Counts only the raced keys this process was told it created; the parent adds both writers'
    // counts.
    int created = 0;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<reg::Key> key;
        // The shared key is opened anew on every pass, so both writers keep contending for the key
        // lookup as well as for the values.
        if (reg::Key::Create("Conc\\Shared", key) != reg::kOk) return 10;
        const std::string name = tag + "_" + std::to_string(i);
        if (key->SetDword(name, static_cast<uint32_t>(i)) != reg::kOk) return 11;
        uint32_t type = 0;
        Bytes data;
        if (key->QueryValue(name, &type, &data) != reg::kOk) return 12;
        // A DWORD is stored low byte first. For i = 149 the four bytes are 149, 0, 0, 0; the two
        // upper bytes stay zero for counts below 65536.
        if (type != reg::kRegDword || data != Bytes{uint8_t(i), uint8_t(i >> 8), 0, 0}) return 13;
        std::vector<reg::Value> values;
        if (key->ListValues(values) != reg::kOk) return 14;
        bool made = false;
        std::unique_ptr<reg::Key> raced;
        // Both writers use the same names K0, K1 and so on, whatever their tag, so each create may
        // meet the other's.
        if (reg::Key::Create("Conc\\Race\\K" + std::to_string(i), raced, &made) != reg::kOk) return 15;
        created += made;
    }
    std::unique_ptr<reg::Key> key;
    if (reg::Key::Create("Conc\\Created", key) != reg::kOk) return 16;
    // The count is left in the store under the tag, since the exit status is needed to tell which
    // call failed (10 to 17).
    return key->SetDword(tag, static_cast<uint32_t>(created)) == reg::kOk ? 0 : 17;
}

// Holds the store locked until its standard input closes.
int RunLocker() {
    // Opens the file with SQLite directly, past the registry code, so the lock belongs to an
    // independent connection.
    sqlite3* db = nullptr;
    if (sqlite3_open(reg::StorePath().c_str(), &db) != SQLITE_OK) return 20;
    // With a write-ahead log, BEGIN EXCLUSIVE alone still lets other connections read. The
    // exclusive locking mode, set before the first access, shuts readers out too. The SELECT needs
    // the keys table, so the store must exist before this helper starts.
    if (sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM keys;", nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return 21;
    std::printf("locked\n");
    // Output to a pipe is buffered in blocks, so without the flush the parent would wait for a
    // line that never arrives.
    std::fflush(stdout);
    char c;
    // Bytes that arrive are ignored; read returns 0 at end of input, which ends the hold.
    while (read(0, &c, 1) > 0) {
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

// This program again, as a second process in one of the modes above.
kxtest::Child Spawn(const std::vector<std::string>& args) {
    // The link resolves to the running test binary, so the helper needs no path of its own and
    // main picks the mode from the arguments.
    std::vector<std::string> argv{"/proc/self/exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ChildOptions options;
    options.talk = true;  // the locker holds on until its input closes
    return kxtest::Child(argv, options);
}

// ---- fixture --------------------------------------------------------------

class Registry : public ::testing::Test {
protected:
    // The store is cleared on both sides of a test, so leftovers of an aborted run cannot reach
    // the first test and no test sees another's keys.
    void SetUp() override { RemoveStore(); }
    void TearDown() override { RemoveStore(); }
    static void RemoveStore() {
        // The log files go together with the main file. A file that is not there makes unlink
        // fail, which is ignored.
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((reg::StorePath() + suffix).c_str());
    }
    // A failed create is recorded but does not stop the caller, which then gets a null pointer.
    static std::unique_ptr<reg::Key> Create(const std::string& path, bool* created = nullptr) {
        std::unique_ptr<reg::Key> key;
        EXPECT_EQ(reg::Key::Create(path, key, created), reg::kOk) << path;
        return key;
    }
    // The handle is dropped on return, so this tells only whether the path can be opened.
    static long OpenResult(const std::string& path) {
        std::unique_ptr<reg::Key> key;
        return reg::Key::Open(path, key);
    }
    // The bytes replace the whole file, and embedded zeros are kept because the length comes from
    // the string. A failed assertion leaves only this helper, not the test that called it.
    static void WriteFile(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

TEST_F(Registry, KeysAndValuesMeetWithoutRegardToCase) {
    bool created = false;
    auto first = Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE", &created);
    EXPECT_TRUE(created);
    auto second = Create("SOFTWARE\\Velmor\\QUARN\\KXSLEE", &created);
    EXPECT_FALSE(created) << "one key, whatever the case of its path";
    EXPECT_EQ(second->path(), "SOFTWARE\\Velmor\\Quarn\\KXSLEE") << "names stay as first written";

    ASSERT_EQ(first->SetDword("NumLines", 8), reg::kOk);
    // This must hit the value written through the other handle: afterwards there is one value,
    // named "NumLines" as first written, holding 9 rather than 8.
    ASSERT_EQ(second->SetDword("NUMLINES", 9), reg::kOk);
    std::unique_ptr<reg::Key> third;
    // One trailing backslash is accepted, and the lower-case path leads to the same key.
    ASSERT_EQ(reg::Key::Open("software\\velmor\\quarn\\kxslee\\", third), reg::kOk);
    uint32_t type = 0;
    Bytes data;
    ASSERT_EQ(third->QueryValue("numlines", &type, &data), reg::kOk);
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(data, (Bytes{9, 0, 0, 0}));
    std::vector<reg::Value> values;
    ASSERT_EQ(third->ListValues(values), reg::kOk);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "NumLines");

    // Only ASCII letters fold, as the C locale does.
    Create("SOFTWARE\\\xC3\x84");  // "Ä"
    // The two letters differ in their second UTF-8 byte, 0x84 against 0xA4, and bytes outside
    // ASCII are compared as they are.
    EXPECT_EQ(OpenResult("SOFTWARE\\\xC3\xA4"), reg::kNotFound);  // "ä"
    EXPECT_EQ(OpenResult("software\\\xC3\x84"), reg::kOk);

    std::unique_ptr<reg::Key> software;
    ASSERT_EQ(reg::Key::Open("SOFTWARE", software), reg::kOk);
    std::vector<std::string> subKeys;
    ASSERT_EQ(software->ListSubKeys(subKeys), reg::kOk);
    // The second spelling of the path added no second "Velmor", and the non-ASCII name sorts after
    // it because 0xC3 is greater than 'V'.
    EXPECT_EQ(subKeys, (std::vector<std::string>{"Velmor", "\xC3\x84"}));
}

TEST_F(Registry, ValuesKeepTheBytesWindowsKeeps) {
    auto key = Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE");
    // The zero in the middle shows that binary data is kept by its length and is not cut like a C
    // string.
    const uint8_t raw[] = {0x41, 0x00, 0x42};
    struct Case {
        const char* name;
        std::function<long()> write;
        uint32_t type;
        Bytes bytes;
    } cases[] = {
        {"Text", [&] { return key->SetString("Text", u"ab\u00e9"); }, reg::kRegSz, {'a', 0, 'b', 0, 0xE9, 0, 0, 0}},
        {"Empty", [&] { return key->SetString("Empty", u""); }, reg::kRegSz, {0, 0}},
        {"Dword", [&] { return key->SetDword("Dword", 0x01020304); }, reg::kRegDword, {4, 3, 2, 1}},
        {"Bin", [&] { return key->SetValue("Bin", reg::kRegBinary, raw, sizeof raw); }, reg::kRegBinary,
         {0x41, 0, 0x42}},
        {"NoBytes", [&] { return key->SetValue("NoBytes", reg::kRegBinary, nullptr, 0); }, reg::kRegBinary, {}},
        {"Unterminated", [&] { return key->SetValue("Unterminated", reg::kRegSz, raw, 2); }, reg::kRegSz,
         {0x41, 0}},
        {"", [&] { return key->SetValue("", 11, raw, 1); }, 11, {0x41}},
    };
    // Writing in table order lets the listing be compared by index below. SetString adds the
    // terminator: three UTF-16 units become eight bytes, and an empty text becomes two. SetValue
    // adds nothing, so the two bytes of "Unterminated" stay two. The empty name and the type
    // number 11 are stored like the others.
    for (const Case& c : cases) ASSERT_EQ(c.write(), reg::kOk) << c.name;

    std::vector<reg::Value> values;
    ASSERT_EQ(key->ListValues(values), reg::kOk);
    ASSERT_EQ(values.size(), std::size(cases));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(values[i].name, c.name) << "first-written order";
        EXPECT_EQ(values[i].type, c.type) << c.name;
        EXPECT_EQ(values[i].data, c.bytes) << c.name;
        uint32_t type = 99;
        std::size_t size = 99;
        // Without a data buffer the query still reports type and size. Both start at 99 so that an
        // output left unwritten is noticed, even for the value with no bytes.
        ASSERT_EQ(key->QueryValue(c.name, &type, nullptr, &size), reg::kOk) << c.name;
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.bytes.size());
    }

    // Rewriting with another type replaces type and bytes but keeps the place.
    ASSERT_EQ(key->SetDword("TEXT", 7), reg::kOk);
    ASSERT_EQ(key->ListValues(values), reg::kOk);
    // The listing still shows the first spelling at index 0, although the rewrite used "TEXT".
    EXPECT_EQ(values[0].name, "Text");
    EXPECT_EQ(values[0].type, reg::kRegDword);
    EXPECT_EQ(values[0].data, (Bytes{7, 0, 0, 0}));
}

TEST_F(Registry, CreateReportsWhetherTheKeyIsNew) {
    bool created = false;
    // The flag speaks of the last part of the path only; A and B are made silently on the way to
    // C.
    auto deep = Create("A\\B\\C", &created);
    EXPECT_TRUE(created);
    EXPECT_EQ(OpenResult("A\\B"), reg::kOk) << "parents are made on the way";
    Create("A\\B", &created);
    EXPECT_FALSE(created) << "a parent made on the way exists afterwards";
    Create("a\\b\\c", &created);
    EXPECT_FALSE(created);
    // The empty path names the hive itself, so creating it succeeds and reports nothing new.
    Create("", &created);
    EXPECT_FALSE(created) << "the hive always exists";
}

TEST_F(Registry, WhatIsMissingIsNotFound) {
    // No store file yet: readers say "not found" and leave no file behind.
    EXPECT_EQ(OpenResult("SOFTWARE\\Velmor"), reg::kNotFound);
    EXPECT_EQ(reg::Key::DeleteTree("SOFTWARE"), reg::kNotFound);
    struct stat st {};
    // Neither the open nor the delete before this may have made the file; only Create brings a
    // store into being.
    EXPECT_NE(stat(reg::StorePath().c_str(), &st), 0);

    auto key = Create("SOFTWARE\\Velmor");
    EXPECT_EQ(OpenResult("SOFTWARE\\Velmor\\Quarn"), reg::kNotFound);
    // "Velmo" is a prefix of an existing name, so this fails if names are matched by their
    // beginning.
    EXPECT_EQ(OpenResult("SOFTWARE\\Velmo"), reg::kNotFound);
    EXPECT_EQ(reg::Key::DeleteTree("SOFTWARE\\Other"), reg::kNotFound);
    uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(key->QueryValue("Nothing", &type, &data), reg::kNotFound);
    EXPECT_EQ(key->DeleteValue("Nothing"), reg::kNotFound);
}

TEST_F(Registry, MalformedNamesAreInvalidParameters) {
    // One part of a key path may have 255 characters: 256 is refused here, and 255 is accepted
    // further down.
    const std::string tooLong(256, 'k');
    const std::string longest(255, 'k');
    // The explicit length keeps the zero byte inside the string; without it the name would end
    // after "a".
    const std::string withZero("a\0b", 3);
    // Empty parts are refused in the middle and at the start, and a lone backslash is not taken as
    // the hive. Create and Open must agree on each path.
    for (const std::string& path : {std::string("A\\\\B"), std::string("\\A"), std::string("\\"), "A\\" + tooLong,
                                    withZero}) {
        std::unique_ptr<reg::Key> key;
        EXPECT_EQ(reg::Key::Create(path, key), reg::kInvalidParameter) << path;
        EXPECT_EQ(reg::Key::Open(path, key), reg::kInvalidParameter) << path;
    }
    auto key = Create("A\\" + longest);
    EXPECT_EQ(key->SetDword(withZero, 1), reg::kInvalidParameter);
    // A null pointer is refused only when the size claims bytes; null with size 0 is a valid empty
    // value.
    EXPECT_EQ(key->SetValue("x", reg::kRegBinary, nullptr, 4), reg::kInvalidParameter);
    // Value names have a higher limit than key names: 16383 characters pass and 16384 do not.
    EXPECT_EQ(key->SetDword(std::string(16384, 'v'), 1), reg::kInvalidParameter);
    EXPECT_EQ(key->SetDword(std::string(16383, 'v'), 1), reg::kOk);
    EXPECT_EQ(reg::Key::DeleteTree(""), reg::kInvalidParameter) << "the hive is not deleted";
}

TEST_F(Registry, DeleteTreeTakesTheKeyAndAllBelowIt) {
    auto doomed = Create("A\\B");
    auto below = Create("A\\B\\C\\D");
    ASSERT_EQ(below->SetDword("v", 1), reg::kOk);
    // "A\\BC" begins with the same text as "A\\B" but is not below it, so a delete that compares
    // plain path prefixes would wrongly take it.
    auto sibling = Create("A\\BC");
    ASSERT_EQ(sibling->SetDword("v", 2), reg::kOk);

    ASSERT_EQ(reg::Key::DeleteTree("a\\b"), reg::kOk);
    EXPECT_EQ(OpenResult("A\\B"), reg::kNotFound);
    EXPECT_EQ(OpenResult("A\\B\\C\\D"), reg::kNotFound);
    uint32_t type = 0;
    Bytes data;
    EXPECT_EQ(sibling->QueryValue("v", &type, &data), reg::kOk);

    // A handle to a deleted key reaches nothing, not even a key that is made
    // later in its place or with its successor's id.
    EXPECT_EQ(below->SetDword("v", 3), reg::kKeyDeleted);
    EXPECT_EQ(below->QueryValue("v", &type, &data), reg::kKeyDeleted);
    std::vector<reg::Value> values;
    EXPECT_EQ(below->ListValues(values), reg::kKeyDeleted);
    // The new key has the same path as the deleted one, which is where a handle that looks up its
    // path again would come back to life.
    auto successor = Create("A\\B\\C\\D");
    EXPECT_EQ(below->SetDword("v", 4), reg::kKeyDeleted);
    // An empty list shows both that the old value 1 went with the old key and that the refused
    // write of 4 left nothing here.
    ASSERT_EQ(successor->ListValues(values), reg::kOk);
    EXPECT_TRUE(values.empty());
}

TEST_F(Registry, SubKeysAreListedInCaseFreeOrder) {
    // The names are created out of order, so the listing cannot pass by keeping creation order.
    // Plain byte order would put "GAMMA" before "alphabet"; without case, "Alpha" comes first as a
    // prefix of "alphabet".
    for (const char* name : {"beta", "Alpha", "GAMMA", "alphabet"}) Create(std::string("K\\") + name);
    std::unique_ptr<reg::Key> key;
    ASSERT_EQ(reg::Key::Open("K", key), reg::kOk);
    std::vector<std::string> names;
    ASSERT_EQ(key->ListSubKeys(names), reg::kOk);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alphabet", "beta", "GAMMA"}));
}

TEST_F(Registry, StoreFilesFollowTheAccessRule) {
    auto key = Create("SOFTWARE");
    ASSERT_EQ(key->SetDword("v", 1), reg::kOk);
    // The log files hold the same data as the main file, so they must carry the same mode and
    // group while they exist.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat st {};
        ASSERT_EQ(stat((reg::StorePath() + suffix).c_str(), &st), 0) << suffix;
        // The mask includes the set-id and sticky bits, so the mode must be exactly 0660 whatever
        // the umask of the process.
        EXPECT_EQ(st.st_mode & 07777, 0660u) << suffix;
        EXPECT_EQ(st.st_gid, platform::GetSettings().group) << suffix;
    }
}

TEST_F(Registry, AStoreRemovedByHandStartsAfresh) {
    // An administrator removes a damaged store file and leaves its log
    // files: the next store must not take up what they hold.
    {
        // The inner scope drops the handle before the file is removed.
        auto key = Create("SOFTWARE\\Old");
        for (int i = 0; i < 20; ++i) ASSERT_EQ(key->SetDword("v" + std::to_string(i), 1), reg::kOk);
    }
    ASSERT_EQ(unlink(reg::StorePath().c_str()), 0);
    struct stat st {};
    // The log must still be there, or the rest of the test would prove nothing about leftover
    // logs.
    ASSERT_EQ(stat((reg::StorePath() + "-wal").c_str(), &st), 0);

    auto fresh = Create("SOFTWARE\\New");
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(OpenResult("SOFTWARE\\Old"), reg::kNotFound);
    std::unique_ptr<reg::Key> software;
    ASSERT_EQ(reg::Key::Open("SOFTWARE", software), reg::kOk);
    std::vector<std::string> names;
    ASSERT_EQ(software->ListSubKeys(names), reg::kOk);
    // The parent key exists again only because Create made it on the way to "New"; an "Old" here
    // would have come out of the left-over log.
    EXPECT_EQ(names, std::vector<std::string>{"New"});
}

TEST_F(Registry, TwoProcessesWriteAndReadAtOnce) {
    constexpr int kCount = 150;
    // Both writers are started before either is waited for, so their calls overlap with each other
    // and with the reads below.
    kxtest::Child a = Spawn({"--writer", "A", std::to_string(kCount)});
    kxtest::Child b = Spawn({"--writer", "B", std::to_string(kCount)});
    // This process reads meanwhile.
    int reads = 0;
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<reg::Key> key;
        long rc = reg::Key::Open("Conc\\Shared", key);
        // The writers may not have made the key yet. That is the only failure allowed here; a busy
        // store must not show up as an error.
        if (rc == reg::kNotFound) continue;
        ASSERT_EQ(rc, reg::kOk);
        std::vector<reg::Value> values;
        ASSERT_EQ(key->ListValues(values), reg::kOk);
        ++reads;
    }
    // A status other than 0 names the step that failed in the writer, for example 11 for a refused
    // write.
    EXPECT_EQ(a.Wait().status(), 0);
    EXPECT_EQ(b.Wait().status(), 0);

    std::unique_ptr<reg::Key> shared, created;
    ASSERT_EQ(reg::Key::Open("conc\\shared", shared), reg::kOk);
    std::vector<reg::Value> values;
    ASSERT_EQ(shared->ListValues(values), reg::kOk);
    // The tags keep the value names apart, so 300 values mean that no write was lost.
    EXPECT_EQ(values.size(), 2u * kCount);
    ASSERT_EQ(reg::Key::Open("Conc\\Created", created), reg::kOk);
    Bytes byA, byB;
    ASSERT_EQ(created->QueryValue("A", nullptr, &byA), reg::kOk);
    ASSERT_EQ(created->QueryValue("B", nullptr, &byB), reg::kOk);
    ASSERT_EQ(byA.size(), 4u);
    ASSERT_EQ(byB.size(), 4u);
    // The counts are put together from their two low bytes. If A made 90 keys and B 60, the sum is
    // 150; a key claimed by both would raise it, and one claimed by neither would lower it.
    EXPECT_EQ(byA[0] + (byA[1] << 8) + byB[0] + (byB[1] << 8), kCount)
        << "every raced key was reported as created by exactly one process";
}

TEST_F(Registry, ThreadsShareAHandle) {
    auto key = Create("Threads");
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the key and the counter are shared by reference.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
                Bytes data;
                // The read must return the thread's own write even while the others use the same
                // handle. Failures are counted, since a fatal assertion would leave only the
                // lambda and not the test. As i stays below 50, one byte holds it.
                if (key->SetDword(name, i) != reg::kOk || key->QueryValue(name, nullptr, &data) != reg::kOk ||
                    data != Bytes{uint8_t(i), 0, 0, 0})
                    ++failures;
            }
        });
    }
    // Every thread must be joined before the counter is judged and before the captured locals go
    // out of scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    std::vector<reg::Value> values;
    ASSERT_EQ(key->ListValues(values), reg::kOk);
    EXPECT_EQ(values.size(), 200u);
}

TEST_F(Registry, ALockedStoreGivesUpWithAnError) {
    auto key = Create("SOFTWARE\\Velmor");
    // The store has to exist with its tables before the locker starts, because the locker queries
    // them.
    ASSERT_EQ(key->SetDword("v", 1), reg::kOk);
    key.reset();
    kxtest::Child locker = Spawn({"--lock"});
    // The line arrives only after the lock is taken; going on without it would race with the
    // helper's start.
    ASSERT_EQ(locker.ReadLine(), "locked");

    std::unique_ptr<reg::Key> blocked;
    // A lock held by another process is reported apart from damage and from a missing key, for
    // reading, creating and deleting alike.
    EXPECT_EQ(reg::Key::Open("SOFTWARE\\Velmor", blocked), reg::kStoreUnavailable);
    EXPECT_EQ(reg::Key::Create("SOFTWARE\\Other", blocked), reg::kStoreUnavailable);
    EXPECT_EQ(reg::Key::DeleteTree("SOFTWARE\\Velmor"), reg::kStoreUnavailable);

    // The locker commits and closes before it exits with 0, so the lock is gone when the next open
    // runs.
    EXPECT_EQ(locker.Wait().status(), 0);
    EXPECT_EQ(reg::Key::Open("SOFTWARE\\Velmor", blocked), reg::kOk) << "usable again once released";
}

TEST_F(Registry, ADamagedStoreGivesErrorsNotCrashes) {
    const std::string path = reg::StorePath();
    struct Damage {
        const char* what;
        std::function<void()> make;
    } damages[] = {
        {"garbage", [&] { WriteFile(path, std::string(8192, '\x5a')); }},
        {"zeros", [&] { WriteFile(path, std::string(8192, '\0')); }},
        {"truncated header", [&] { WriteFile(path, std::string("SQLite format 3\0\x10", 18)); }},
        {"another layout", [&] {
             // This is a sound SQLite file, so only its version number and its tables can give it
             // away.
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"tables missing", [&] {
             // Here the version is 1 rather than 7, but the keys table is absent, so checking the
             // version alone is not enough.
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version = 1;", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const Damage& d : damages) {
        // Each damage starts from an empty place; otherwise log files or tables of the previous
        // round would mix with it.
        RemoveStore();
        d.make();
        std::unique_ptr<reg::Key> key;
        EXPECT_EQ(reg::Key::Open("SOFTWARE\\Velmor", key), reg::kBadDb) << d.what;
        EXPECT_EQ(reg::Key::Create("SOFTWARE\\Velmor", key), reg::kBadDb) << d.what;
        EXPECT_EQ(reg::Key::DeleteTree("SOFTWARE"), reg::kBadDb) << d.what;
        // The same pointer goes through the failed Open and the failed Create, and neither may
        // leave a handle in it.
        EXPECT_EQ(key, nullptr);
    }
}

TEST_F(Registry, DamageInsideTheStoreIsReportedWhereItIsMet) {
    // A store with enough keys and values to span many pages, then garbage
    // over everything after the first page.
    {
        auto key = Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE");
        // Sixty values of 600 bytes make 36000 bytes of data alone, far more than a few pages.
        const Bytes big(600, 0xAB);
        for (int i = 0; i < 60; ++i) {
            ASSERT_EQ(key->SetValue("V" + std::to_string(i), reg::kRegBinary, big.data(), big.size()), reg::kOk);
            Create("SOFTWARE\\K" + std::to_string(i));
        }
    }
    // Fold the log into the file so the damage is not hidden behind it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(reg::StorePath().c_str(), &db), SQLITE_OK);
    // TRUNCATE copies the logged pages into the main file and empties the log. Otherwise readers
    // could be served intact pages from the log and never meet the junk.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    struct stat st {};
    ASSERT_EQ(stat(reg::StorePath().c_str(), &st), 0);
    // The file must reach beyond the first two 4096-byte blocks, so that there is something to
    // overwrite.
    ASSERT_GT(st.st_size, 8192);
    int fd = open(reg::StorePath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The junk is 4096 bytes shorter than the file and is written from offset 4096, so the file
    // keeps its size and its start. The header still looks right, and the damage shows only when a
    // later page is read.
    const std::string junk(static_cast<std::size_t>(st.st_size) - 4096, '\x5a');
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
    close(fd);

    std::unique_ptr<reg::Key> key;
    // Damage met on the way must come back as a damaged store, not as a key that was not found.
    long rc = reg::Key::Open("SOFTWARE\\Velmor\\Quarn\\KXSLEE", key);
    EXPECT_TRUE(rc == reg::kBadDb) << rc;
    rc = reg::Key::Create("SOFTWARE\\New", key);
    EXPECT_TRUE(rc == reg::kBadDb) << rc;
}

}  // namespace

int main(int argc, char** argv) {
    // An admitted group other than the process's own shows that the store
    // files get the installation's group, not the creator's (root may give
    // files any group).
    if (geteuid() == 0) setenv("KXSLEE_GROUP", "54321", 0);
    // The helper modes are handled before the test framework sees the arguments, and their result
    // becomes the exit status the parent checks. The group set above is in the environment before
    // any settings are read here, and a value already present is kept.
    if (argc >= 4 && std::strcmp(argv[1], "--writer") == 0) return RunWriter(argv[2], std::atoi(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "--lock") == 0) return RunLocker();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
