// The announcement a thread keeps between calls: seen by whoever retires
// the object until the thread takes up another one or ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "hazard.h"
#include "platform/barrier.h"

namespace {

using tracecore::HeldBySomeThread;
using tracecore::Hold;
using tracecore::WaitUntilUnannounced;
using tracecore::WriteAnnouncement;

void WaitFor(const std::atomic<int>& step, int value) {
    while (step.load() != value) std::this_thread::yield();
}

TEST(HeldAnnouncement, StaysUntilTheThreadTakesAnotherObjectOrEnds) {
    platform::EnableProcessBarrier();
    int first = 1, second = 2;
    std::atomic<int*> published{&first};
    std::atomic<int> step{0};
    int* seen[2] = {};
    std::thread holder([&] {
        Hold(published, seen[0]);
        step = 1;
        WaitFor(step, 2);
        Hold(published, seen[1]);
        step = 3;
        WaitFor(step, 4);
    });
    WaitFor(step, 1);
    EXPECT_EQ(seen[0], &first);
    // Replaced while the thread is idle: it still holds the first.
    published = &second;
    platform::ProcessBarrier();
    EXPECT_TRUE(HeldBySomeThread(&first));
    step = 2;
    WaitFor(step, 3);
    EXPECT_EQ(seen[1], &second);
    platform::ProcessBarrier();
    EXPECT_FALSE(HeldBySomeThread(&first));
    EXPECT_TRUE(HeldBySomeThread(&second));
    step = 4;
    holder.join();
    EXPECT_FALSE(HeldBySomeThread(&second));
}

// The trace call's own slot: a call nested in it (a signal handler's) must
// not take it over, or the outer call's line could be unmapped under it.
TEST(WriteAnnouncement, ANestedOneLeavesTheOuterInPlace) {
    platform::EnableProcessBarrier();
    int outerLine = 1, innerLine = 2;
    std::atomic<int*> outerView{&outerLine}, innerView{&innerLine};
    std::atomic<bool> released{false};
    std::thread retirer;
    {
        WriteAnnouncement outer;
        int* seen = nullptr;
        ASSERT_TRUE(outer.Protect(outerView, seen));
        EXPECT_EQ(seen, &outerLine);
        outerView = nullptr;  // retired while the outer call is in it
        {
            WriteAnnouncement nested;
            int* other = nullptr;
            EXPECT_FALSE(nested.Protect(innerView, other));  // takes the fallback
            retirer = std::thread([&] {
                WaitUntilUnannounced(&outerLine);
                released = true;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_FALSE(released.load()) << "the outer call's line was let go while it was in use";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(released.load()) << "the outer call's line was let go while it was in use";
    }
    retirer.join();
    EXPECT_TRUE(released.load());
    // Free again for the next call.
    WriteAnnouncement next;
    int* seen = nullptr;
    EXPECT_TRUE(next.Protect(innerView, seen));
}

}  // namespace
