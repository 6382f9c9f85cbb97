// The trace core inside one process: the write path, the switches and
// counters, and resizing. Cross-process behaviour is in tests/integration.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tracecore.h"

namespace {

// The control block as any other process sees it.
class TraceCore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_control.Open(u"Kxsle_TRACE_CONTROL"), 1);
        c = static_cast<Kxsle_TraceControl*>(m_control.Get_Memory());
        ASSERT_EQ(Kxsle_Set_Line_Count(8), 1);
        for (uint32_t l = 0; l <= 8; ++l) {
            Kxsle_Set_Trace_Mode(l, 1, 0xFF);
            Kxsle_Empty_Buffer(l);
        }
        Kxsle_EnableTracing(1);
    }
    void TearDown() override { Kxsle_EnableTracing(0); }

    std::string Message(uint32_t line, uint32_t slot) { return Kxsle_Get_Buffer(line)[slot].message; }

    CMemoryFile m_control;
    Kxsle_TraceControl* c = nullptr;
};

TEST(TraceCoreFresh, FirstProcessFindsDefaults) {
    CMemoryFile f;
    ASSERT_EQ(f.Open(u"Kxsle_TRACE_CONTROL"), 1);
    ASSERT_EQ(f.Get_Size(), KXSLEE_CONTROL_SIZE);
    auto* c = static_cast<Kxsle_TraceControl*>(f.Get_Memory());
    EXPECT_EQ(uint32_t(c->defaultBufferSize), 2000u);
    EXPECT_EQ(c->highestLine, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c);
    for (std::size_t i = 5; i < KXSLEE_CONTROL_SIZE; ++i) ASSERT_EQ(bytes[i], 0) << "offset " << i;
    EXPECT_EQ(Kxsle_TracingEnabled(), 0);
    EXPECT_EQ(Kxsle_AreBuffersOpen(), 0);
}

TEST_F(TraceCore, StoresARecordWithTheLinesCallStatus) {
    c->callStatus[3].runningAppId = 77;
    std::strcpy(c->callStatus[3].calledDn, "5550100");
    std::strcpy(c->callStatus[3].callingDn, "5550199");
    Kxsle_TraceFunc(12, 3, 0x01, u"call %d from %S state %s", 42, "5551234", u"ringing");
    uint32_t cap = 0, wc = 0;
    uint8_t wrapped = 9;
    ASSERT_EQ(Kxsle_Get_Buffer_Size(3, &cap, &wc, &wrapped), 1);
    EXPECT_EQ(cap, 2000u);
    EXPECT_EQ(wc, 1u);
    EXPECT_EQ(wrapped, 0);
    const Kxsle_TraceLogRecord& r = Kxsle_Get_Buffer(3)[0];
    EXPECT_EQ(int32_t(r.gamId), 12);
    EXPECT_EQ(int32_t(r.appId), 77);
    EXPECT_STREQ(r.calledDn, "5550100");
    EXPECT_STREQ(r.callingDn, "5550199");
    EXPECT_STREQ(r.message, "call 42 from 5551234 state ringing");
    EXPECT_NEAR(r.timeStamp.time, time(nullptr), 2);
    EXPECT_LT(int(r.timeStamp.millitm), 1000);
    EXPECT_EQ(int32_t(r.heapSize), 0);
}

TEST_F(TraceCore, SwitchesDecideWhatIsStored) {
    Kxsle_EnableTracing(0);
    EXPECT_EQ(Kxsle_TraceFunc(1, 1, 1, u"off"), 0);
    uint32_t wc = 99;
    Kxsle_Get_Buffer_Size(1, nullptr, &wc, nullptr);
    EXPECT_EQ(wc, 0u);
    Kxsle_EnableTracing(7);  // any non-zero value is on
    EXPECT_EQ(Kxsle_TracingEnabled(), 1);

    // Lines outside 0..256 are ignored without harm.
    Kxsle_TraceFunc(1, 257, 1, u"x");
    Kxsle_TraceFunc(1, -1, 1, u"x");
    Kxsle_StopTrace(300, 1);

    // Level mask 0x05: level 0x02 is not stored, 0x04 is.
    Kxsle_Set_Trace_Mode(2, 1, 0x05);
    Kxsle_TraceFunc(1, 2, 0x02, u"first");
    Kxsle_Get_Buffer_Size(2, nullptr, &wc, nullptr);
    EXPECT_EQ(wc, 0u);
    Kxsle_TraceFunc(1, 2, 0x04, u"second");
    Kxsle_Get_Buffer_Size(2, nullptr, &wc, nullptr);
    EXPECT_EQ(wc, 1u);
    EXPECT_EQ(Message(2, 0), "second");

    // A line switched off keeps its mask.
    ASSERT_EQ(Kxsle_Set_Trace_Mode(2, 0, 0x10), 1);
    uint8_t mask = 0;
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, &mask), 0);
    EXPECT_EQ(mask, 0x05);
    Kxsle_Set_Trace_Mode(2, 1, 0x30);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, nullptr), 1);
}

// A record the line does not store, with no trigger to look at it, leaves
// the buffer as it was: in a wrapped buffer the write slot holds the oldest
// record, which must survive calls on a switched-off line or unstored level.
TEST_F(TraceCore, UnstoredRecordsLeaveAWrappedBufferAlone) {
    ASSERT_EQ(Kxsle_Resize_Buffer(4), 1);
    for (int i = 0; i < 6; ++i) Kxsle_TraceFunc(1, 3, 0x01, u"kept %d", i);  // wraps: slots hold 4 5 2 3
    struct Case {
        int on;
        uint8_t mask;
        int32_t level;
    } cases[] = {{0, 0xFF, 0x01}, {1, 0x01, 0x02}};
    for (const Case& k : cases) {
        Kxsle_Set_Trace_Mode(3, k.on, k.mask);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Kxsle_TraceFunc(1, 3, k.level, u"dropped %d", i), 1);
        uint32_t wc = 0, size = 0;
        uint8_t wrapped = 0;
        Kxsle_Get_Buffer_Size(3, &size, &wc, &wrapped);
        EXPECT_EQ(wc, 2u);
        EXPECT_EQ(wrapped, 1);
        EXPECT_EQ(Message(3, 0), "kept 4");
        EXPECT_EQ(Message(3, 1), "kept 5");
        EXPECT_EQ(Message(3, 2), "kept 2") << "the oldest record is not overwritten";
        EXPECT_EQ(Message(3, 3), "kept 3");
    }
    Kxsle_Resize_Buffer(2000);
}

TEST_F(TraceCore, AdministrationRejectsLinesAboveHighestLine) {
    uint32_t cap = 5;
    uint8_t mask = 3;
    EXPECT_EQ(Kxsle_Set_Trace_Mode(9, 1, 1), 0);
    EXPECT_EQ(Kxsle_Get_Trace_Mode(9, &mask), 0);
    EXPECT_EQ(mask, 3);
    EXPECT_EQ(Kxsle_Set_Heap_Tracking(9, 1), 0);
    EXPECT_EQ(Kxsle_Get_Heap_Tracking(9), 0);
    EXPECT_EQ(Kxsle_Get_Buffer_Size(9, &cap, nullptr, nullptr), 0);
    EXPECT_EQ(cap, 5u) << "outputs untouched on failure";
    EXPECT_EQ(Kxsle_Empty_Buffer(9), 0);
    // Only the low 8 bits of a line argument count: 0x103 is line 3.
    EXPECT_EQ(Kxsle_Set_Heap_Tracking(0x103, 1), 1);
    EXPECT_EQ(Kxsle_Get_Heap_Tracking(3), 1);
    Kxsle_Set_Heap_Tracking(3, 0);
}

TEST_F(TraceCore, WrapsAtCapacityAndCutsLongMessages) {
    // Capacity 3 (a resize gives every mapped line 3 slots).
    Kxsle_Get_Buffer(4);
    ASSERT_EQ(Kxsle_Resize_Buffer(3), 1);
    for (int i = 0; i < 3; ++i) Kxsle_TraceFunc(1, 4, 1, u"r%d", i);
    uint32_t cap = 0, wc = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(4, &cap, &wc, &wrapped);
    EXPECT_EQ(cap, 3u);
    EXPECT_EQ(wc, 3u);
    EXPECT_EQ(wrapped, 0);
    Kxsle_TraceFunc(1, 4, 1, u"r3");
    Kxsle_TraceFunc(1, 4, 1, u"r4");
    Kxsle_Get_Buffer_Size(4, &cap, &wc, &wrapped);
    EXPECT_EQ(wc, 2u);
    EXPECT_EQ(wrapped, 1);
    EXPECT_EQ(Message(4, 2), "r2");
    EXPECT_EQ(Message(4, 0), "r3");
    EXPECT_EQ(Message(4, 1), "r4");

    std::u16string longText(300, u'y');
    Kxsle_TraceFunc(1, 4, 1, u"%s", longText.c_str());
    EXPECT_EQ(Message(4, 2), std::string(127, 'y'));
    ASSERT_EQ(Kxsle_Resize_Buffer(2000), 1);
}

TEST_F(TraceCore, LineZeroTakesRecordsFromManyThreads) {
    const int perThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) Kxsle_TraceFunc(t, 0, 1, u"t%d i%d", t, i);
        });
    for (auto& th : threads) th.join();
    uint32_t wc = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(0, nullptr, &wc, &wrapped);
    EXPECT_EQ(wc, 2000u);
    EXPECT_EQ(wrapped, 0);
    // Each thread's records are in its own order, none lost or torn, and
    // the line's records are in time order (the writers take turns, and
    // each is stamped in its turn).
    int next[4] = {0, 0, 0, 0};
    const Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(0);
    int64_t lastMs = 0;
    for (uint32_t s = 0; s < wc; ++s) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(b[s].message, "t%d i%d", &t, &i), 2) << b[s].message;
        ASSERT_EQ(int32_t(b[s].gamId), t);
        ASSERT_EQ(i, next[t]++);
        const int64_t ms = int64_t(b[s].timeStamp.time) * 1000 + b[s].timeStamp.millitm;
        ASSERT_GE(ms, lastMs) << "slot " << s;
        lastMs = ms;
    }
}

struct ResizeCase {
    const char* name;
    uint32_t capacity, writeCount;
    bool wrapped;
    uint32_t newCount;
    std::vector<int> keptOldSlots;  // in new slot order
    uint32_t newWriteCount;
};

TEST_F(TraceCore, ResizeKeepsTheNewestRecordsInOrder) {
    const ResizeCase cases[] = {
        {"wrapped 5 to 3", 5, 2, true, 3, {4, 0, 1}, 3},
        {"wrapped 5 to 8", 5, 2, true, 8, {2, 3, 4, 0, 1}, 5},
        {"wrapped 5 to 2", 5, 2, true, 2, {0, 1}, 2},
        {"wrapped full 5 to 4", 5, 5, true, 4, {1, 2, 3, 4}, 4},
        {"linear 10 of 12 to 4", 12, 10, false, 4, {6, 7, 8, 9}, 4},
        {"linear 3 of 12 to 4", 12, 3, false, 4, {0, 1, 2}, 3},
    };
    Kxsle_Get_Buffer(5);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(Kxsle_Resize_Buffer(k.capacity), 1);
        Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(5);
        for (uint32_t s = 0; s < k.capacity; ++s) std::snprintf(b[s].message, 128, "old%u", s);
        c->lines[5].writeCount = k.writeCount;
        c->lines[5].wrapped = k.wrapped;
        ASSERT_EQ(Kxsle_Resize_Buffer(k.newCount), 1);
        uint32_t cap = 0, wc = 0;
        uint8_t wrapped = 1;
        Kxsle_Get_Buffer_Size(5, &cap, &wc, &wrapped);
        EXPECT_EQ(cap, k.newCount);
        EXPECT_EQ(wc, k.newWriteCount);
        EXPECT_EQ(wrapped, 0);
        EXPECT_EQ(uint32_t(c->defaultBufferSize), k.newCount);
        b = Kxsle_Get_Buffer(5);
        for (std::size_t i = 0; i < k.keptOldSlots.size(); ++i)
            EXPECT_EQ(std::string(b[i].message), "old" + std::to_string(k.keptOldSlots[i])) << "new slot " << i;
    }
    ASSERT_EQ(Kxsle_Resize_Buffer(2000), 1);
}

TEST_F(TraceCore, ImpossibleResizeFailsAndKeepsTheDefault) {
    Kxsle_Get_Buffer(1);
    const uint32_t before = c->defaultBufferSize;
    EXPECT_EQ(Kxsle_Resize_Buffer(0), 0);
    EXPECT_EQ(Kxsle_Resize_Buffer(0x7FFFFFFF), 0);  // more bytes than a section may have
    EXPECT_EQ(uint32_t(c->defaultBufferSize), before);
    ASSERT_EQ(Kxsle_Resize_Buffer(before), 1);
}

// A call nested in another on the same thread (a signal handler's) must
// leave the outer call's line in use: a release of the buffers then waits
// for the outer call to finish its record instead of unmapping the line
// under it. The outer call is stopped half-way, inside its record, by a
// fault on its text argument; the fault's handler makes the nested call.
namespace nested {
char16_t* g_text = nullptr;  // on a page that is not readable yet
long g_pageSize = 0;
int g_faults = 0;
std::atomic<bool> g_releaseMayStart{false}, g_released{false};
bool g_releaseWaited = false;
char g_nestedMessage[128] = {};

void OnFault(int, siginfo_t* info, void*) {
    if (++g_faults > 1 || info->si_addr != g_text) {
        static const char kSays[] = "unexpected fault in the nested call test\n";
        (void)!write(2, kSays, sizeof kSays - 1);
        _exit(3);
    }
    Kxsle_TraceFunc(1, 2, 1, u"nested");
    uint32_t wc = 0;
    Kxsle_Get_Buffer_Size(2, nullptr, &wc, nullptr);
    if (wc > 0) std::memcpy(g_nestedMessage, Kxsle_Get_Buffer(2)[wc - 1].message, 128);
    g_releaseMayStart = true;
    const timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    g_releaseWaited = !g_released.load();
    mprotect(g_text, static_cast<std::size_t>(g_pageSize), PROT_READ);
}
}  // namespace nested

TEST_F(TraceCore, ACallNestedInAnotherLeavesTheOuterLineInUse) {
    using namespace nested;
    g_pageSize = sysconf(_SC_PAGESIZE);
    char* pages = static_cast<char*>(
        mmap(nullptr, 2 * g_pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    g_text = reinterpret_cast<char16_t*>(pages + g_pageSize);
    std::memcpy(g_text, u"ringing", sizeof u"ringing");
    ASSERT_EQ(mprotect(g_text, g_pageSize, PROT_NONE), 0);
    // Both lines mapped, so the nested call needs nothing but its write.
    Kxsle_TraceFunc(1, 1, 1, u"first");
    Kxsle_TraceFunc(1, 2, 1, u"first");

    struct sigaction onFault {}, before {};
    onFault.sa_sigaction = OnFault;
    onFault.sa_flags = SA_SIGINFO;
    sigemptyset(&onFault.sa_mask);
    ASSERT_EQ(sigaction(SIGSEGV, &onFault, &before), 0);
    std::thread releaser([] {
        while (!g_releaseMayStart) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Kxsle_ReleaseAllTraceBuffers();
        g_released = true;
    });
    EXPECT_EQ(Kxsle_TraceFunc(1, 1, 1, u"outer %s", g_text), 1);
    releaser.join();
    sigaction(SIGSEGV, &before, nullptr);
    munmap(pages, 2 * g_pageSize);

    EXPECT_EQ(g_faults, 1);
    EXPECT_STREQ(g_nestedMessage, "nested");
    EXPECT_TRUE(g_releaseWaited) << "the outer call's line was released while the call was writing into it";
    EXPECT_TRUE(g_released);
}

TEST_F(TraceCore, ReleaseThenReopenMapsNothing) {
    Kxsle_TraceFunc(1, 1, 1, u"x");
    ASSERT_EQ(Kxsle_AreBuffersOpen(), 1);
    Kxsle_ReleaseAllTraceBuffers();
    EXPECT_EQ(Kxsle_TracingEnabled(), 0);
    EXPECT_EQ(Kxsle_AreBuffersOpen(), 0);
    EXPECT_EQ(uint32_t(c->lines[1].capacity), 0u);
    Kxsle_ReopenAllTraceBuffers();
    EXPECT_EQ(Kxsle_AreBuffersOpen(), 0);
}

TEST_F(TraceCore, FirstMappingClearsSlotZeroOfAnEmptyLine) {
    // Leave garbage in slot 0 of line 6's section, then map it anew.
    Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(6);
    ASSERT_NE(b, nullptr);
    std::memset(b, 0x5A, KXSLEE_RECORD_SIZE);
    CMemoryFile keep;  // hold the section so it survives the release
    char16_t name[64];
    std::u16string n = u"Kxsle_TRACE_FILE__";
    // Generation: whatever resizes ran before; find the one that opens.
    bool opened = false;
    for (int gen = 0; gen < 100 && !opened; ++gen) {
        std::u16string full = n;
        for (char ch : std::to_string(gen) + "_6") full.push_back(char16_t(ch));
        std::copy(full.begin(), full.end(), name);
        name[full.size()] = 0;
        CMemoryFile probe;
        if (probe.Open(name) && probe.Get_Memory() && static_cast<unsigned char*>(probe.Get_Memory())[0] == 0x5A)
            opened = keep.Open(name) == 1;
    }
    ASSERT_TRUE(opened);
    Kxsle_ReleaseAllTraceBuffers();
    Kxsle_EnableTracing(1);
    b = Kxsle_Get_Buffer(6);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < KXSLEE_RECORD_SIZE; ++i) ASSERT_EQ(reinterpret_cast<unsigned char*>(b)[i], 0);
}

TEST_F(TraceCore, ThreadDescriptionsAreCut) {
    CMemoryFile t;
    ASSERT_EQ(t.Open(u"Kxsle_THREAD_INFO"), 1);
    auto* table = static_cast<Kxsle_ThreadTable*>(t.Get_Memory());
    std::thread th([&] {
        Kxsle_SetThreadDescription(std::string(60, 'd').c_str());
        bool found = false;
        for (auto& e : table->threads)
            if (std::string(e.description) == std::string(39, 'd')) found = true;
        EXPECT_TRUE(found);
    });
    th.join();
    // The ended thread left the table.
    for (auto& e : table->threads) EXPECT_NE(std::string(e.description), std::string(39, 'd'));
    bool main = false;
    for (auto& e : table->threads)
        if (std::string(e.description).rfind("Main thread, PID ", 0) == 0) main = true;
    EXPECT_TRUE(main);
    // Our own threads are not listed to ourselves.
    uint32_t tid = 0;
    int32_t prio = 0;
    char desc[40];
    EXPECT_EQ(Kxsle_Get_Thread_Info(0, &tid, &prio, desc), 0);
    EXPECT_EQ(Kxsle_Get_Thread_Info(256, &tid, &prio, desc), -1);
    EXPECT_EQ(Kxsle_Get_Thread_Info(-1, &tid, &prio, desc), -1);
}

TEST_F(TraceCore, LineStatusCopiesCallStatus) {
    c->callStatus[2].runningAppId = 9;
    std::strcpy(c->callStatus[2].callingDn, "111");
    std::strcpy(c->callStatus[2].calledDn, "222");
    std::memset(c->callStatus[2].dspInfo1, 'D', 20);  // 20 bytes, no terminator
    std::strcpy(c->callStatus[2].dspInfo2, "ds30");
    int32_t app = -1;
    char calling[33], called[33], dsp[21] = "unchanged", ds30[21] = "unchanged";
    EXPECT_EQ(Kxsle_Get_Line_Status(2, &app, calling, called, dsp, ds30), 8);
    EXPECT_EQ(app, 9);
    EXPECT_STREQ(calling, "111");
    EXPECT_STREQ(called, "222");
    EXPECT_EQ(std::string(dsp), std::string(20, 'D'));
    EXPECT_STREQ(ds30, "ds30");
    std::strcpy(dsp, "unchanged");
    EXPECT_EQ(Kxsle_Get_Line_Status(0, &app, calling, called, dsp, ds30), 8);
    EXPECT_EQ(app, 0);
    EXPECT_STREQ(calling, "");
    EXPECT_STREQ(dsp, "unchanged");
}

}  // namespace
