// The millisecond clock of trace records against the system clock itself:
// every stamp lies between a clock read just before the call and one just
// after, in several threads at once, one of them hopping between CPUs, both
// with the counter cache and with KXSLEE_CLOCK=syscall.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "platform/syscalls.h"

extern char** environ;

using platform::MilliClockSource;
using platform::MilliTime;

namespace {

int64_t ClockMs() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool SyscallRequested() {
    const char* env = std::getenv("KXSLEE_CLOCK");
    return env && std::strcmp(env, "syscall") == 0;
}

// Whether this machine offers what the counter cache needs, read from the
// same places the kernel publishes it.
bool MachineHasInvariantCounter() {
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        line += ' ';
        if (line.find(" constant_tsc ") == std::string::npos || line.find(" nonstop_tsc ") == std::string::npos)
            return false;
        std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
        std::string name;
        return std::getline(source, name) && name == "tsc";
    }
#endif
    return false;
}

// What one thread saw that it should not have; empty when all was well.
struct Findings {
    std::string firstFault;
    int64_t calls = 0;

    void Fault(const std::string& what) {
        if (firstFault.empty()) firstFault = what;
    }
};

void Hammer(std::chrono::milliseconds span, bool hopCpus, Findings& f) {
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const auto end = std::chrono::steady_clock::now() + span;
    int64_t previous = 0;
    int32_t zoneChecked = -1;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i, ++f.calls) {
            if (hopCpus && i % 32 == 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(static_cast<int>((f.calls / 32) % cpus), &set);
                sched_setaffinity(0, sizeof set, &set);
            }
            int64_t before = ClockMs();
            MilliTime m;
            platform::NowMilli(m);
            int64_t after = ClockMs();
            int64_t stamp = static_cast<int64_t>(m.time) * 1000 + m.millitm;
            if (m.millitm > 999 || stamp < before || stamp > after)
                f.Fault("stamp " + std::to_string(stamp) + " outside [" + std::to_string(before) + ", " +
                        std::to_string(after) + "]");
            if (stamp < previous)
                f.Fault("stamp " + std::to_string(stamp) + " after " + std::to_string(previous));
            previous = stamp;
            if (m.time != zoneChecked) {
                zoneChecked = m.time;
                std::tm tm {};
                time_t t = m.time;
                localtime_r(&t, &tm);
                if (m.timezone != -60 || m.dstflag != (tm.tm_isdst > 0 ? 1 : 0))
                    f.Fault("zone " + std::to_string(m.timezone) + "/" + std::to_string(m.dstflag) + " at " +
                            std::to_string(m.time) + ", local time says dst " + std::to_string(tm.tm_isdst));
            }
        }
    }
}

TEST(Clock, BerlinZoneIsInEffect) {
    // The zone checks below mean something only if the zone database answers.
    const struct {
        time_t utc;
        long gmtoff;
        int isdst;
    } cases[] = {
        {1625140800, 7200, 1},  // 2021-07-01 12:00 UTC: summer time
        {1609502400, 3600, 0},  // 2021-01-01 12:00 UTC: standard time
    };
    for (const auto& c : cases) {
        std::tm tm {};
        localtime_r(&c.utc, &tm);
        EXPECT_EQ(tm.tm_gmtoff, c.gmtoff) << c.utc;
        EXPECT_EQ(tm.tm_isdst > 0 ? 1 : 0, c.isdst) << c.utc;
    }
}

TEST(Clock, StampsLieBetweenClockReadsInEveryThread) {
    // Starting right at process start also covers the calls made while the
    // counter's rate is still being measured, and the switch-over.
    const bool hop[] = {false, false, false, true};
    std::vector<Findings> findings(std::size(hop));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(hop); ++i)
        threads.emplace_back(Hammer, std::chrono::milliseconds(200), hop[i], std::ref(findings[i]));
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].firstFault, "") << "thread " << i << (hop[i] ? " (hopping CPUs)" : "");
        EXPECT_GT(findings[i].calls, 0);
    }

    // Which path answered: otherwise a pass could mean the cache never ran.
    MilliClockSource expected = MilliClockSource::kClock;
    if (!SyscallRequested() && MachineHasInvariantCounter()) expected = MilliClockSource::kCounter;
    EXPECT_EQ(platform::CurrentMilliClockSource(), expected);
}

TEST(Clock, EscapeHatchPassesTheSameChecks) {
    if (SyscallRequested()) GTEST_SKIP() << "already the escape hatch run";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "KXSLEE_CLOCK=", 13) != 0) env.emplace_back(*e);
    env.emplace_back("KXSLEE_CLOCK=syscall");
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=Clock.StampsLieBetweenClockReadsInEveryThread";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The clock stepped (by a time daemon or an administrator) through the
// platform's system-call table: stamps follow the step within a millisecond,
// and the zone fields follow it too, backwards as well as forwards.
std::atomic<int64_t> g_stepSeconds{0};
int SteppedClock(clockid_t clock, struct timespec* ts) {
    const int rc = platform::RealSystemCalls().clock_gettime(clock, ts);
    if (rc == 0 && clock == CLOCK_REALTIME) ts->tv_sec += g_stepSeconds.load();
    return rc;
}

TEST(Clock, StepsAreSeenWithTheZoneOfTheNewTime) {
    platform::SystemCalls calls = platform::RealSystemCalls();
    calls.clock_gettime = SteppedClock;
    platform::ScopedSystemCalls stepped(calls);
    const struct {
        int64_t utc;
        int16_t timezone;
        int16_t dstflag;
    } steps[] = {
        {1625140800, -60, 1},  // forwards into summer time
        {1609502400, -60, 0},  // back half a year into standard time
        {1625140800, -60, 1},
    };
    for (const auto& step : steps) {
        g_stepSeconds = step.utc - time(nullptr);
        MilliTime m {};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            platform::NowMilli(m);
        } while (std::llabs(int64_t(m.time) - step.utc) > 5 && std::chrono::steady_clock::now() < deadline);
        EXPECT_LE(std::llabs(int64_t(m.time) - step.utc), 5) << "stamp " << m.time;
        EXPECT_EQ(m.timezone, step.timezone) << step.utc;
        EXPECT_EQ(m.dstflag, step.dstflag) << step.utc;
        EXPECT_LE(std::llabs(platform::NowSeconds() - step.utc), 5);
    }
    g_stepSeconds = 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A zone with daylight saving time, so the zone fields have something to get wrong.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
