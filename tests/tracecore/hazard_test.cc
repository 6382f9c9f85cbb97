// The announcement a thread keeps between calls: seen by whoever retires
// the object until the thread takes up another one or ends.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hazard.h"
#include "platform/barrier.h"

namespace {

using tracecore::HeldBySomeThread;
using tracecore::Hold;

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

}  // namespace
