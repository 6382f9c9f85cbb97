// Triggers across processes: this process stores them, a tracing peer
// reloads them at its next trace call and acts, and a third process
// receives the notification.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "peer.h"
#include "platform/process.h"
#include "platform/threadmsg.h"
#include "tracecore.h"

namespace {

TEST(TriggersAcrossProcesses, SavedHereActedOnThereNotifiedElsewhere) {
    Kxsle_Set_Line_Count(4);
    for (uint32_t l = 0; l <= 4; ++l) Kxsle_Set_Trace_Mode(l, 1, 0xFF);

    // The receiver: a process of its own that opens its queue and reports
    // the first message it gets.
    kxtest::Child receiver = kxtest::Child::Fork([] {
        auto queue = platform::ThreadMessageQueue::Open();
        std::printf("%u\n", queue ? platform::ThreadId() : 0u);
        std::fflush(stdout);
        platform::ThreadMessage m;
        if (queue && queue->Receive(m, 10000))
            std::printf("%u %llu %lld\n", m.message, (unsigned long long)m.wParam, (long long)m.lParam);
        return 0;
    });
    const std::string tid = receiver.ReadLine();
    ASSERT_NE(tid.find_first_of("123456789"), std::string::npos) << tid;
    const uint32_t receiverTid = static_cast<uint32_t>(std::stoul(tid));
    Kxsle_Set_Trigger_Notification(receiverTid, 0xC777);

    Peer tracer(TC_PEER);
    ASSERT_TRUE(tracer.ready());
    ASSERT_EQ(tracer.Ask("trace 2 1 before any trigger"), "ok");

    Kxsle_Trigger stop;
    stop.condition = boost::make_shared<filter::wide::CManualFilter>(u"MESSAGE HAS \"hang up\" AND NOT DN BEGINS \"9\"");
    stop.option = 1;
    Kxsle_SaveTriggers({stop});

    ASSERT_EQ(tracer.Ask("trace 2 1 caller did HANG UP"), "ok");
    EXPECT_EQ(receiver.ReadLine(), "51063 2 1");  // 0xC777, line 2, option 1
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, nullptr), 0) << "the peer switched line 2 off";
    EXPECT_EQ(Kxsle_Get_Trace_Mode(3, nullptr), 1);
    receiver.Wait();
    Kxsle_Set_Trigger_Notification(0, 0);
}

}  // namespace
