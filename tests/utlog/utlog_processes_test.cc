// Components in real processes over the same shared objects: a shared
// buffer, switching by the tool, a killed mutex owner, concurrent writers,
// continuous save and a global save trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "../support/child_process.h"
#include "helpers.h"
#include "utlog.h"

using namespace uttest;

namespace {

// A second process running the UT_PEER program, driven through Ask with one command and one answer
// at a time. The tests wait for its first line, "ready", before they send a command.
struct Peer : ChildProcess {
    Peer() : ChildProcess(UT_PEER) {}
    bool ready() const { return firstLine() == "ready"; }
};

// Registers in this process for the length of a scope. Utlog_EndTrace clears the handle, so after
// an explicit end the destructor passes a null one.
struct Component {
    Utlog_Handle h = nullptr;
    Component(const char16_t* name, uint32_t mode) { Utlog_InitTrace(name, mode, 0, u"test header", &h); }
    ~Component() { Utlog_EndTrace(nullptr, &h); }
};

TEST(UtlogProcesses, TwoProcessesShareOneBufferAndItStaysOnUntilBothEnd) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    Component me(u"Shared", UTLOG_SHARED_BY_NAME);
    ASSERT_NE(me.h, nullptr);
    ASSERT_EQ(peer.Ask("init Shared 5"), "ok");
    auto status = Status("Shared");
    // This is a view of the shared status block and not a copy: the counts read through it below
    // change with the calls, and it stays readable after the last component has ended.
    ASSERT_TRUE(status);
    EXPECT_EQ(status->attachedCount, 2u);

    // Switched on here, the peer maps the buffer and writes into it.
    Utlog_SetTracingState(me.h, 1);
    EXPECT_EQ(peer.Ask("state"), "1");
    EXPECT_EQ(peer.Ask("trace from the peer"), "1");
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 2, 3, 4, "from here"), 1u);
    EXPECT_EQ(status->recordCounter, 2u);

    // The peer's end lowers the count from 2 to 1 and leaves the state alone. Only the last end,
    // at the bottom of the test, brings the count to 0 and turns tracing off.
    EXPECT_EQ(peer.Ask("end"), "ok");
    EXPECT_EQ(status->attachedCount, 1u);
    EXPECT_EQ(Utlog_GetTracingState(me.h), 1u);
    ASSERT_NE(Utlog_SaveBuffer(me.h), 0u);
    // The file name carries the id of this process, which did the save, although the buffer itself
    // is shared by name.
    const auto f = ReadTrc(TraceFile("D:\\temp\\traces\\Shared_" + std::to_string(getpid())));
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].Text(), "from the peer");
    EXPECT_EQ(f.records[1].Text(), "from here");
    Utlog_EndTrace(nullptr, &me.h);
    EXPECT_EQ(status->attachedCount, 0u);
    EXPECT_EQ(status->currentState, 0u);
}

TEST(UtlogProcesses, TheToolSwitchesARunningComponentAndSavesItsBuffer) {
    Peer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("init Switched 0"), "ok");
    // With mode 0 the instance is named after the component and its process id. The tool is still
    // called with the bare name.
    const std::string instance = "Switched_" + std::to_string(peer.pid());
    EXPECT_EQ(peer.Ask("trace before"), "0");

    std::string out;
    EXPECT_EQ(RunProgram(std::string(UTLOGCTL) + " state Switched on", &out), 0);
    // The switch reaches the peer at its next call. The text sent before returned 0 and left no
    // record, so the tool reports one record below.
    EXPECT_EQ(peer.Ask("trace after"), "1");
    EXPECT_EQ(RunProgram(std::string(UTLOGCTL) + " --json list", &out), 0);
    EXPECT_NE(out.find("\"instance\":\"" + instance + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"state\":1,"), std::string::npos) << out;
    EXPECT_NE(out.find("\"records\":1,"), std::string::npos) << out;

    // TraceFile maps the name of a file, so a dummy name is mapped and its folder taken.
    const std::string dir = std::filesystem::path(TraceFile("D:\\tool\\x")).parent_path();
    ASSERT_EQ(RunProgram(std::string(UTLOGCTL) + " save Switched --path 'D:\\tool\\'", &out), 0);
    ASSERT_EQ(RunProgram(std::string(UTLOGDUMP) + " --json " + dir + "/" + instance + ".trc", &out), 0);
    EXPECT_NE(out.find("\"text\":\"after\""), std::string::npos) << out;

    // Exit code 2 answers an unknown component or state, 1 an unknown command or a file that
    // cannot be opened.
    EXPECT_EQ(RunProgram(std::string(UTLOGCTL) + " state Nobody on 2>/dev/null"), 2);
    EXPECT_EQ(RunProgram(std::string(UTLOGCTL) + " state Switched sideways 2>/dev/null"), 2);
    EXPECT_EQ(RunProgram(std::string(UTLOGCTL) + " frobnicate 2>/dev/null"), 1);
    EXPECT_EQ(RunProgram(std::string(UTLOGDUMP) + " /nonexistent.trc 2>/dev/null"), 1);
}

TEST(UtlogProcesses, AWriterKilledWhileHoldingTheMutexLeavesTheBufferUsable) {
    Component me(u"Survivor", UTLOG_SHARED_BY_NAME);
    Utlog_SetTracingState(me.h, 1);
    Peer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("init Survivor 5"), "ok");
    // Waiting for the answer puts the kill after the peer has taken the mutex; with an earlier
    // kill the test would prove nothing.
    ASSERT_EQ(peer.Ask("hold Survivor"), "held");
    peer.Kill();
    // The first write has to take over a mutex whose owner died; the second shows that the first
    // one released it again.
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "still here"), 1u);
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "and again"), 1u);
}

TEST(UtlogProcesses, FourThreadsOfTwoProcessesLoseNoRecordAndTearNone) {
    Component me(u"Busy", UTLOG_SHARED_BY_NAME);
    Utlog_SetTracingState(me.h, 1);
    Peer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("init Busy 5"), "ok");
    // Four writers make at most 12,000 records. At one slot each they fit the 14,000 slots of the
    // buffer, so nothing is overwritten and the sequence numbers must run from 1 without a gap.
    // More than 3,500 per thread would break that.
    constexpr int kPerThread = 3000;
    std::string peerWritten;
    // Ask waits for the peer's answer, so it gets its own thread while the writers here compete
    // with the peer. peerWritten may be read only after the join.
    std::thread asker([&] { peerWritten = peer.Ask("threads 2 " + std::to_string(kPerThread) + " peer"); });
    std::atomic<int> written{0};
    std::vector<std::thread> mine;
    // k is captured by value because the loop changes it while the threads run; what is captured
    // by reference lives until after the joins.
    for (int k = 0; k < 2; ++k)
        mine.emplace_back([&, k] {
            // The call returns 1 for a written record and 0 for a dropped one, so the sum counts
            // the written ones.
            for (int i = 0; i < kPerThread; ++i) written += Utlog_TraceText(me.h, 1, 1, 1, 1, "here %d %d", k, i);
        });
    for (auto& t : mine) t.join();
    asker.join();
    // A write may give up after 100 ms on a very busy machine; what was
    // written must be whole and in order.
    const int total = written + std::stoi(peerWritten);
    ASSERT_NE(Utlog_SaveBuffer(me.h), 0u);
    const auto f = ReadTrc(TraceFile("D:\\temp\\traces\\Busy_" + std::to_string(getpid())));
    EXPECT_EQ(f.damagedSlots, 0u);
    ASSERT_EQ(static_cast<int>(f.records.size()), total);
    std::set<std::string> seen;
    std::map<std::string, int> lastOfWriter;
    for (std::size_t i = 0; i < f.records.size(); ++i) {
        EXPECT_EQ(f.records[i].sequence, i + 1);
        std::istringstream in(f.records[i].Text());
        std::string who;
        int k = -1, n = -1;
        in >> who >> k >> n;
        // A writer is the process word plus its thread number, such as "here1". Its own count n
        // must rise from record to record; gaps are accepted, since a dropped write leaves one.
        const std::string writer = who + std::to_string(k);
        auto it = lastOfWriter.find(writer);
        if (it != lastOfWriter.end()) {
            EXPECT_LT(it->second, n);
        }
        lastOfWriter[writer] = n;
        // insert reports false for a text already seen, so a record stored twice fails here.
        EXPECT_TRUE(seen.insert(f.records[i].Text()).second);
    }
    // The comparison with total above accepts dropped writes; this one demands that all 6,000
    // calls of this process succeeded.
    EXPECT_EQ(written.load(), 2 * kPerThread) << "records dropped at the mutex here";
}

TEST(UtlogProcesses, ContinuousSaveWritesConsecutiveNumberedFiles) {
    SetDword(Profile("Rolling", "TraceSettings"), "StartupTraceFlag", 1);
    // The settings must be stored before the peer registers, since registration reads them. This
    // name lacks a "u" that ContinuousSavePath has; both are the names the component uses, so
    // correcting one here would set a value that it does not read.
    SetDword(Profile("Rolling", "TraceSettings"), "ContinousSaveFlag", 1);
    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Create(Profile("Rolling", "TraceSettings"), key), 0);
    ASSERT_EQ(key->SetString("ContinuousSavePath", u"D:\\rolling\\"), 0);
    // Continuous save stops while a disk has less than a tenth free.
    const std::string drive = platform::MapPath("D:\\");
    // std::filesystem::space fails on a path that does not exist, so the folder has to be there
    // first.
    std::filesystem::create_directories(drive);
    const std::filesystem::space_info space = std::filesystem::space(drive);
    // The margin of 64 buffers, 64,512,000 bytes, leaves room for other writes to the same disk
    // while the test runs.
    if (space.available < space.capacity / 10 + 64 * UTLOG_MEGABYTE)
        GTEST_SKIP() << "the test file system is too full for continuous save";

    Peer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("init Rolling 5"), "ok");
    // 30,000 one-slot records: the 14,000-slot buffer fills twice.
    ASSERT_EQ(peer.Ask("many 30000 r"), "30000");
    const auto first = ReadTrc(TraceFile("D:\\rolling\\Rolling_0"));
    const auto second = ReadTrc(TraceFile("D:\\rolling\\Rolling_1"));
    // After two full buffers, 28,000 records, the remaining 2,000 have not filled a third, so no
    // third file exists.
    EXPECT_FALSE(std::filesystem::exists(TraceFile("D:\\rolling\\Rolling_2")));
    ASSERT_EQ(first.records.size(), 14000u);
    ASSERT_EQ(second.records.size(), 14000u);
    EXPECT_EQ(platform::ToUtf8(first.header), "peer header");
    for (std::size_t i = 0; i < 14000; ++i) {
        EXPECT_EQ(first.records[i].sequence, i + 1);
        // The second file begins with 14,001, right after the last record of the first: none is
        // lost or saved twice between two files.
        EXPECT_EQ(second.records[i].sequence, i + 14001);
    }
    auto status = Status("Rolling");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->saveFileCount, 2u);
}

TEST(UtlogProcesses, AGlobalSaveTriggerSavesEverySharedBufferOnce) {
    const std::string key = Profile("Hub", "TriggerSettings");
    SetDword(key, "ApplyTriggers", 1);
    SetDword(key, "NumStopTriggers", 1);
    // A global (1) save (2) with a share of 0, so it acts in the matching call itself. It is
    // stored in Hub's profile alone; Solo has no trigger and is saved only because this one is
    // global.
    StoreTrigger("Hub", 0, u"MESSAGE HAS \"boom\"", 1, 2, 0, u"D:\\global\\");
    SetDword(Profile("Hub", "TraceSettings"), "StartupTraceFlag", 1);
    SetDword(Profile("Solo", "TraceSettings"), "StartupTraceFlag", 1);

    Peer a, b, solo;
    ASSERT_TRUE(a.ready() && b.ready() && solo.ready());
    ASSERT_EQ(a.Ask("init Hub 5"), "ok");
    ASSERT_EQ(b.Ask("init Hub 5"), "ok");
    ASSERT_EQ(solo.Ask("init Solo 0"), "ok");
    EXPECT_EQ(solo.Ask("trace solo record"), "1");
    // The third registration of the same shared buffer. The save is expected once per buffer and
    // not once per process, hence a single Hub.trc.
    Component me(u"Hub", UTLOG_SHARED_BY_NAME);
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "quiet"), 1u);
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "boom"), 1u);

    const std::string dir = std::filesystem::path(TraceFile("D:\\global\\x")).parent_path();
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files.insert(e.path().filename());
    const std::string soloFile = "Solo_" + std::to_string(solo.pid()) + ".trc";
    // Comparing the whole set also catches an extra file, such as a second copy of Hub saved for
    // one of the peers.
    EXPECT_EQ(files, (std::set<std::string>{"Hub.trc", soloFile}));
    const auto hub = ReadTrc(dir + "/Hub.trc");
    ASSERT_EQ(hub.records.size(), 2u);
    // The matching record is written before the save, so it is in the file.
    EXPECT_EQ(hub.records[1].Text(), "boom");
    const auto s = ReadTrc(dir + "/" + soloFile);
    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(platform::ToUtf8(s.header), "peer header");
}

// Triggers edited with the tool are numbered as the component reads them:
// a removal moves the later ones down, and a reload picks the edit up.
TEST(UtlogProcesses, StopTriggersEditedByTheToolAreTheOnesTheComponentRuns) {
    const std::string ctl = std::string(UTLOGCTL) + " ";
    std::string out;
    ASSERT_EQ(RunProgram(ctl + "profile set Edited --apply-triggers 1 --startup on"), 0);
    ASSERT_EQ(RunProgram(ctl + "trigger add Edited 'MESSAGE HAS \"never\"' --global", &out), 0);
    // The tool prints the number it gave to the new trigger.
    EXPECT_EQ(out, "0\n");
    ASSERT_EQ(RunProgram(ctl + "trigger add Edited 'MESSAGE HAS \"boom\"' --action save --save-path 'D:\\edited\\first_'",
                         &out),
              0);
    EXPECT_EQ(out, "1\n");

    Component me(u"Edited", UTLOG_SHARED_BY_NAME);
    ASSERT_NE(me.h, nullptr);
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "boom"), 1u);
    // The save path is used as a plain prefix: "first_" and the name Edited make first_Edited.
    EXPECT_TRUE(std::filesystem::exists(TraceFile("D:\\edited\\first_Edited")));

    // This edits only the store; the running component is told by the reload further down.
    ASSERT_EQ(RunProgram(ctl + "trigger add Edited 'MESSAGE HAS \"boom\"' --action save --percent 0 "
                               "--save-path 'D:\\edited\\second_'",
                         &out),
              0);
    EXPECT_EQ(out, "2\n");
    // Number 2 moves down into the place of number 1. Afterwards only 0 and 1 exist, and the
    // values named Trigger_2 must be gone.
    ASSERT_EQ(RunProgram(ctl + "trigger remove Edited 1"), 0);
    ASSERT_EQ(RunProgram(ctl + "--json trigger list Edited", &out), 0);
    std::istringstream lines(out);
    std::vector<std::string> listed;
    for (std::string line; std::getline(lines, line);) listed.push_back(line);
    // With --json the tool prints one object per line, so the lines count the triggers.
    ASSERT_EQ(listed.size(), 2u) << out;
    EXPECT_NE(listed[0].find("\"trigger\":0,\"filter\":\"MESSAGE HAS \\\"never\\\"\",\"action\":1,\"global\":true"),
              std::string::npos)
        << listed[0];
    EXPECT_NE(listed[1].find("\"trigger\":1,\"filter\":\"MESSAGE HAS \\\"boom\\\"\",\"action\":2"), std::string::npos)
        << listed[1];
    EXPECT_NE(listed[1].find("second_"), std::string::npos) << listed[1];
    // Nothing of the third group is left behind.
    std::unique_ptr<platform::reg::Key> key;
    ASSERT_EQ(platform::reg::Key::Open(Profile("Edited", "TriggerSettings"), key), 0);
    std::vector<uint8_t> data;
    uint32_t type = 0;
    for (const char* name : {"Trigger_2_Filter", "Trigger_2_Option", "Trigger_2_SaveOnPath"})
        EXPECT_EQ(key->QueryValue(name, &type, &data), platform::reg::kNotFound) << name;

    ASSERT_EQ(RunProgram(ctl + "reload Edited"), 0);
    EXPECT_EQ(Utlog_TraceText(me.h, 1, 1, 1, 1, "boom again"), 1u);
    const auto second = ReadTrc(TraceFile("D:\\edited\\second_Edited"));
    // The reload exchanges the triggers but keeps the buffer, so the file holds the earlier "boom"
    // as well.
    ASSERT_EQ(second.records.size(), 2u);
    EXPECT_EQ(second.records[1].Text(), "boom again");

    // Refused edits change nothing.
    const struct {
        const char* args;
        int code;
    } refused[] = {
        {"trigger add Edited 'MESSAGE HAS'", 2},
        {"trigger add Edited ''", 2},
        {"trigger add Edited 'DN EQUAL \"1\"' --action save", 2},
        {"trigger add Edited 'DN EQUAL \"1\"' --action save --save-path nofolder", 2},
        {"trigger add Edited 'DN EQUAL \"1\"' --save-path 'D:\\x\\'", 2},
        {"trigger add Edited 'DN EQUAL \"1\"' --percent 101", 2},
        {"trigger add Edited 'DN EQUAL \"1\"' --action sideways", 2},
        {"trigger add 'Bad\\Name' 'DN EQUAL \"1\"'", 2},
        {"trigger remove Edited 2", 2},
        {"trigger remove Edited -1", 2},
        {"trigger list Nobody", 2},
        {"trigger add Edited", 1},
    };
    for (const auto& r : refused) EXPECT_EQ(RunProgram(ctl + r.args + " 2>/dev/null"), r.code) << r.args;
    ASSERT_EQ(RunProgram(ctl + "trigger list Edited", &out), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
}

// Gives an empty string when the file cannot be opened; the caller treats that as a failure.
std::string ReadWhole(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every command has its section in the manual, and every option its help
// names is described there (written \-\- in the manual's markup).
TEST(UtlogProcesses, TheManualsCoverEveryCommandAndOption) {
    const struct {
        const char* program;
        const char* manpage;
        std::vector<std::string> commands;  // "" for the program itself
    } tools[] = {
        {UTLOGCTL, UTLOGCTL_MANPAGE,
         {"", "list", "state", "save", "reload", "profile list", "profile show", "profile set", "trigger list",
          "trigger add", "trigger remove"}},
        {UTLOGDUMP, UTLOGDUMP_MANPAGE, {""}},
    };
    for (const auto& t : tools) {
        const std::string manual = ReadWhole(t.manpage);
        ASSERT_FALSE(manual.empty()) << t.manpage;
        for (const std::string& c : t.commands) {
            SCOPED_TRACE(t.program + (" " + c));
            if (!c.empty()) EXPECT_NE(manual.find(".SS " + c), std::string::npos);
            std::string help;
            ASSERT_EQ(RunProgram(std::string(t.program) + " " + c + " --help", &help), 0);
            // The iterators keep a pointer to this regex and positions inside help, so both must
            // be named objects that outlive the loop.
            const std::regex option("--([a-z-]+)");
            for (auto it = std::sregex_iterator(help.begin(), help.end(), option); it != std::sregex_iterator(); ++it) {
                std::string roff;
                // Each hyphen gets a backslash in front, so --save-path is looked up as
                // \-\-save\-path.
                for (char ch : it->str()) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
                EXPECT_NE(manual.find(roff), std::string::npos) << it->str();
            }
        }
        for (const char* code : {"\\fB0\\fR", "\\fB1\\fR", "\\fB2\\fR"}) EXPECT_NE(manual.find(code), std::string::npos);
    }
}

}  // namespace
