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
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "../support/child_process.h"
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

bool Invariant(const std::string& flags) {
    const std::string padded = " " + flags + " ";
    return padded.find(" constant_tsc ") != std::string::npos && padded.find(" nonstop_tsc ") != std::string::npos;
}

// Where the counter cache should end up for `m` on this processor: it is
// always this machine's real counter that is measured.
MilliClockSource ExpectedSource(const platform::ClockMachine& m) {
#if defined(__x86_64__)
    if (!m.syscallRequested && Invariant(m.cpuFlags) && (m.cpuNumberKnown || m.clockSource == "tsc") &&
        Invariant(platform::ReadClockMachine().cpuFlags))
        return MilliClockSource::kCounter;
#endif
    return MilliClockSource::kClock;
}

// Calls the clock until the counter's rate has been measured (or 10 s).
MilliClockSource Settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    MilliTime m;
    while (platform::CurrentMilliClockSource() == MilliClockSource::kCalibrating &&
           std::chrono::steady_clock::now() < deadline)
        platform::NowMilli(m);
    return platform::CurrentMilliClockSource();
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
            if (i % 2 == 0) {
                platform::NowMilli(m);
            } else {
                // The trace call's two steps, with a clock read between
                // them (which can also move the thread).
                const platform::CounterReading at = platform::CounterNow();
                (void)ClockMs();
                platform::NowMilliInto(at, &m);
            }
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
    // A few seconds with the cache, so that thousands of re-anchorings and
    // many moves between CPUs are checked; the clock-read run is shorter.
    const bool hop[] = {false, false, false, true};
    const auto span = std::chrono::milliseconds(SyscallRequested() ? 200 : 2000);
    std::vector<Findings> findings(std::size(hop));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(hop); ++i)
        threads.emplace_back(Hammer, span, hop[i], std::ref(findings[i]));
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < findings.size(); ++i) {
        EXPECT_EQ(findings[i].firstFault, "") << "thread " << i << (hop[i] ? " (hopping CPUs)" : "");
        EXPECT_GT(findings[i].calls, 0);
    }

    // Which path answered: otherwise a pass could mean the cache never ran.
    const platform::ClockMachine machine = platform::ReadClockMachine();
    EXPECT_EQ(machine.syscallRequested, SyscallRequested());
    EXPECT_EQ(Settle(), ExpectedSource(machine))
        << "clock source " << machine.clockSource << ", CPU number " << (machine.cpuNumberKnown ? "known" : "unknown");
}

void HammerInThreads(std::chrono::milliseconds span, bool hopping) {
    const bool hop[] = {false, false, hopping};
    std::vector<Findings> findings(std::size(hop));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(hop); ++i)
        threads.emplace_back(Hammer, span, hop[i], std::ref(findings[i]));
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < findings.size(); ++i)
        EXPECT_EQ(findings[i].firstFault, "") << "thread " << i << (hop[i] ? " (hopping CPUs)" : "");
}

// The decision rests on what the counter is, not on what the kernel keeps
// time with; each case is then measured on this machine's real counter and
// its stamps checked across threads, one of them moving between CPUs.
TEST(Clock, DecisionRestsOnTheCounterNotTheClockSourceName) {
    const std::string invariant = "fpu tsc rdtscp constant_tsc nonstop_tsc sse2";
    const struct {
        const char* clockSource;
        std::string flags;
        bool cpuNumberKnown;
        bool syscall;
        MilliClockSource decided;
    } cases[] = {
        {"tsc", invariant, true, false, MilliClockSource::kCalibrating},
        {"tsc", invariant, false, false, MilliClockSource::kCalibrating},  // the kernel vouches for the CPUs
        {"kvm-clock", invariant, true, false, MilliClockSource::kCalibrating},
        {"hyperv_clocksource_tsc_page", invariant, true, false, MilliClockSource::kCalibrating},
        {"kvm-clock", invariant, false, false, MilliClockSource::kClock},  // CPUs may disagree, no way to tell
        {"tsc", "fpu tsc constant_tsc sse2", true, false, MilliClockSource::kClock},
        {"tsc", "fpu tsc nonstop_tsc", true, false, MilliClockSource::kClock},
        {"tsc", "fpu tsc xconstant_tsc nonstop_tscx", true, false, MilliClockSource::kClock},
        {"kvm-clock", invariant, true, true, MilliClockSource::kClock},
    };
    for (const auto& c : cases) {
        const platform::ClockMachine m {c.clockSource, c.flags, c.cpuNumberKnown, c.syscall};
        SCOPED_TRACE(std::string(c.clockSource) + " [" + c.flags + "] cpu " + (c.cpuNumberKnown ? "known" : "unknown") +
                     (c.syscall ? " syscall" : ""));
#if defined(__x86_64__)
        EXPECT_EQ(platform::RedecideMilliClock(m), c.decided);
#else
        EXPECT_EQ(platform::RedecideMilliClock(m), MilliClockSource::kClock);
#endif
        // Stamps untagged by CPU are sound only where the kernel really keeps
        // time with the counter; elsewhere that case stays on one CPU.
        const bool vouchedFalsely = !c.cpuNumberKnown && platform::ReadClockMachine().clockSource != "tsc";
        HammerInThreads(std::chrono::milliseconds(60), !vouchedFalsely);
        EXPECT_EQ(Settle(), ExpectedSource(m));
    }
    platform::RedecideMilliClock(platform::ReadClockMachine());
    Settle();
}

TEST(Clock, EscapeHatchPassesTheSameChecks) {
    if (SyscallRequested()) GTEST_SKIP() << "already the escape hatch run";
    kxtest::ChildOptions options;
    options.env = {"KXSLEE_CLOCK=syscall"};
    const kxtest::ChildResult r =
        kxtest::Run({"/proc/self/exe", "--gtest_filter=Clock.StampsLieBetweenClockReadsInEveryThread"}, options, 300);
    EXPECT_EQ(r.status(), 0) << r.out << r.err;
}

// The clock stepped (by a time daemon or an administrator) through the
// platform's system-call table: stamps follow the step within a millisecond,
// and the zone fields follow it too, backwards as well as forwards.
std::atomic<int64_t> g_stepSeconds{0};
std::atomic<int64_t> g_stepNs{0};  // a further step of less than a second
int SteppedClock(clockid_t clock, struct timespec* ts) {
    const int rc = platform::RealSystemCalls().clock_gettime(clock, ts);
    if (rc == 0 && clock == CLOCK_REALTIME) {
        ts->tv_sec += g_stepSeconds.load();
        ts->tv_nsec += g_stepNs.load();
        if (ts->tv_nsec >= 1'000'000'000) {
            ts->tv_nsec -= 1'000'000'000;
            ++ts->tv_sec;
        } else if (ts->tv_nsec < 0) {
            ts->tv_nsec += 1'000'000'000;
            --ts->tv_sec;
        }
    }
    return rc;
}

int64_t SteppedClockMs() {
    struct timespec ts;
    SteppedClock(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Small steps, which only the stamps' milliseconds show: a call made a
// millisecond after the step gives the stepped clock's millisecond (the
// cached stamp a thread holds lasts less than that), forwards and backwards.
// A step forwards looks like a counter that fell behind, so its rate is
// measured again, and the cache comes back.
TEST(Clock, SmallStepsAreFollowedWithinTheMillisecond) {
    platform::SystemCalls calls = platform::RealSystemCalls();
    calls.clock_gettime = SteppedClock;
    platform::ScopedSystemCalls stepped(calls);
    // On one CPU, so that each re-read of the clock compares with the last.
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const bool counter = Settle() == MilliClockSource::kCounter;
    const int64_t steps[] = {+37'000'000, -250'000'000, +1'500'000'000, -1'500'000'000, -4'000'000, 0};
    int64_t total = 0;
    for (int64_t step : steps) {
        SCOPED_TRACE("step " + std::to_string(step) + " ns");
        MilliTime m;
        for (int i = 0; i < 1000; ++i) platform::NowMilli(m);  // a stamp cached on this thread
        const uint64_t recalibrations = platform::MilliClockRecalibrations();
        total += step;
        g_stepNs = total % 1'000'000'000;
        g_stepSeconds = total / 1'000'000'000;
        const auto followed = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        std::string fault;
        for (int i = 0; i < 20000 && fault.empty(); ++i) {
            const bool late = std::chrono::steady_clock::now() >= followed;
            const int64_t before = SteppedClockMs();
            platform::NowMilli(m);
            const int64_t after = SteppedClockMs();
            const int64_t stamp = static_cast<int64_t>(m.time) * 1000 + m.millitm;
            if (late && (stamp < before || stamp > after))
                fault = "stamp " + std::to_string(stamp) + " outside [" + std::to_string(before) + ", " +
                        std::to_string(after) + "] a millisecond after the step";
        }
        EXPECT_EQ(fault, "");
        if (counter && step > 0) {
            EXPECT_GT(platform::MilliClockRecalibrations(), recalibrations);
        }
        if (counter) {
            EXPECT_EQ(Settle(), MilliClockSource::kCounter);
        }
    }
    g_stepNs = 0;
    g_stepSeconds = 0;
    sched_setaffinity(0, sizeof all, &all);
}

// A guest paused and resumed: a process asleep in the clock's cache is
// stopped and continued, and its first stamps after waking lie between
// clock reads.
TEST(Clock, StoppedAndContinuedProcessGivesTheClocksTime) {
    Settle();
    kxtest::Child child = kxtest::Child::Fork([] {
        MilliTime m;
        for (int i = 0; i < 100000; ++i) platform::NowMilli(m);
        // Asleep right after a stamp was cached.
        struct timespec wake;
        clock_gettime(CLOCK_MONOTONIC, &wake);
        wake.tv_sec += 1;
        platform::NowMilli(m);
        std::printf("asleep\n");
        std::fflush(stdout);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
        }
        Findings f;
        Hammer(std::chrono::milliseconds(50), false, f);
        return f.firstFault.empty() ? 0 : 1;
    });
    ASSERT_EQ(child.ReadLine(), "asleep");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(child.Signal(SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than the rest of its sleep
    ASSERT_TRUE(child.Signal(SIGCONT));
    EXPECT_EQ(child.Wait().status(), 0) << "stamps after the pause lay outside the clock's reads";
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
