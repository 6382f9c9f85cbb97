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
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    pid_t receiver = fork();
    if (receiver == 0) {
        auto queue = platform::ThreadMessageQueue::Open();
        char line[128];
        std::snprintf(line, sizeof line, "%u\n", queue ? platform::ThreadId() : 0u);
        (void)!write(toParent[1], line, std::strlen(line));
        platform::ThreadMessage m;
        if (queue && queue->Receive(m, 10000)) {
            std::snprintf(line, sizeof line, "%u %llu %lld\n", m.message, (unsigned long long)m.wParam,
                          (long long)m.lParam);
            (void)!write(toParent[1], line, std::strlen(line));
        }
        _exit(0);
    }
    close(toParent[1]);
    FILE* from = fdopen(toParent[0], "r");
    char buf[128] = {};
    ASSERT_TRUE(std::fgets(buf, sizeof buf, from));
    const uint32_t receiverTid = static_cast<uint32_t>(std::stoul(buf));
    ASSERT_NE(receiverTid, 0u);
    Kxsle_Set_Trigger_Notification(receiverTid, 0xC777);

    Peer tracer(TC_PEER);
    ASSERT_TRUE(tracer.ready());
    ASSERT_EQ(tracer.Ask("trace 2 1 before any trigger"), "ok");

    Kxsle_Trigger stop;
    stop.condition = boost::make_shared<filter::wide::CManualFilter>(u"MESSAGE HAS \"hang up\" AND NOT DN BEGINS \"9\"");
    stop.option = 1;
    Kxsle_SaveTriggers({stop});

    ASSERT_EQ(tracer.Ask("trace 2 1 caller did HANG UP"), "ok");
    ASSERT_TRUE(std::fgets(buf, sizeof buf, from));
    EXPECT_EQ(std::string(buf), "51063 2 1\n");  // 0xC777, line 2, option 1
    EXPECT_EQ(Kxsle_Get_Trace_Mode(2, nullptr), 0) << "the peer switched line 2 off";
    EXPECT_EQ(Kxsle_Get_Trace_Mode(3, nullptr), 1);
    std::fclose(from);
    int status;
    waitpid(receiver, &status, 0);
    Kxsle_Set_Trigger_Notification(0, 0);
}

}  // namespace
