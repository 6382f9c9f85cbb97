// kxreg as an administrator runs it, against the real store; and its data
// parsing as a table.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "platform/settings.h"
#include "regtext.h"
#include "../support/child_process.h"

namespace reg = platform::reg;
using Bytes = std::vector<uint8_t>;

// Runs the kxreg program as a child process and checks its exit code and output, then looks at
// what it left in the store by opening the same store through platform::reg. The KxregTool fixture
// removes the store before and after each test, so a test builds the keys it needs. main has to
// set the program's path before the tests run, because Kxreg puts it first in every child's
// arguments. The last test starts no process: it gives kxreg::ParseData a table of types and
// texts.
extern char** environ;

namespace {

std::string g_kxreg;

// status starts at -1, which no test expects, so an Outcome that was never filled cannot pass for
// a finished run.
struct Outcome {
    int status = -1;
    std::string out, err;
};

Outcome Kxreg(const std::vector<std::string>& args) {
    std::vector<std::string> argv{g_kxreg};
    argv.insert(argv.end(), args.begin(), args.end());
    kxtest::ChildResult r = kxtest::Run(argv);
    return {r.exitCode, std::move(r.out), std::move(r.err)};
}

class KxregTool : public ::testing::Test {
protected:
    void SetUp() override { RemoveStore(); }
    void TearDown() override { RemoveStore(); }
    static void RemoveStore() {
        // -wal and -shm are the names SQLite gives the files beside a database in write-ahead
        // mode. They go with the main file, because an old log does not belong to a new database.
        // unlink on a missing file just fails, which is no error here.
        for (const char* suffix : {"", "-wal", "-shm"}) unlink((reg::StorePath() + suffix).c_str());
    }
    // Reads the store directly, so that kxreg's own output is not the only witness of what it
    // wrote. The checks are EXPECTs because ASSERT needs a function returning void; if Open fails,
    // the result is empty and *type keeps its old value.
    static Bytes Stored(const std::string& key, const std::string& value, uint32_t* type) {
        std::unique_ptr<reg::Key> k;
        Bytes data;
        EXPECT_EQ(reg::Key::Open(key, k), reg::kOk);
        if (k) {
            EXPECT_EQ(k->QueryValue(value, type, &data), reg::kOk);
        }
        return data;
    }
};

TEST_F(KxregTool, AMissingStoreIsNamedWithItsInstance) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"query", "SOFTWARE"}, {"export", "HKLM"}, {"delete", "SOFTWARE"}}) {
        Outcome r = Kxreg(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("no registry store at " + reg::StorePath()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(platform::GetSettings().instance), std::string::npos) << r.err;
    }
}

TEST_F(KxregTool, SetStoresTheBytesOfEachType) {
    const std::string key = "HKLM\\SOFTWARE\\Velmor\\Quarn\\KXSLEE";
    // The type is spelled differently in each of the four calls: --type dword, --type=binary, -t
    // sz and the full name REG_SZ. 0x18 is 24 and is stored little-endian as 18 00 00 00.
    ASSERT_EQ(Kxreg({"set", key, "NumLines", "--type", "dword", "0x18"}).status, 0);
    ASSERT_EQ(Kxreg({"set", key, "Trigger_0_Filter", "--type=binary", "41,00,42,00,00,00"}).status, 0);
    ASSERT_EQ(Kxreg({"set", key, "Name", "-t", "sz", "h\xC3\xA9llo"}).status, 0);
    // An empty value name is the key's default value, which query shows as (default) and export as
    // @. The -- ends the options, so data that begins with a dash is taken as data.
    ASSERT_EQ(Kxreg({"set", key, "", "--type", "REG_SZ", "--", "-default-"}).status, 0);

    uint32_t type = 0;
    const std::string path = "SOFTWARE\\Velmor\\Quarn\\KXSLEE";
    EXPECT_EQ(Stored(path, "NumLines", &type), (Bytes{0x18, 0, 0, 0}));
    EXPECT_EQ(type, reg::kRegDword);
    EXPECT_EQ(Stored(path, "Trigger_0_Filter", &type), (Bytes{0x41, 0, 0x42, 0, 0, 0}));
    EXPECT_EQ(type, reg::kRegBinary);
    // The UTF-8 pair C3 A9 is U+00E9, which in UTF-16LE is E9 00. Five characters and a two-byte
    // zero at the end make 12 bytes.
    EXPECT_EQ(Stored(path, "Name", &type), (Bytes{'h', 0, 0xE9, 0, 'l', 0, 'l', 0, 'o', 0, 0, 0}));
    EXPECT_EQ(type, reg::kRegSz);

    // The same key and values whatever the case they are asked in.
    Outcome q = Kxreg({"query", "software\\velmor\\QUARN\\kxslee", "numlines"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE\n"
                     "  NumLines  REG_DWORD   0x00000018 (24)\n");
    q = Kxreg({"query", key});
    // The name column is as wide as the longest name shown: Trigger_0_Filter has 16 characters, so
    // NumLines with 8 gets 8 spaces of padding before the two that part the columns. Values come
    // in the order they were set.
    EXPECT_EQ(q.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE\n"
                     "  NumLines          REG_DWORD   0x00000018 (24)\n"
                     "  Trigger_0_Filter  REG_BINARY  410042000000\n"
                     "  Name              REG_SZ      h\xC3\xA9llo\n"
                     "  (default)         REG_SZ      -default-\n");
    Outcome l = Kxreg({"list", "HKLM\\SOFTWARE"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.out, "HKEY_LOCAL_MACHINE\\SOFTWARE\n  Velmor\\\n");
}

TEST_F(KxregTool, ExportWritesOneSectionPerKey) {
    std::unique_ptr<reg::Key> k;
    ASSERT_EQ(reg::Key::Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE", k), reg::kOk);
    ASSERT_EQ(k->SetDword("TriggerNumber", 1), reg::kOk);
    ASSERT_EQ(k->SetString("Path", u"C:\\logs \"x\""), reg::kOk);
    const Bytes filter(40, 0x41);
    ASSERT_EQ(k->SetValue("Trigger_0_Filter", reg::kRegBinary, filter.data(), filter.size()), reg::kOk);
    // The quoted form is kept to one line, so this text is exported as hex(1), with its type
    // number in the brackets, although it is a REG_SZ.
    const uint8_t odd[] = {0x61, 0x00, 0x0A, 0x00, 0x00, 0x00};  // text with a line break
    ASSERT_EQ(k->SetValue("", reg::kRegSz, odd, sizeof odd), reg::kOk);
    ASSERT_EQ(reg::Key::Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE\\b", k), reg::kOk);
    // Created after b but expected before it: subkeys are exported by name, not by the order they
    // were made in.
    ASSERT_EQ(reg::Key::Create("SOFTWARE\\Velmor\\Quarn\\KXSLEE\\A", k), reg::kOk);
    ASSERT_EQ(k->SetValue("q", 11, odd, 2), reg::kOk);
    k.reset();

    Outcome r = Kxreg({"export", "software\\velmor\\quarn\\kxslee"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Cuts off what stands before the first section but keeps the second of the two line breaks.
    // If there were no empty line, npos + 1 would be 0 and the whole output would be compared.
    const std::string body = r.out.substr(r.out.find("\n\n") + 1);
    EXPECT_EQ(body,
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE]\n"
              "\"TriggerNumber\"=dword:00000001\n"
              "\"Path\"=\"C:\\\\logs \\\"x\\\"\"\n"
              "\"Trigger_0_Filter\"=hex:41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,\\\n"
              "  41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41,41\n"
              "@=hex(1):61,00,0a,00,00,00\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE\\A]\n"
              "\"q\"=hex(b):61,00\n"
              "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE\\b]\n");
    EXPECT_EQ(r.out.rfind("; kxreg export of HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmor\\Quarn\\KXSLEE\n", 0), 0u);
}

TEST_F(KxregTool, DeleteTakesValuesAndKeys) {
    ASSERT_EQ(Kxreg({"set", "A\\B\\C", "v", "--type", "dword", "1"}).status, 0);
    ASSERT_EQ(Kxreg({"set", "A\\B", "w", "--type", "dword", "2"}).status, 0);
    // With a value name, delete takes that value alone. With only a key, as further down, it takes
    // the key and what lies below it, so C goes with B while A stays.
    EXPECT_EQ(Kxreg({"delete", "a\\b", "W"}).status, 0);
    Outcome r = Kxreg({"query", "A\\B", "w"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not found"), std::string::npos) << r.err;
    EXPECT_EQ(Kxreg({"delete", "A\\B"}).status, 0);
    EXPECT_EQ(Kxreg({"query", "A\\B\\C"}).status, 1);
    EXPECT_EQ(Kxreg({"list", "A"}).out, "HKEY_LOCAL_MACHINE\\A\n");
    EXPECT_EQ(Kxreg({"delete", "A\\B"}).status, 1) << "already gone";
    EXPECT_EQ(Kxreg({"delete", "HKLM"}).status, 2) << "the top stays";
}

TEST_F(KxregTool, WrongCommandLinesAreUsageErrors) {
    // 4294967296 is 2^32, one more than a dword holds, and abc has an odd number of hex digits.
    // There is no store during this test, yet the code is 2 and not the 1 of a missing store, so
    // the command line is judged first.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"query"},
        {"list", "a", "b"},
        {"set", "K", "V", "1"},
        {"set", "K", "V", "--type", "qword", "1"},
        {"set", "K", "V", "--type", "dword", "4294967296"},
        {"set", "K", "V", "--type", "dword", "-1"},
        {"set", "K", "V", "--type", "binary", "abc"},
        {"set", "K", "V", "--type"},
        {"list", "--bogus"},
    };
    for (const auto& args : wrong) {
        Outcome r = Kxreg(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << " " << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    for (const char* cmd : {"list", "query", "set", "delete", "export"}) {
        Outcome r = Kxreg({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.out.rfind(std::string("usage: kxreg ") + cmd, 0), 0u) << r.out;
    }
    EXPECT_EQ(Kxreg({"--help"}).status, 0);
}

TEST_F(KxregTool, ADamagedStoreIsReportedWithItsPlace) {
    FILE* f = std::fopen(reg::StorePath().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // SQLite takes a file of no length for a new database, so the file needs content that is not a
    // database header.
    std::fputs(std::string(4096, 'x').c_str(), f);
    std::fclose(f);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list"}, {"set", "A", "v", "--type", "dword", "1"}, {"export", "A"}}) {
        Outcome r = Kxreg(args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(reg::StorePath()), std::string::npos) << r.err;
    }
}

TEST(KxregData, ParsesWhatAdministratorsType) {
    struct Case {
        uint32_t type;
        const char* text;
        bool ok;
        // Stays empty where ok is false, because the loop compares it after a refusal too:
        // \"0a,1\" must not leave the 0A it began with. The four-byte text is U+1F600, in UTF-16
        // the pair D83D DE00, so its bytes are 3D D8 00 DE and the closing zero.
        Bytes bytes;
    } cases[] = {
        {reg::kRegDword, "0", true, {0, 0, 0, 0}},
        {reg::kRegDword, "4294967295", true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {reg::kRegDword, "0XfFfFfFfF", true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {reg::kRegDword, "0x100000000", false, {}},
        {reg::kRegDword, "0x", false, {}},
        {reg::kRegDword, "", false, {}},
        {reg::kRegDword, "12a", false, {}},
        {reg::kRegDword, " 1", false, {}},
        {reg::kRegBinary, "", true, {}},
        {reg::kRegBinary, "0A1b", true, {0x0A, 0x1B}},
        {reg::kRegBinary, "0a,1b 2c:3d", true, {0x0A, 0x1B, 0x2C, 0x3D}},
        {reg::kRegBinary, "0a,1", false, {}},
        {reg::kRegBinary, "0,a1", false, {}},
        {reg::kRegBinary, "0g", false, {}},
        {reg::kRegSz, "", true, {0, 0}},
        {reg::kRegSz, "\xF0\x9F\x98\x80", true, {0x3D, 0xD8, 0x00, 0xDE, 0, 0}},
        {reg::kRegSz, "\xC3", false, {}},
        {reg::kRegNone, "x", false, {}},
    };
    for (const Case& c : cases) {
        Bytes out;
        std::string error;
        EXPECT_EQ(kxreg::ParseData(c.type, c.text, out, error), c.ok) << c.type << " '" << c.text << "'";
        EXPECT_EQ(out, c.bytes) << c.type << " '" << c.text << "'";
        EXPECT_EQ(error.empty(), c.ok);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so the first argument left is
    // the program's path.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-TO-KXREG\n", argv[0]);
        return 2;
    }
    g_kxreg = argv[1];
    return RUN_ALL_TESTS();
}
