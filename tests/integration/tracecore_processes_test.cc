// Two real processes over the same shared sections.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "peer.h"
#include "platform/mutex.h"
#include "tracecore.h"

#ifndef TC_PEER
#error TC_PEER must name the peer program
#endif

namespace {

class Processes : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_Set_Line_Count(8);
        for (uint32_t l = 0; l <= 8; ++l) {
            Kxsle_Set_Trace_Mode(l, 1, 0xFF);
            Kxsle_Empty_Buffer(l);
        }
    }
};

TEST_F(Processes, RecordsAndThreadsOfAnotherProcessAreSeenHere) {
    Peer peer(TC_PEER);
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("trace 3 21 hello from the peer"), "ok");
    ASSERT_EQ(peer.Ask("thread call handler 3"), "ok");

    uint32_t cap = 0, wc = 0;
    uint8_t wrapped = 0;
    ASSERT_EQ(Kxsle_Get_Buffer_Size(3, &cap, &wc, &wrapped), 1);
    EXPECT_EQ(wc, 1u);
    const Kxsle_TraceLogRecord* b = Kxsle_Get_Buffer(3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(int32_t(b[0].gamId), 21);
    EXPECT_STREQ(b[0].message, "hello from the peer");

    // Listing threads: ours are skipped, the peer's appear with descriptions.
    bool mainSeen = false, handlerSeen = false;
    uint32_t tid;
    int32_t prio;
    char desc[40];
    for (int32_t next = Kxsle_Get_Thread_Info(0, &tid, &prio, desc); next > 0;
         next = Kxsle_Get_Thread_Info(next, &tid, &prio, desc)) {
        std::string d = desc;
        if (d == "Main thread, PID " + std::to_string(peer.pid())) mainSeen = true;
        if (d == "call handler 3") handlerSeen = true;
        if (next == 256) break;
    }
    EXPECT_TRUE(mainSeen);
    EXPECT_TRUE(handlerSeen);

    // A line administered here is seen there.
    Kxsle_Set_Trace_Mode(3, 0, 0);
    ASSERT_EQ(peer.Ask("trace 3 21 not stored"), "ok");
    Kxsle_Get_Buffer_Size(3, &cap, &wc, &wrapped);
    EXPECT_EQ(wc, 1u);
}

TEST_F(Processes, ThePeersThreadsLeaveTheTableWhenItExits) {
    int before = 0, after = 0;
    uint32_t tid;
    int32_t prio;
    char desc[40];
    {
        Peer peer(TC_PEER);
        ASSERT_TRUE(peer.ready());
        peer.Ask("thread worker");
        for (int32_t n = Kxsle_Get_Thread_Info(0, &tid, &prio, desc); n > 0 && n < 256;
             n = Kxsle_Get_Thread_Info(n, &tid, &prio, desc))
            ++before;
    }
    for (int32_t n = Kxsle_Get_Thread_Info(0, &tid, &prio, desc); n > 0 && n < 256;
         n = Kxsle_Get_Thread_Info(n, &tid, &prio, desc))
        ++after;
    EXPECT_GE(before, 2);
    EXPECT_EQ(after, 0);
}

// The resize protocol under load: the peer writes line 1 without pause while
// this process resizes all buffers again and again and the peer reopens its
// mappings in between. The writer must never touch memory outside the section
// it maps (a stray write would crash it or trip the sanitizers) and must keep
// writing after each reopen into the current generation.
TEST_F(Processes, ResizeWhileAnotherProcessWrites) {
    Peer peer(TC_PEER);
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("trace 1 1 first"), "ok");
    Kxsle_Get_Buffer(1);
    ASSERT_EQ(peer.Ask("writer 1"), "ok");
    const uint32_t sizes[] = {3, 700, 1, 50, 2000, 5};
    for (int round = 0; round < 120; ++round) {
        const uint32_t n = sizes[round % 6];
        ASSERT_EQ(Kxsle_Resize_Buffer(n), 1);
        // Between the resize and the reopen the peer writes its old sections.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(peer.Ask("reopen"), "ok");
        if (round % 10 == 9) {
            ASSERT_EQ(peer.Ask("release"), "ok");
        }
        // While the resize ran, the writer may have counted on from the old
        // capacity; its next record after the reopen puts the count back in
        // range. When that record comes depends on the machine: wait for it.
        uint32_t cap = 0, wc = 0;
        uint8_t wrapped = 0;
        for (int wait = 0; wait < 5000; ++wait) {
            Kxsle_Get_Buffer_Size(1, &cap, &wc, &wrapped);
            if (cap == 0 || wc <= cap) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (cap > 0) {
            ASSERT_LE(wc, cap);
        }
    }
    std::string count = peer.Ask("stop");
    EXPECT_GT(std::stol(count), 0);
    // The peer is alive and well.
    EXPECT_EQ(peer.Ask("trace 2 5 still here"), "ok");
}

TEST_F(Processes, AKilledWriterLeavesEveryoneElseWorking) {
    {
        Peer victim(TC_PEER);
        ASSERT_TRUE(victim.ready());
        ASSERT_EQ(victim.Ask("writer 2"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        victim.Kill();
    }
    Kxsle_EnableTracing(1);
    Kxsle_TraceFunc(3, 4, 1, u"after the kill");
    uint32_t wc = 0;
    Kxsle_Get_Buffer_Size(4, nullptr, &wc, nullptr);
    EXPECT_EQ(wc, 1u);
    EXPECT_STREQ(Kxsle_Get_Buffer(4)[0].message, "after the kill");
    // The thread table still takes new processes and descriptions.
    Peer next(TC_PEER);
    ASSERT_TRUE(next.ready());
    ASSERT_EQ(next.Ask("thread survivor"), "ok");
    ASSERT_EQ(next.Ask("trace 2 1 line two again"), "ok");
    Kxsle_EnableTracing(0);
}

TEST(NamedMutex, AnOwnerThatDiedCountsAsReleased) {
    auto m = platform::NamedMutex::Open("test_abandoned");
    ASSERT_TRUE(m);
    kxtest::RunInChild([]() -> int {
        auto mine = platform::NamedMutex::Open("test_abandoned");
        mine->Lock();
        _exit(0);  // dies holding it, before any destructor could let it go
    });
    EXPECT_TRUE(m->Lock(2000));
    m->Unlock();
    // Bounded waits time out when someone else holds it.
    std::thread holder([&] {
        auto other = platform::NamedMutex::Open("test_abandoned");
        other->Lock();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other->Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(m->Lock(20));
    holder.join();
    EXPECT_TRUE(m->Lock(1000));
    m->Unlock();
}

}  // namespace
