// Hostile and scarce set-ups, each against real processes: a /dev/shm too
// small for the buffers, shared objects made by someone the installation does
// not trust, a buffer cut short under its writer and its reader, a tool with
// other settings run beside a live SLEE. Each ends with the writer alive and
// nothing written into what was refused.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "peer.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/threadmsg.h"
#include "platform/settings.h"
#include "platform/shm.h"
#include "tracecore.h"

#ifndef TC_PEER
#error TC_PEER must name the peer program
#endif

namespace {

std::string ShmPath(const std::string& section) {
    return "/dev/shm/" + platform::SharedSection::ObjectName(section);
}

int32_t Generation() {
    int error = 0;
    auto g = platform::SharedSection::Attach(KXSLEE_SECTION_GENERATION, error);
    return g ? *static_cast<const int32_t*>(g->data()) : 0;
}

std::string LineSection(uint32_t line) {
    char name[64];
    Kxsle_LineBufferName(name, sizeof name, Generation(), line);
    return name;
}

class Hostile : public ::testing::Test {
protected:
    void SetUp() override {
        Kxsle_EnableTracing(1);
        Kxsle_Set_Line_Count(8);
    }
};

// A 1 MB /dev/shm holds two default line buffers. The lines beyond are not
// traced, and the writer lives on.
TEST_F(Hostile, ASmallShmRefusesBuffersItCannotBack) {
    Peer peer({"unshare", "-m", "--propagation", "private", "sh", "-c",
               "mount -t tmpfs -o size=1m kxsmall /dev/shm && exec \"$0\"", TC_PEER});
    if (!peer.ready()) GTEST_SKIP() << "no private 1 MB tmpfs here (unshare -m and mount need CAP_SYS_ADMIN)";
    ASSERT_EQ(peer.Ask("lines 8"), "ok");
    int traced = 0;
    for (int line = 1; line <= 8; ++line) {
        ASSERT_EQ(peer.Ask("on " + std::to_string(line)), "ok");
        ASSERT_EQ(peer.Ask("trace " + std::to_string(line) + " 1 record"), "ok") << "the writer died at line " << line;
        const std::string count = peer.Ask("count " + std::to_string(line));
        unsigned cap = 0, wc = 0, wrapped = 0;
        ASSERT_EQ(std::sscanf(count.c_str(), "%u %u %u", &cap, &wc, &wrapped), 3) << count;
        const std::string buffer = peer.Ask("buffer " + std::to_string(line));
        EXPECT_EQ(buffer == "1", wc == 1) << "line " << line << ": a record is counted only where it was stored; " << count;
        traced += buffer == "1";
    }
    EXPECT_GE(traced, 1);
    EXPECT_LT(traced, 8) << "1 MB cannot back eight buffers of 2,000 records";
    EXPECT_EQ(peer.Ask("resize 100000"), "0") << "a resize the space cannot back is refused";
    EXPECT_EQ(peer.Ask("trace 1 1 still here"), "ok");
}

// Objects made by an account the installation does not admit, for another
// group, or open to others, are refused and left as they are: the writer
// neither uses them nor changes their mode.
TEST_F(Hostile, ForeignObjectsAreRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool needsRoot;
    } cases[] = {
        {"open to every account", geteuid(), platform::GetSettings().group, 0666, false},
        {"owned by an account outside the installation", 65534, platform::GetSettings().group, 0660, true},
        {"of another group", geteuid(), 65534, 0660, true},
    };
    uint32_t line = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++line;
        if (c.needsRoot && geteuid() != 0) {
            std::printf("skipped (%s): giving an object away needs root\n", c.what);
            continue;
        }
        const std::string path = ShmPath(LineSection(line));
        const std::size_t size = 2000u * KXSLEE_RECORD_SIZE;
        int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
        ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ASSERT_NE(p, MAP_FAILED);
        std::memset(p, 'X', size);
        munmap(p, size);
        ASSERT_EQ(fchown(fd, c.owner, c.group), 0) << std::strerror(errno);
        ASSERT_EQ(fchmod(fd, c.mode), 0);
        close(fd);

        int error = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::SharedSection::Attach(LineSection(line), error), nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(error, EACCES);
        EXPECT_NE(said.find("refused"), std::string::npos) << said;

        Peer peer(TC_PEER);
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(peer.Ask("on " + std::to_string(line)), "ok");
        EXPECT_EQ(peer.Ask("trace " + std::to_string(line) + " 1 not into that"), "ok");
        EXPECT_EQ(peer.Ask("buffer " + std::to_string(line)), "0");
        EXPECT_EQ(Kxsle_Get_Buffer(line), nullptr);

        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
        fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        std::string bytes(size, '\0');
        ASSERT_EQ(read(fd, bytes.data(), size), ssize_t(size));
        close(fd);
        EXPECT_EQ(bytes.find_first_not_of('X'), std::string::npos);
        unlink(path.c_str());
    }
}

// The owner cuts a live buffer short: neither the writer in another process
// nor this reader dies, and the reader reports the line unavailable.
TEST_F(Hostile, ABufferCutShortKillsNeitherWriterNorReader) {
    const uint32_t line = 7;
    Kxsle_Set_Trace_Mode(line, 1, 0xFF);
    Kxsle_TraceFunc(1, int32_t(line), 1, u"first");
    const volatile Kxsle_TraceLogRecord* base = Kxsle_Get_Buffer(line);
    ASSERT_NE(base, nullptr);
    uint32_t capacity = 0, writeCount = 0;
    uint8_t wrapped = 0;
    Kxsle_Get_Buffer_Size(line, &capacity, &writeCount, &wrapped);

    Peer peer(TC_PEER);
    ASSERT_TRUE(peer.ready());
    ASSERT_EQ(peer.Ask("writer " + std::to_string(line)), "ok");
    // The writer is under way before the buffer is cut.
    for (int wait = 0; wait < 10000; ++wait) {
        uint32_t now = 0;
        Kxsle_Get_Buffer_Size(line, &capacity, &now, &wrapped);
        if (now != writeCount) break;
        usleep(1000);
    }
    ASSERT_EQ(truncate(ShmPath(LineSection(line)).c_str(), 0), 0);

    // Reading and writing past the new end.
    char seen = 0;
    for (uint32_t i = 0; i < capacity; i += 97) seen ^= base[i].message[0];
    (void)seen;
    for (int i = 0; i < 3000; ++i) Kxsle_TraceFunc(1, int32_t(line), 1, u"after %d", i);
    EXPECT_EQ(Kxsle_Get_Buffer(line), nullptr) << "the line is reported unavailable";

    const std::string count = peer.Ask("stop");
    EXPECT_NE(count, "<eof>") << "the writer died";
    EXPECT_GT(std::atol(count.c_str()), 0);
    EXPECT_EQ(peer.Ask("trace 1 1 alive"), "ok");
}

// A tool that runs with another run directory beside a live SLEE takes the
// same holds on the same objects and so never removes them.
TEST_F(Hostile, AToolWithAnotherRunDirectoryLeavesTheSectionsAlone) {
    const uint32_t line = 6;
    Kxsle_Set_Trace_Mode(line, 1, 0xFF);
    Kxsle_TraceFunc(1, int32_t(line), 1, u"kept");
    ASSERT_NE(Kxsle_Get_Buffer(line), nullptr);
    const std::vector<std::string> paths = {ShmPath(KXSLEE_SECTION_CONTROL), ShmPath(KXSLEE_SECTION_GENERATION),
                                            ShmPath(LineSection(line))};

    const std::string elsewhere = platform::GetSettings().stateDir + "/elsewhere";
    ASSERT_TRUE(platform::MakeDirs(elsewhere));
    setenv("KXSLEE_RUN_DIR", elsewhere.c_str(), 1);
    {
        Peer tool(TC_PEER);
        ASSERT_TRUE(tool.ready());
        EXPECT_EQ(tool.Ask("trace 6 1 from elsewhere"), "ok");
    }  // it exits here
    setenv("KXSLEE_RUN_DIR", platform::GetSettings().runDir.c_str(), 1);

    struct stat st {};
    for (const std::string& p : paths) EXPECT_EQ(stat(p.c_str(), &st), 0) << p << " was removed";
    Peer viewer(TC_PEER);
    ASSERT_TRUE(viewer.ready());
    EXPECT_EQ(viewer.Ask("count 6"), "2000 2 0");
}

std::vector<std::string> ObjectsOf(const std::string& instance) {
    std::vector<std::string> names;
    if (DIR* d = opendir("/dev/shm")) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(instance + ".", 0) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The last process of an installation takes every section with it, the
// thread table's lock included.
TEST_F(Hostile, TheLastProcessLeavesNothingInShm) {
    const std::string instance = platform::GetSettings().instance + "_alone";
    setenv("KXSLEE_INSTANCE", instance.c_str(), 1);
    {
        Peer peer(TC_PEER);
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(peer.Ask("lines 4"), "ok");
        EXPECT_EQ(peer.Ask("on 2"), "ok");
        EXPECT_EQ(peer.Ask("trace 2 1 gone with me"), "ok");
        EXPECT_EQ(peer.Ask("thread worker"), "ok");
        EXPECT_FALSE(ObjectsOf(instance).empty());
    }
    setenv("KXSLEE_INSTANCE", platform::GetSettings().instance.c_str(), 1);
    EXPECT_EQ(ObjectsOf(instance), std::vector<std::string>{});
}

// Without the shared generation number a process would name buffers on its
// own: the trace core does not load there, and says so.
TEST_F(Hostile, AMissingGenerationSectionStopsTheLoadLoudly) {
    const std::string instance = platform::GetSettings().instance + "_nogen";
    const std::string taken = "/dev/shm/" + instance + "." KXSLEE_SECTION_GENERATION;
    ASSERT_TRUE(platform::MakeDirs(taken));  // the name cannot be a section
    const std::string err = platform::GetSettings().stateDir + "/nogen.err";
    setenv("KXSLEE_INSTANCE", instance.c_str(), 1);
    {
        Peer peer({"sh", "-c", "exec \"$0\" 2>\"$1\"", TC_PEER, err});
        ASSERT_TRUE(peer.ready());
        EXPECT_EQ(peer.Ask("lines 4"), "ok");
        EXPECT_EQ(peer.Ask("on 2"), "ok");
        EXPECT_EQ(peer.Ask("trace 2 1 nowhere"), "ok");
        EXPECT_EQ(peer.Ask("buffer 2"), "0");
    }
    setenv("KXSLEE_INSTANCE", platform::GetSettings().instance.c_str(), 1);
    rmdir(taken.c_str());
    const std::string said = ReadAll(err);
    EXPECT_NE(said.find("generation section"), std::string::npos) << said;
    EXPECT_NE(said.find("nothing is traced"), std::string::npos) << said;
    for (const std::string& name : ObjectsOf(instance)) unlink(("/dev/shm/" + name).c_str());
}

// Threads that only traced while tracing was off, or only stopped a trace,
// are in the thread table like every other thread of the process.
TEST_F(Hostile, ThreadsThatOnlyTracedWhileTracingWasOffAreListed) {
    Peer peer(TC_PEER);
    ASSERT_TRUE(peer.ready());
    long quiet = 0, stopper = 0;
    ASSERT_EQ(std::sscanf(peer.Ask("quiet 3").c_str(), "%ld %ld", &quiet, &stopper), 2);
    Kxsle_EnableTracing(1);
    bool quietSeen = false, stopperSeen = false;
    uint32_t id;
    int32_t prio;
    char desc[40];
    for (int32_t n = Kxsle_Get_Thread_Info(0, &id, &prio, desc); n > 0 && n < 256;
         n = Kxsle_Get_Thread_Info(n, &id, &prio, desc)) {
        quietSeen |= long(id) == quiet;
        stopperSeen |= long(id) == stopper;
    }
    EXPECT_TRUE(quietSeen);
    EXPECT_TRUE(stopperSeen);
}

// Symbolic links planted where a trigger saves a line and where the current
// information is dumped: nothing is written through them.
TEST_F(Hostile, LinksPlantedWhereTheSleeWritesAreNotFollowed) {
    const std::string state = platform::GetSettings().stateDir;
    const std::string victim = state + "/victim";
    const auto plantVictim = [&] {
        std::ofstream(victim) << "precious";
    };
    plantVictim();

    // A trigger that saves line 2 into a folder where Line2.xml is a link.
    const std::string folder = state + "/saved";
    ASSERT_TRUE(platform::MakeDirs(folder));
    ASSERT_EQ(symlink(victim.c_str(), (folder + "/Line2.xml").c_str()), 0);
    Kxsle_Set_Trace_Mode(2, 1, 0xFF);
    auto queue = platform::ThreadMessageQueue::Open();
    ASSERT_TRUE(queue);
    Kxsle_Set_Trigger_Notification(platform::ThreadId(), 0xC124);
    Kxsle_Trigger t;
    t.condition = boost::make_shared<filter::wide::CManualFilter>(u"MESSAGE HAS \"save now\"");
    t.option = 2;
    t.saveOnPath = folder;
    Kxsle_SaveTriggers({t});
    Kxsle_TraceFunc(1, 2, 1, u"save now");
    platform::ThreadMessage m;
    EXPECT_TRUE(queue->Receive(m, 5000));
    Kxsle_SaveTriggers({});
    Kxsle_Set_Trigger_Notification(0, 0);
    EXPECT_EQ(ReadAll(victim), "precious");
    struct stat st {};
    ASSERT_EQ(lstat((folder + "/Line2.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link is replaced by the saved trace";
    EXPECT_NE(ReadAll(folder + "/Line2.xml").find("save now"), std::string::npos);

    // The dump's file of this second (and the next few) planted as links.
    const std::string drive = state + "/drive-d";
    setenv("KXSLEE_DRIVE_D", drive.c_str(), 1);
    ASSERT_TRUE(platform::MakeDirs(drive + "/velmor/temp"));
    const long now = long(time(nullptr));
    for (long s = now; s < now + 5; ++s)
        symlink(victim.c_str(), (drive + "/velmor/temp/" + std::to_string(s) + ".txt").c_str());
    Kxsle_SetCurrentInfo(3, "Playing prompt", KXSLEE_CURRENT_INFO_START);
    Kxsle_DumpCurrentInfo();
    unsetenv("KXSLEE_DRIVE_D");
    EXPECT_EQ(ReadAll(victim), "precious");
}

// A thread table whose lock stays held is not changed behind it: the change
// is given up and said so.
TEST_F(Hostile, AThreadTableLockThatStaysHeldIsNotBypassed) {
    auto lock = platform::NamedMutex::Open(KXSLEE_SECTION_THREAD_INFO);
    ASSERT_TRUE(lock);
    ASSERT_TRUE(lock->Lock(10000));
    testing::internal::CaptureStderr();
    uint32_t tid = 0;
    std::thread late([&tid] {
        tid = uint32_t(gettid());
        Kxsle_SetThreadDescription("registered behind the lock");
    });
    late.join();
    const std::string said = testing::internal::GetCapturedStderr();
    lock->Unlock();
    EXPECT_NE(said.find("thread table's lock was not obtained"), std::string::npos) << said;
    uint32_t id;
    int32_t prio;
    char desc[40];
    for (int32_t n = Kxsle_Get_Thread_Info(0, &id, &prio, desc); n > 0 && n < 256;
         n = Kxsle_Get_Thread_Info(n, &id, &prio, desc))
        EXPECT_NE(id, tid);
}

}  // namespace
