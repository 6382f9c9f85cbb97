// Thread messages over real datagram sockets between real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "platform/settings.h"
#include "platform/threadmsg.h"
#include "../support/child_process.h"

using platform::PostThreadMessage;
using platform::ThreadMessage;
using platform::ThreadMessageQueue;

namespace {

// The zeroed struct and the copy of at most size - 1 bytes keep sun_path terminated. A path too
// long for it is cut short without an error and would then name a different socket.
sockaddr_un Address(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// Sends raw bytes to a queue, optionally claiming other credentials (only
// root may); returns errno or 0.
int SendRaw(const std::string& path, const void* bytes, std::size_t size, const ucred* claimed) {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = Address(path);
    iovec iov{const_cast<void*>(bytes), size};
    // CMSG_FIRSTHDR hands back a cmsghdr pointer into this array, so the bytes need that type's
    // alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))] = {};
    msghdr m{};
    m.msg_name = &addr;
    m.msg_namelen = sizeof addr;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    // Without claimed credentials no control data is attached, and the datagram counts as coming
    // from this process as it really is.
    if (claimed) {
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        // CMSG_LEN is the header plus the data, without the trailing padding that CMSG_SPACE adds
        // to the buffer size.
        c->cmsg_len = CMSG_LEN(sizeof(ucred));
        std::memcpy(CMSG_DATA(c), claimed, sizeof(ucred));
    }
    // errno is taken before close(), which could overwrite it.
    int rc = sendmsg(fd, &m, 0) < 0 ? errno : 0;
    close(fd);
    return rc;
}

// Packed, this is 4 + 8 + 8 = 20 bytes. With the usual padding after message it would be 24 on a
// 64-bit build, and the tests' sizes of one byte less (19) and one more (21) would no longer sit
// right beside the real one.
struct Wire {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
} __attribute__((packed));

TEST(ThreadMessages, ArriveFromAnotherProcessInOrder) {
    auto queue = ThreadMessageQueue::Open();
    ASSERT_NE(queue, nullptr);
    // Taken before the fork: inside the child, ThreadId() would name the child's own thread.
    const uint32_t me = platform::ThreadId();
    kxtest::Child child = kxtest::Child::Fork([&] {
        bool ok = PostThreadMessage(me, 0xC001, 5, 0) && PostThreadMessage(me, 0xC002, 65539, 2) &&
                  PostThreadMessage(me, 0xFFFFFFFF, UINT64_MAX, INT64_MIN);
        return ok ? 0 : 1;
    });
    // The child has exited before the first Receive, so messages must outlive their sender.
    ASSERT_EQ(child.Wait().status(), 0);
    // The fourth value is only a filler. The loop compares senderPid with the child's pid, which
    // is not known until the test runs.
    const ThreadMessage expected[] = {
        {0xC001, 5, 0, 0}, {0xC002, 65539, 2, 0}, {0xFFFFFFFF, UINT64_MAX, INT64_MIN, 0}};
    for (const ThreadMessage& e : expected) {
        ThreadMessage got;
        ASSERT_TRUE(queue->Receive(got, 5000));
        EXPECT_EQ(got.message, e.message);
        EXPECT_EQ(got.wParam, e.wParam);
        EXPECT_EQ(got.lParam, e.lParam);
        EXPECT_EQ(got.senderPid, static_cast<uint32_t>(child.pid()));
    }
    ThreadMessage none;
    EXPECT_FALSE(queue->Receive(none, 50));
}

TEST(ThreadMessages, StrangersAndForeignDatagramsAreIgnored) {
    auto queue = ThreadMessageQueue::Open();
    ASSERT_NE(queue, nullptr);
    const Wire wire{0xC005, 1, 2};

    // Only root can claim another account's credentials: that is how a
    // stranger is played here.
    const ucred stranger{getpid(), 54321, 54321};
    // This datagram has the right size and this process's own pid, so only the account can be the
    // reason to drop it.
    int rc = SendRaw(queue->path(), &wire, sizeof wire, &stranger);
    if (rc == EPERM) GTEST_SKIP() << "needs root to send as another account";
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(SendRaw(queue->path(), &wire, sizeof wire - 1, nullptr), 0);  // short
    const char longer[sizeof wire + 1] = {};
    ASSERT_EQ(SendRaw(queue->path(), longer, sizeof longer, nullptr), 0);  // long
    // Sent last as a marker: local datagrams keep their order, so if this is the first message
    // received, the three before it were dropped.
    ASSERT_TRUE(PostThreadMessage(platform::ThreadId(), 0xC006, 3, 4));

    ThreadMessage got;
    ASSERT_TRUE(queue->Receive(got, 5000));
    EXPECT_EQ(got.message, 0xC006u) << "only the admitted, well-formed message arrives";
    EXPECT_EQ(got.senderPid, static_cast<uint32_t>(getpid()));
    EXPECT_FALSE(queue->Receive(got, 50));
}

TEST(ThreadMessages, PostingWithoutAQueueFailsQuietly) {
    // An arbitrary value that the failing posts below must leave in place.
    errno = 1234;
    EXPECT_FALSE(PostThreadMessage(0, 1, 2, 3));
    EXPECT_FALSE(PostThreadMessage(platform::ThreadId(), 1, 2, 3)) << "this thread has no queue";
    // Far above the largest thread id Linux gives out (4194304), so no thread can own this queue.
    EXPECT_FALSE(PostThreadMessage(4000000000u, 1, 2, 3));
    EXPECT_EQ(errno, 1234) << "the trace path's errno is left alone";
}

TEST(ThreadMessages, AFullQueueDropsWithoutBlocking) {
    // A receiver that never reads: a bare socket in a queue's place.
    const uint32_t fakeTid = 3999999999u;
    const std::string path = platform::ThreadQueuePath(fakeTid);
    ASSERT_TRUE(platform::MakeDirs(path.substr(0, path.rfind('/'))));
    // bind() fails with EADDRINUSE if the path exists, even when no socket is open behind it.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = Address(path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    int accepted = 0;
    // Each accepted post adds 1 and each refused one 0. If posting blocked, this loop would never
    // end.
    for (int i = 0; i < 2000; ++i) accepted += PostThreadMessage(fakeTid, 1, i, 0);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 2000) << "a queue nobody reads fills up, and posting returns rather than waits";
    close(fd);
    // Closing a bound socket leaves its file behind, so it is removed by hand.
    unlink(path.c_str());
}

TEST(ThreadMessages, ABusyReceiverLosesNothing) {
    // The kernel keeps about ten datagrams per socket; the queue must hold
    // far more while its thread is busy elsewhere.
    auto queue = ThreadMessageQueue::Open();
    ASSERT_NE(queue, nullptr);
    const uint32_t me = platform::ThreadId();
    constexpr int kCount = 200;
    // This thread calls Receive only after the child's status is in, so all 200 messages have to
    // be held until then.
    const int status = kxtest::RunInChild([&] {
        // A post may find the socket full for a moment when the machine is
        // loaded; a queue that holds no more than the socket stays full.
        for (int i = 0; i < kCount; ++i) {
            int tries = 0;
            while (!PostThreadMessage(me, 0xC010, static_cast<uint64_t>(i), 0)) {
                // 200 tries 5 ms apart give each message about a second before the child gives up
                // with status 1.
                if (++tries == 200) return 1;
                usleep(5000);
            }
            usleep(1000);
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "the queue stayed full";
    for (int i = 0; i < kCount; ++i) {
        ThreadMessage got;
        ASSERT_TRUE(queue->Receive(got, 5000)) << i;
        EXPECT_EQ(got.wParam, static_cast<uint64_t>(i));
    }
}

TEST(ThreadMessages, ManyThreadsPostAtOnce) {
    auto queue = ThreadMessageQueue::Open();
    ASSERT_NE(queue, nullptr);
    const uint32_t me = platform::ThreadId();
    constexpr int kThreads = 4, kEach = 500;
    std::atomic<int> accepted{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            // The poster's index goes into both message and wParam, and its running number into
            // lParam, so mixed-up fields or a changed order show on receipt. A refused post is not
            // retried.
            for (int i = 0; i < kEach; ++i)
                accepted += PostThreadMessage(me, 0xC100 + t, static_cast<uint64_t>(t), i);
        });
    // Joining first makes accepted final before anything is counted against it.
    for (auto& p : posters) p.join();

    // Whatever was accepted arrives once, intact, each poster's in its order.
    std::map<uint64_t, int64_t> last;
    int received = 0;
    ThreadMessage got;
    while (queue->Receive(got, 200)) {
        ++received;
        ASSERT_LT(got.wParam, static_cast<uint64_t>(kThreads));
        EXPECT_EQ(got.message, 0xC100 + got.wParam);
        auto it = last.find(got.wParam);
        if (it != last.end()) {
            // Gaps are fine, since refused posts use up numbers: 3 then 7 passes, while 7 then 7
            // is a duplicate and fails.
            EXPECT_GT(got.lParam, it->second);
        }
        last[got.wParam] = got.lParam;
    }
    EXPECT_EQ(received, accepted.load());
    EXPECT_GT(received, 0);
}

TEST(ThreadMessages, TheQueueFileLivesWithTheQueue) {
    const std::string path = platform::ThreadQueuePath(platform::ThreadId());
    ASSERT_TRUE(platform::MakeDirs(path.substr(0, path.rfind('/'))));
    // A plain file now occupies the path, so Open() has to replace it; the S_ISSOCK check below
    // shows that it did.
    FILE* stale = std::fopen(path.c_str(), "w");  // left by a thread with our id
    ASSERT_NE(stale, nullptr);
    std::fclose(stale);

    auto queue = ThreadMessageQueue::Open();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->path(), path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, platform::GetSettings().group);

    // fd() is readable exactly while a message waits.
    pollfd p{queue->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    ASSERT_TRUE(PostThreadMessage(platform::ThreadId(), 0xC200, 1, 1));
    // Waits up to five seconds, as the message need not be readable the instant the post returns.
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    ThreadMessage got;
    EXPECT_TRUE(queue->Receive(got, 0));
    // The descriptor has to go quiet again once the last message is taken, or a caller's poll loop
    // would spin.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    EXPECT_FALSE(queue->Receive(got, 0));

    queue.reset();
    EXPECT_NE(stat(path.c_str(), &st), 0) << "closing the queue removes its file";
    EXPECT_FALSE(PostThreadMessage(platform::ThreadId(), 0xC200, 1, 1));
}

TEST(ThreadMessages, EachThreadHasItsOwnQueue) {
    std::atomic<uint32_t> otherTid{0};
    std::atomic<int> state{0};  // 1 queue open, -1 failed
    ThreadMessage seen;
    bool received = false;
    std::thread other([&] {
        auto q = ThreadMessageQueue::Open();
        if (!q) {
            state = -1;
            return;
        }
        // Stored before state, so whoever sees state 1 also sees the thread id.
        otherTid = platform::ThreadId();
        state = 1;
        received = q->Receive(seen, 5000);
    });
    while (state == 0) std::this_thread::yield();
    auto mine = ThreadMessageQueue::Open();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(state, 1);
    // If the other thread failed, state is -1 and the post is skipped, as otherTid is still 0.
    EXPECT_TRUE(state != 1 || PostThreadMessage(otherTid, 0xC300, 7, 0));
    // seen and received are plain variables; they may be read only after the join.
    other.join();
    EXPECT_TRUE(received);
    EXPECT_EQ(seen.wParam, 7u);
    ThreadMessage got;
    EXPECT_FALSE(mine->Receive(got, 0));
}

TEST(ThreadMessages, RegisteredNumbersAreStablePerName) {
    const uint32_t trigger = platform::RegisterMessage("Traceview_Trigger_Message");
    const uint32_t status = platform::RegisterMessage("Kxsle_Trace_Status_Update");
    EXPECT_GE(trigger, 0xC000u);
    EXPECT_LE(trigger, 0xFFFFu);
    EXPECT_GE(status, 0xC000u);
    EXPECT_NE(trigger, status);
    EXPECT_EQ(platform::RegisterMessage("Traceview_Trigger_Message"), trigger);
    EXPECT_EQ(platform::RegisterMessage("TRACEVIEW_TRIGGER_MESSAGE"), trigger);
    EXPECT_EQ(platform::RegisterMessage(""), 0u);

    // The numbers run out at 0xFFFF; names registered before keep theirs.
    uint32_t last = 0;
    // 0xC000 to 0xFFFF holds 0x4000 numbers and at least two are taken above, so the fillers run
    // out and the loop ends at the break.
    for (int i = 0; i < 0x4000; ++i) {
        uint32_t n = platform::RegisterMessage("filler" + std::to_string(i));
        if (n == 0) break;
        last = n;
    }
    EXPECT_EQ(last, 0xFFFFu);
    EXPECT_EQ(platform::RegisterMessage("one too many"), 0u);
    EXPECT_EQ(platform::RegisterMessage("Kxsle_Trace_Status_Update"), status);
}

}  // namespace
