// The trace core when the machine says no, through the platform's system-call
// table: a line buffer that cannot be created, a saved trace or a dump that
// meets a full disk. Nothing half-done passes for done.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/settings.h"
#include "platform/syscalls.h"
#include "platform/threadmsg.h"
#include "platform/process.h"
#include "tracecore.h"

namespace {

// Runs the trace core against a system-call table in which single entries are replaced by failing
// ones, then repeats the action with the real calls to show that it recovers. Each test copies the
// real table, changes the copy and installs it for one block through ScopedSystemCalls.
// FillingWrite takes its space from g_room, which a test sets before that block. The disk tests
// compare the text captured from stderr with what FilesIn finds in the target folder, where a
// folder that cannot be opened counts as empty.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Line buffer sections cannot be made: refused outright, or no room to size them.
int RefusedShmOpen(const char* name, int flags, mode_t mode) {
    // Only the creation of line sections is refused. Other sections, and opening existing ones, go
    // to the real call, so the rest of the trace core keeps working.
    if ((flags & O_CREAT) && std::strstr(name, KXSLEE_SECTION_LINE_PREFIX)) {
        errno = EACCES;
        return -1;
    }
    return platform::RealSystemCalls().shm_open(name, flags, mode);
}
int FullTruncate(int fd, off_t size) {
    errno = ENOSPC;
    return -1;
}
// Returns the error number itself, as posix_fallocate does, instead of -1 with errno set.
int FullAllocate(int fd, off_t offset, off_t size) { return ENOSPC; }

// The disk fills after a few hundred bytes of whatever is written.
std::atomic<long> g_room{0};
ssize_t FillingWrite(int fd, const void* data, std::size_t size) {
    const long room = g_room.load();
    if (room <= 0) {
        errno = ENOSPC;
        return -1;
    }
    // Like a real disk, the last write that finds room is cut short and only the following one
    // fails. With 300 bytes left, a write of 4096 returns 300 and the next gives ENOSPC.
    const std::size_t n = size < std::size_t(room) ? size : std::size_t(room);
    const ssize_t written = platform::RealSystemCalls().write(fd, data, n);
    if (written > 0) g_room -= written;
    return written;
}

TEST(Failures, LineBufferThatCannotBeCreatedLeavesTheLineUntraced) {
    Kxsle_Set_Line_Count(8);
    Kxsle_EnableTracing(1);
    struct Case {
        const char* what;
        uint32_t line;
        // Each case has its own copy of the table with one entry replaced below, and its own line,
        // so no buffer from an earlier case hides the failure.
        platform::SystemCalls calls;
    } cases[] = {
        {"shm_open refused", 5, platform::RealSystemCalls()},
        {"no room to size the section", 6, platform::RealSystemCalls()},
        {"no room to back the section's pages", 7, platform::RealSystemCalls()},
    };
    cases[0].calls.shm_open = RefusedShmOpen;
    cases[1].calls.ftruncate = FullTruncate;
    cases[2].calls.fallocate = FullAllocate;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            platform::ScopedSystemCalls failing(c.calls);
            Kxsle_Set_Trace_Mode(c.line, 1, 0xFF);
            EXPECT_EQ(Kxsle_Get_Buffer(c.line), nullptr);
            Kxsle_TraceFunc(1, static_cast<int32_t>(c.line), 1, u"lost %d", 1);
            EXPECT_EQ(Kxsle_Get_Buffer(c.line), nullptr);
            EXPECT_EQ(Kxsle_Get_Mapped_Slots(c.line), 0u);
            uint32_t capacity = 0, writeCount = 0;
            uint8_t wrapped = 0;
            Kxsle_Get_Buffer_Size(c.line, &capacity, &writeCount, &wrapped);
            EXPECT_EQ(writeCount, 0u);
        }
        // Once the machine allows it again, the line is traced.
        Kxsle_TraceFunc(1, static_cast<int32_t>(c.line), 1, u"kept %d", 2);
        const Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(c.line);
        ASSERT_NE(base, nullptr);
        // The message is in the first record, so the lost one took no place. The trace mode set
        // during the failure still applies, as it is not set again.
        EXPECT_STREQ(base[0].message, "kept 2");
    }
}

TEST(Failures, SavedTraceThatMeetsAFullDiskIsReportedAndRemoved) {
    Kxsle_Set_Line_Count(4);
    Kxsle_EnableTracing(1);
    Kxsle_Set_Trace_Mode(2, 1, 0xFF);
    // Fifty records make the saved file larger than the 300 bytes of room, so that the disk fills
    // in the middle of it.
    for (int i = 0; i < 50; ++i) Kxsle_TraceFunc(1, 2, 1, u"record %d", i);
    auto queue = platform::ThreadMessageQueue::Open();
    ASSERT_TRUE(queue);
    Kxsle_Set_Trigger_Notification(platform::ThreadId(), 0xC124);

    const std::string folder = platform::GetSettings().stateDir + "/saved";
    ASSERT_TRUE(platform::MakeDirs(folder));
    Kxsle_Trigger t;
    // None of the fifty records contains this text, so the trigger fires only on the "save now"
    // messages below.
    t.condition = boost::make_shared<filter::wide::CManualFilter>(u"MESSAGE HAS \"save now\"");
    t.option = 2;
    t.saveOnPath = folder;
    Kxsle_SaveTriggers({t});

    platform::SystemCalls calls = platform::RealSystemCalls();
    calls.write = FillingWrite;
    g_room = 300;
    testing::internal::CaptureStderr();
    {
        platform::ScopedSystemCalls full(calls);
        Kxsle_TraceFunc(1, 2, 1, u"save now");
    }
    const std::string said = testing::internal::GetCapturedStderr();
    platform::ThreadMessage m;
    EXPECT_TRUE(queue->Receive(m, 5000)) << "the trigger still fired";
    EXPECT_TRUE(FilesIn(folder).empty()) << "no cut-short file is left";
    EXPECT_NE(said.find("could not be saved to " + folder + "/Line2.xml"), std::string::npos) << said;
    EXPECT_NE(said.find(std::strerror(ENOSPC)), std::string::npos) << said;

    // With room, the same trigger writes the whole file.
    Kxsle_TraceFunc(1, 2, 1, u"save now");
    EXPECT_TRUE(queue->Receive(m, 5000));
    EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"Line2.xml"});
    // Triggers and the notification thread are set for the whole process, so they are cleared
    // before the queue goes away.
    Kxsle_SaveTriggers({});
    Kxsle_Set_Trigger_Notification(0, 0);
}

TEST(Failures, DumpThatMeetsAFullDiskIsReportedAndLeavesNoFile) {
    const std::string drive = platform::GetSettings().stateDir + "/drive-d";
    setenv("KXSLEE_DRIVE_D", drive.c_str(), 1);
    Kxsle_SetCurrentInfo(3, "Playing prompt", KXSLEE_CURRENT_INFO_START);
    platform::SystemCalls calls = platform::RealSystemCalls();
    calls.write = FillingWrite;
    // The time line of a dump alone is longer than 20 bytes, so the dump cannot be completed.
    g_room = 20;
    testing::internal::CaptureStderr();
    {
        platform::ScopedSystemCalls full(calls);
        Kxsle_DumpCurrentInfo();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(FilesIn(drive + "/velmor/temp").empty());
    EXPECT_NE(said.find("could not be dumped to " + drive + "/velmor/temp/"), std::string::npos) << said;

    Kxsle_DumpCurrentInfo();
    EXPECT_EQ(FilesIn(drive + "/velmor/temp").size(), 1u);
    unsetenv("KXSLEE_DRIVE_D");
}

}  // namespace
